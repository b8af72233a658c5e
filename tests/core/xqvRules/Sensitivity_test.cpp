/*
 * Checks how the sensitivity level maps to required_hits lines in the rules folder's local.cf.
 * Setting a level through the options store rewrites every threshold line, commented or not, or
 * appends one if there is none; reading a level takes the last active line. Levels 1 to 5 write
 * 15.0, 9.0, 7.0, 5.0 and 3.0, and other levels leave the file untouched. Without local.cf,
 * setting a level throws and creates nothing.
 */
#include "core/xqvRules/Sensitivity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/xqvOptions/xqvOptions.h"
#include "support/TestEnv.h"

namespace xqvRules {
namespace {

namespace fs = std::filesystem;
using testsupport::FilesIn;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;
using xqvOptions::TOptions;

// A program folder with a rules folder, and the options store over it.
class Sensitivity : public ::testing::Test {
  protected:
    // The program file quillon gives the options store its folder; the rules folder starts empty.
    void SetUp() override {
        folder_ = env_.Path("program") + "/";
        fs::create_directories(folder_ + "rules");
        WriteFile(folder_ + "quillon", "the program\n");
    }
    std::string LocalConfig() const { return folder_ + "rules/local.cf"; }

    TestEnv env_;
    std::string folder_;
};

TEST_F(Sensitivity, SettingALevelRewritesEveryThresholdLineOrAppendsOne) {
    struct Case {
        const char* name;
        std::string before;
        int level;
        std::string after;
    };
    const Case cases[] = {
        {"active and commented lines", "# required_hits 9.0\nuse_bayes 1\nrequired_hits 5.0\n", 3,
         "required_hits 7.0\nuse_bayes 1\nrequired_hits 7.0\n"},
        {"no line", "use_bayes 1\nreport_safe 0", 2,
         "use_bayes 1\nreport_safe 0\nrequired_hits 9.0\n"},
        {"empty file", "", 1, "required_hits 15.0\n"},
        {"CR LF lines end in LF", "use_bayes 1\r\nrequired_hits 5.0\r\n", 5,
         "use_bayes 1\nrequired_hits 3.0\n"},
        {"level 4", "required_hits 15.0\n", 4, "required_hits 5.0\n"},
        {"level 0 writes nothing", "required_hits 6.5\r\n", 0, "required_hits 6.5\r\n"},
        {"level 6 writes nothing", "required_hits 6.5\n", 6, "required_hits 6.5\n"},
    };
    TOptions options(folder_ + "quillon");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(LocalConfig(), c.before);
        ::chmod(LocalConfig().c_str(), 0644);
        options.SetSensitivity(c.level);
        EXPECT_EQ(ReadFile(LocalConfig()), c.after);
        // Only levels 1 to 5 read back; 0 and 6 wrote nothing, so the level read is that of 6.5,
        // which is 4.
        if (c.level >= 1 && c.level <= 5) {
            EXPECT_EQ(options.GetSensitivity(), c.level);
        }
        // Replaced whole, with its mode, and no temporary file left beside it.
        EXPECT_EQ(fs::status(LocalConfig()).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
        EXPECT_EQ(FilesIn(folder_ + "rules"), std::vector<std::string>{"local.cf"});
    }
}

TEST_F(Sensitivity, WithoutTheLocalConfigurationSettingFailsAndMakesNothing) {
    TOptions options(folder_ + "quillon");
    EXPECT_THROW(options.SetSensitivity(3), std::runtime_error);
    EXPECT_THROW(WriteRequiredHits(folder_, 7), std::runtime_error);
    EXPECT_EQ(FilesIn(folder_ + "rules"), std::vector<std::string>{});
    // With no local.cf the level reads as 5, the same as a file with no threshold line.
    EXPECT_EQ(options.GetSensitivity(), 5);
}

TEST_F(Sensitivity, TheLastThresholdLineGivesTheLevel) {
    struct Case {
        std::string text;
        int level;
    };
    // As the cases show, 15 gives 1, 14.9 and 9.0 give 2, 7.0 gives 3, 6.5 and 5.0 give 4, and 4.9
    // and 0 give 5. Text that is not a plain number, such as 6,5 or the empty field after two
    // blanks, gives 3.
    const Case cases[] = {
        {"required_hits 6.5\n", 4},
        // Two blanks: the text between the first and second blank is empty.
        {"required_hits  6.5\n", 3},
        {"use_bayes 1\n", 5},
        {"required_hits 15\n", 1},
        {"required_hits 14.9\n", 2},
        {"required_hits 9.0\n", 2},
        {"required_hits 7.0\n", 3},
        {"required_hits 5.0\n", 4},
        {"required_hits 4.9\n", 5},
        {"required_hits 0\n", 5},
        {"required_hits 6,5\n", 3},
        {"required_hits 6.5\r\n", 4},
        {"required_hits 15.0\nrequired_hits 3.0\n", 5},
        {"required_hits 3.0\n# required_hits 9.0\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(LocalConfig(), c.text);
        EXPECT_EQ(ReadSensitivity(folder_), c.level);
    }
}

}  // namespace
}  // namespace xqvRules
