#include "ui/xqvUpdateCheck/UpdateCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/xqvOptions/xqvOptions.h"
#include "ui/support/DispatchFixture.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvUpdateCheck/support/ScriptedPrompt.h"

namespace xqvUpdateCheck {
namespace {

using namespace std::chrono_literals;
using xqvOptions::TOptions;
using xqvPrompt::TPromptResult;
using xqvRules::TRulesUpdateKind;

std::string StagedProgram() { return std::string(QUILLON_BINARY_DIR) + "/stage/quillon"; }

class UpdateCheckTest : public uitest::TUsesApp, public ::testing::Test {
  protected:
    void SetUp() override {
        // The staged program (version 0.1, so 1) in a folder of the test's own,
        // whose missing rules folder no update can touch.
        program_ = dispatch_.Env.Path("program/quillon");
        std::filesystem::create_directories(dispatch_.Env.Path("program"));
        std::filesystem::create_symlink(StagedProgram(), program_);
        ASSERT_EQ(ProgramVersionNumber(program_), 1);
        TOptions::SetEngineVersion(100);
    }

    // Runs one check to its end (and the rules update it started).
    void Check() {
        TUpdateCheckSettings settings;
        settings.ProgramFile = program_;
        settings.Limits.ConnectTimeout = 5000ms;
        settings.OnChecked = [this](const TUpdateCheckResult& r) { result_ = r; };
        settings.OnRulesUpdated = [this](const xqvRules::TRulesUpdateResult& r) {
            rules_ = r.Kind;
        };
        TUpdateCheck check(settings);
        check.Run();
        ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return result_ && !check.Busy(); }, 60000));
        // A second firing in the same run does nothing.
        const TUpdateCheckResult first = *result_;
        result_.reset();
        check.Run();
        EXPECT_FALSE(result_);
        result_ = first;
    }

    uitest::TDispatchFixture dispatch_;
    uitest::TScriptedPrompt prompt_;
    std::string program_;
    std::optional<TUpdateCheckResult> result_;
    std::optional<TRulesUpdateKind> rules_;
};

struct TCase {
    const char* Name;
    std::optional<std::string> Reply;  // none: the service is down
    TUpdateCheckKind Kind;
    const char* Requests;                   // page codes asked for
    std::optional<TRulesUpdateKind> Rules;  // the rules update's end, when one ran
};

TEST_F(UpdateCheckTest, TheReplyDecidesWhatIsOfferedAndNothingElseChanges) {
    const TCase cases[] = {
        // Field 0 the program, field 2 the rules; the own program is 1, FLQNEV 100.
        {"newer program", "101|0|100|2560", TUpdateCheckKind::NewProgram, "13\n", {}},
        {"newer program outranks rules", "2|0|105|2560", TUpdateCheckKind::NewProgram, "13\n", {}},
        // The rules update asks again and fetches the archive (here the
        // server's echo, which is no archive: the old rules stay).
        {"newer rules", "1|0|102|2560", TUpdateCheckKind::NewRules, "13\n13\n35\n",
         TRulesUpdateKind::Failed},
        {"program field not a number", "beta|0|102", TUpdateCheckKind::NewRules, "13\n13\n35\n",
         TRulesUpdateKind::Failed},
        {"same versions", "1|0|100|2560", TUpdateCheckKind::UpToDate, "13\n", {}},
        {"older program", "0|0|99", TUpdateCheckKind::UpToDate, "13\n", {}},
        // Rules of a newer major version need a newer program: nothing is fetched.
        {"new major rules version", "1|0|205|2560", TUpdateCheckKind::NewRules, "13\n13\n",
         TRulesUpdateKind::NewMajorVersion},
        {"empty reply", "", TUpdateCheckKind::CouldNotCheck, "13\n", {}},
        {"blank reply", " \r\n", TUpdateCheckKind::CouldNotCheck, "13\n", {}},
        {"broken reply",
         "<html><body>Service unavailable</body></html>",
         TUpdateCheckKind::CouldNotCheck,
         "13\n",
         {}},
        {"service down", std::nullopt, TUpdateCheckKind::CouldNotCheck, "", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(dispatch_.Env.Path("dispatch/requests"));
        if (c.Reply)
            dispatch_.Answer("13", *c.Reply);
        else
            dispatch_.Server.reset();
        result_.reset();
        rules_.reset();
        prompt_.Shown.clear();
        prompt_.Answers = {TPromptResult::No};

        Check();
        ASSERT_TRUE(result_);
        EXPECT_EQ(result_->Kind, c.Kind);
        EXPECT_EQ(result_->Reason.empty(), c.Kind != TUpdateCheckKind::CouldNotCheck)
            << result_->Reason;
        EXPECT_EQ(dispatch_.Requests(), c.Requests);
        EXPECT_EQ(rules_, c.Rules);
        // Only a newer program is offered; the user's No opens nothing.
        if (c.Kind == TUpdateCheckKind::NewProgram) {
            ASSERT_EQ(prompt_.Shown.size(), 1u);
            EXPECT_EQ(prompt_.Shown[0].Text, kNewVersionText);
            EXPECT_EQ(prompt_.Shown[0].Kind, xqvPrompt::TPromptKind::Information);
            EXPECT_EQ(prompt_.Shown[0].Buttons, xqvPrompt::TPromptButtons::YesNo);
        } else {
            EXPECT_EQ(prompt_.Texts(), std::vector<std::string>{});
        }
        EXPECT_EQ(dispatch_.Opened(), "");
        EXPECT_EQ(TOptions::GetEngineVersion(), 100);
    }
}

// A reply that never comes is told as what kept it: not as "no reply".
TEST_F(UpdateCheckTest, AFailedAskNamesItsCause) {
    const struct {
        const char* Path;
        const char* Cause;
    } cases[] = {{"/loop", "a redirect loop"}, {"/longstatus/200000", "status line"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        std::filesystem::remove(dispatch_.Env.Path("dispatch/13"));
        dispatch_.Answer("13.path", c.Path);
        result_.reset();
        Check();
        ASSERT_TRUE(result_);
        EXPECT_EQ(result_->Kind, TUpdateCheckKind::CouldNotCheck);
        EXPECT_NE(result_->Reason.find(c.Cause), std::string::npos) << result_->Reason;
        EXPECT_EQ(result_->Reason.find("sent no reply"), std::string::npos) << result_->Reason;
    }
}

TEST_F(UpdateCheckTest, YesToTheOfferOpensTheProgramUpdatesPage) {
    dispatch_.Answer("13", "120|0|100|2560");
    prompt_.Answers = {TPromptResult::Yes};
    Check();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !dispatch_.Opened().empty(); }));
    const std::string opened = dispatch_.Opened();
    EXPECT_EQ(opened.rfind(dispatch_.Server->Base() + "/php/disp0201.php?", 0), 0u) << opened;
    EXPECT_NE(opened.find("&oc=2&"), std::string::npos) << opened;
}

TEST_F(UpdateCheckTest, NothingIsAskedWhenTheOptionIsOffOrThereIsNoConnection) {
    dispatch_.Answer("13", "120|0|105|2560");
    TOptions::SetAutoUpdate(false);
    Check();
    EXPECT_EQ(result_->Kind, TUpdateCheckKind::NotAsked);
    TOptions::SetAutoUpdate(true);
    dispatch_.SetConnected(false);
    Check();
    EXPECT_EQ(result_->Kind, TUpdateCheckKind::NotAsked);
    EXPECT_EQ(dispatch_.Requests(), "");
    EXPECT_EQ(prompt_.Texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace xqvUpdateCheck
