#include "support/LearningTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "platform/process/Process.h"
#include "support/TestEnv.h"

namespace testsupport {

std::map<std::string, long> LearnedCounts(const std::string& programFolder,
                                          const std::vector<std::string>& options,
                                          const std::string& scratchFolder) {
    platform::process::TRunRequest request;
    request.Program = programFolder + "sa-learn";
    request.Arguments = {"-C", programFolder + "rules"};
    request.Arguments.insert(request.Arguments.end(), options.begin(), options.end());
    request.Arguments.push_back("--dump");
    request.Arguments.push_back("magic");
    request.WorkingFolder = programFolder;
    request.StdoutFile = scratchFolder + "/magic.txt";
    request.StderrFile = scratchFolder + "/magic.err";
    request.Deadline = std::chrono::seconds(60);
    const platform::process::TRunResult result = platform::process::Run(request);
    EXPECT_TRUE(result.Succeeded())
        << result.Describe() << ": " << ReadFile(scratchFolder + "/magic.err");
    std::map<std::string, long> values;
    std::istringstream lines(ReadFile(request.StdoutFile));
    for (std::string line; std::getline(lines, line);) {
        for (const char* name : {"nspam", "nham"}) {
            if (line.find(std::string("non-token data: ") + name) == std::string::npos) continue;
            std::istringstream fields(line);
            std::string a, b;
            long value = -1;
            fields >> a >> b >> value;
            values[name] = value;
        }
    }
    return values;
}

}  // namespace testsupport
