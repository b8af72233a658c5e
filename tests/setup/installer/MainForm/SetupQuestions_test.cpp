// The wizard's questions as the user meets them, in its own message boxes:
// which button Enter presses in each, and that Enter on the question that
// would overwrite the trained learning database keeps it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "platform/registry/Registry.h"
#include "platform/shell/Browser.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/MainForm/MainForm.h"
#include "setup/installer/support/SetupTesting.h"
#include "setup/installer/support/Wizard.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "support/HttpServer.h"
#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"

namespace MainForm {
namespace {

namespace reg = platform::registry;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kOptions = "\\Software\\Farlake\\Quillon\\FLQNFS";

class SetupQuestions : public uitest::TUsesApp, public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(manifest.Load());
        ASSERT_TRUE(server.Running()) << server.Error();
        env.ImportReg(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n"
            "\"DispatchHost\"=\"" +
            server.Base() + "\"\n\"FLQNDV\"=dword:000000cd\n");
        // The database of an earlier installation, trained by the user.
        WriteFile(Bayes("bayes_seen"), "trained seen");
        WriteFile(Bayes("bayes_toks"), "trained toks");
        setuptest::WriteScript(env.Path("browser"),
                               "printf '%s\\n' \"$@\" >> " + env.Path("pages.log"));
        platform::shell::SetUrlLauncher(env.Path("browser"));
    }
    void TearDown() override {
        platform::shell::SetUrlLauncher("");
        InetDownloads::SetConnectionTest({});
    }
    std::string Bayes(const char* name) const {
        return env.Path("home/.local/opt/Farlake/Quillon/rules/bayes/") + name;
    }
    // Through the pages to the end of the run, every box answered with Enter.
    void InstallPressingEnter(bool checkForUpdate) {
        auto form = std::make_unique<TFarlakeSetupForm>(manifest, setuptest::WizardSettings(setup));
        form->show();
        answerer.Enter = [](const std::string&) { return true; };
        form->btnNext->click();
        form->rbAgree->click();
        form->btnNext->click();
        form->cbCheck4Update->setChecked(checkForUpdate);
        form->btnNext->click();
        ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !form->Running(); }, 120000));
        ASSERT_TRUE(form->InstallRun().Completed());
    }
    // The default button of the box whose text holds part.
    std::optional<QMessageBox::StandardButton> DefaultOf(const std::string& part) const {
        for (size_t i = 0; i < answerer.Texts().size(); ++i)
            if (answerer.Texts()[i].find(part) != std::string::npos) return answerer.Defaults()[i];
        return std::nullopt;
    }

    testsupport::TestEnv env;
    Installation::TInstallManifest manifest;
    testsupport::HttpServer server{env.Root()};
    std::string setup = setuptest::StandInSetup(env.Path("stand-in"));
    setuptest::TBoxAnswerer answerer;
};

TEST_F(SetupQuestions, EnterOnTheOverwriteQuestionKeepsTheTrainedDatabase) {
    WriteFile(setup + "rules/bayes/bayes_seen", "staged seen");
    WriteFile(setup + "rules/bayes/bayes_toks", "staged toks");
    InstallPressingEnter(false);
    EXPECT_EQ(DefaultOf("overwrite it?"), QMessageBox::No) << setuptest::Joined(answerer.Texts());
    EXPECT_EQ(ReadFile(Bayes("bayes_seen")), "trained seen");
    EXPECT_EQ(ReadFile(Bayes("bayes_toks")), "trained toks");
}

TEST_F(SetupQuestions, TheDownloadStepsQuestionsAnswerEnterWithTheirFirstButton) {
    // Not connected at first; then the service offers a new major version.
    int tests = 0;
    InetDownloads::SetConnectionTest([&] { return ++tests > 1; });
    WriteFile(env.Path("dispatch/13"), "100|0|100|2560|310|1000\n");
    InstallPressingEnter(true);
    const auto& texts = answerer.Texts();
    // Enter retried the connection, and took the new version's page.
    EXPECT_EQ(DefaultOf("No Internet connection present."), QMessageBox::Ok)
        << setuptest::Joined(texts);
    EXPECT_EQ(DefaultOf("New version of Quillon available."), QMessageBox::Yes)
        << setuptest::Joined(texts);
    EXPECT_GE(tests, 2);
    EXPECT_TRUE(uitest::ProcessEventsUntil(
        [&] { return std::filesystem::exists(env.Path("pages.log")); }, 30000));
    // The question that would overwrite the database is never reached.
    EXPECT_FALSE(setuptest::AnyHolds(texts, "overwrite it?")) << setuptest::Joined(texts);
    EXPECT_EQ(ReadFile(Bayes("bayes_toks")), "trained toks");
    auto version = reg::ReadValue(reg::HKEY_CURRENT_USER, kOptions, "FLQNDV");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->AsDword(), 205u);
}

}  // namespace
}  // namespace MainForm
