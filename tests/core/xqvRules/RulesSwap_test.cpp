#include "core/xqvRules/RulesSwap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestEnv.h"

namespace xqvRules {
namespace {

namespace fs = std::filesystem;
using testsupport::TestEnv;
using testsupport::WriteFile;

// A program folder with a rules folder, and the options store over it.
class RulesRecovery : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = env_.Path("program") + "/";
        fs::create_directories(folder_ + "rules");
        WriteFile(folder_ + "quillon", "the program\n");
    }

    TestEnv env_;
    std::string folder_;
};

// What an update killed half-way can leave, and what the next start makes of it.
TEST_F(RulesRecovery, RecoveryPutsTheOldRulesBackAndNeverDeletesADatabase) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // files (with their text "x")
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"database in the candidate",
         {"rules/local.cf", "rules.new/local.cf", "rules.new/bayes/bayes_toks"},
         {"rules", "rules/bayes", "rules/bayes/bayes_toks", "rules/local.cf"}},
        {"old rules aside",
         {"rules.old/local.cf", "rules.new/local.cf", "rules.new/bayes/bayes_toks"},
         {"rules", "rules/bayes", "rules/bayes/bayes_toks", "rules/local.cf"}},
        {"swapped",
         {"rules/new.cf", "rules/bayes/bayes_toks", "rules.old/local.cf"},
         {"rules", "rules/bayes", "rules/bayes/bayes_toks", "rules/new.cf"}},
        {"two databases: the second is kept",
         {"rules/bayes/bayes_toks", "rules.new/bayes/bayes_toks"},
         {"rules", "rules.new", "rules.new/bayes", "rules.new/bayes/bayes_toks", "rules/bayes",
          "rules/bayes/bayes_toks"}},
        {"a rules folder made by someone else during the swap: the old one is kept",
         {"rules/bayes/bayes_toks", "rules.old/local.cf", "rules.new/local.cf"},
         {"rules", "rules.old", "rules.old/local.cf", "rules/bayes", "rules/bayes/bayes_toks"}},
        {"nothing to do", {"rules/local.cf"}, {"rules", "rules/local.cf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"rules", "rules.new", "rules.old"}) fs::remove_all(folder_ + name);
        for (const auto& file : c.before) WriteFile(folder_ + file, "x");
        RecoverRulesFolder(folder_);
        std::vector<std::string> found;
        for (fs::recursive_directory_iterator it(folder_), end; it != end; ++it) {
            const std::string name = it->path().lexically_relative(folder_).string();
            if (name != "quillon") found.push_back(name);
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.after);
    }
}

}  // namespace
}  // namespace xqvRules
