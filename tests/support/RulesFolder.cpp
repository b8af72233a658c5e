#include "support/RulesFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process/Process.h"
#include "support/TestEnv.h"

namespace testsupport {

namespace fs = std::filesystem;

void MakeZipArchive(const std::string& path, const TZipEntries& entries,
                    const std::vector<std::string>& links) {
    // The entries travel as files, so any bytes reach the archive unchanged.
    const std::string staging = path + ".entries";
    fs::create_directories(staging);
    std::string names;
    for (size_t i = 0; i < entries.size(); ++i) {
        WriteFile(staging + "/" + std::to_string(i), entries[i].second);
        names += entries[i].first + "\n";
    }
    WriteFile(staging + "/names", names);
    std::string linkNames;
    for (const std::string& link : links) linkNames += link + "\n";
    WriteFile(staging + "/links", linkNames);
    platform::process::TRunRequest request;
    request.Program = "/usr/bin/python3";
    request.Arguments = {
        "-c",
        "import os, sys, zipfile\n"
        "src, out = sys.argv[1], sys.argv[2]\n"
        "names = open(os.path.join(src, 'names'), encoding='utf-8').read().splitlines()\n"
        "links = set(open(os.path.join(src, 'links'), encoding='utf-8').read().splitlines())\n"
        "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i, name in enumerate(names):\n"
        "        if name not in links:\n"
        "            z.write(os.path.join(src, str(i)), name)\n"
        "            continue\n"
        "        info = zipfile.ZipInfo(name)\n"
        "        info.create_system = 3\n"
        "        info.external_attr = 0o120777 << 16\n"
        "        z.writestr(info, open(os.path.join(src, str(i)), 'rb').read())\n",
        staging, path};
    const auto result = platform::process::Run(request);
    EXPECT_TRUE(result.Succeeded()) << result.Describe();
    fs::remove_all(staging);
}

std::string MakeProgramFolder(const std::string& folder, const std::string& stageFolder,
                              bool linkProgram) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::create_symlink(fs::read_symlink(stageFolder + "spamassassin", ec), folder + "spamassassin",
                       ec);
    EXPECT_FALSE(ec) << "spamassassin: " << ec.message();
    fs::copy(stageFolder + "rules", folder + "rules", fs::copy_options::recursive, ec);
    EXPECT_FALSE(ec) << "rules: " << ec.message();
    std::string program = folder + "quillon";
    if (linkProgram)
        fs::create_symlink(stageFolder + "quillon", program, ec);
    else
        WriteFile(program, "the program\n");
    EXPECT_FALSE(ec) << "quillon: " << ec.message();
    return program;
}

}  // namespace testsupport
