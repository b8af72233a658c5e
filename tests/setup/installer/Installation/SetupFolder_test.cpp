// The setup folder is made of the build's outputs and of the distribution's
// and the source's files, never of the program folder that quillon runs from:
// what a run writes there (the learning database the user's corrections
// trained, a rules update, session logs) never reaches an installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/installer/support/SetupTesting.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Every entry below folder, as a path relative to it, sorted; links are not
// followed.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder));
    std::sort(names.begin(), names.end());
    return names;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(SetupFolder, WhatARunWroteInTheProgramFolderStaysOut) {
    testsupport::TestEnv env;
    // The program folder after a run: a copy of the build's, its learning
    // database trained by the real learning tool, a rules update left
    // half-way and a session log.
    const std::string stage = env.Path("stage");
    fs::copy(setuptest::kStage, stage,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    WriteFile(env.Path("spam.eml"), "From: a@b.example\nSubject: cheap pills\n\nBuy cheap pills\n");
    ASSERT_EQ(
        testsupport::RunProgram({stage + "/sa-learn", "-C", stage + "/rules",
                                 "--siteconfigpath=/dev/null", "-p", "/dev/null", "--dbpath",
                                 stage + "/rules/bayes/bayes", "--spam", env.Path("spam.eml")}),
        0);
    ASSERT_TRUE(fs::exists(stage + "/rules/bayes/bayes_toks"));
    WriteFile(stage + "/rules.new/local.cf", "required_hits 1\n");
    WriteFile(stage + "/Log/5A0C7C1E-2B1D-4E8F-8C00-00000000BEEF.rep", "session log");

    // The build's own recipe for its setup folder, with the programs the
    // build put in the program folder read from the copy that was run.
    const std::string recipe = ReadFile(QUILLON_BINARY_DIR "/setup-folder-inputs.cmake");
    ASSERT_NE(recipe.find(setuptest::kStage + "/quillon"), std::string::npos) << recipe;
    WriteFile(env.Path("inputs.cmake"), Replaced(recipe, setuptest::kStage + "/", stage + "/"));
    const std::string setup = env.Path("setup");
    const std::string script = QUILLON_SOURCE_DIR "/cmake/SetupFolder.cmake";
    ASSERT_EQ(testsupport::RunProgram({"cmake", "-DSETUP_DIR=" + setup,
                                       "-DINPUTS=" + env.Path("inputs.cmake"), "-P", script},
                                      env.Path("cmake.log")),
              0)
        << ReadFile(env.Path("cmake.log"));

    // Nothing of the run, an empty folder for the database, and the same
    // entries as the build's own setup folder.
    EXPECT_TRUE(fs::is_directory(setup + "/rules/bayes"));
    EXPECT_TRUE(fs::is_empty(setup + "/rules/bayes"));
    EXPECT_FALSE(fs::exists(setup + "/rules.new"));
    EXPECT_FALSE(fs::exists(setup + "/Log"));
    EXPECT_TRUE(ReadFile(setup + "/quillon") == ReadFile(stage + "/quillon"));
    EXPECT_EQ(Tree(setup), Tree(setuptest::kStagedSetup));
    EXPECT_TRUE(fs::is_empty(setuptest::kStagedSetup + "/rules/bayes"));
}

// The build knows the setup folder by its setup program: that file is an
// output of the staging command, so a folder that went missing (rm -rf
// build/setup) is made again by the next build of setup_folder.
TEST(SetupFolder, AMissingFolderIsMadeAgainByTheBuild) {
    if (!fs::exists(QUILLON_BINARY_DIR "/build.ninja")) GTEST_SKIP() << "not a Ninja build";
    testsupport::TestEnv env;
    const std::string log = env.Path("query.log");
    ASSERT_EQ(testsupport::RunProgram({"ninja", "-C", QUILLON_BINARY_DIR, "-t", "query",
                                       setuptest::kStagedSetup + "/setup"},
                                      log),
              0)
        << ReadFile(log);
    const std::string query = ReadFile(log);
    EXPECT_NE(query.find("input: CUSTOM_COMMAND"), std::string::npos) << query;
    EXPECT_NE(query.find("cmake/SetupFolder.cmake"), std::string::npos) << query;
}

}  // namespace
