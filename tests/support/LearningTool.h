// What the real learning tool says of a learning database: its message
// counts, read with "sa-learn --dump magic".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Runs programFolder + "sa-learn" with "-C <programFolder>rules", options (the
// rules-folder-only options the program passes) and "--dump magic", its output
// in scratchFolder; "nspam" and "nham" as the tool reports them. A run that
// fails is a test failure and gives what could be read.
std::map<std::string, long> LearnedCounts(const std::string& programFolder,
                                          const std::vector<std::string>& options,
                                          const std::string& scratchFolder);

}  // namespace testsupport
