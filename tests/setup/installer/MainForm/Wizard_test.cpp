// The wizard's pages and buttons: where "Next >" and "< Prev" lead, the
// licence that must be agreed to on every visit, the install folder and its
// browse button, "Cancel" before the run and during the download, and what
// the pages and the exit code say of a run that did not go through.
#include "setup/installer/support/Wizard.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <filesystem>

#include "platform/registry/Registry.h"
#include "platform/shell/Browser.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/MainForm/MainForm.h"
#include "setup/installer/MainForm/SetupArtwork.h"
#include "setup/installer/support/SetupTesting.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "shared/xqvUtils/WebPage.h"
#include "support/FileSizeLimit.h"
#include "support/HttpServer.h"
#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"

namespace MainForm {
namespace {

namespace reg = platform::registry;

class Wizard : public uitest::TUsesApp, public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(manifest.Load());
        testsupport::WriteFile(env.Path("setup/License.txt"), "Terms of use.\n");
    }
    std::unique_ptr<TFarlakeSetupForm> Make(TSetupFormSettings s) {
        auto form = std::make_unique<TFarlakeSetupForm>(manifest, std::move(s));
        form->show();
        return form;
    }
    std::unique_ptr<TFarlakeSetupForm> Make() {
        return Make(setuptest::WizardSettings(env.Path("setup/")));
    }

    testsupport::TestEnv env;
    Installation::TInstallManifest manifest;
};

struct TButtons {
    bool prev, next, cancel;
    bool operator==(const TButtons&) const = default;
};
std::ostream& operator<<(std::ostream& o, const TButtons& b) {
    return o << "prev " << b.prev << " next " << b.next << " cancel " << b.cancel;
}
TButtons Buttons(const TFarlakeSetupForm& f) {
    return {f.btnPrev->isEnabled(), f.btnNext->isEnabled(), f.btnCancel->isEnabled()};
}

TEST_F(Wizard, PagesLeadOnlyWhereTheButtonsSay) {
    auto form = Make();
    EXPECT_EQ(form->windowTitle(), "Farlake Quillon Installation");
    EXPECT_EQ(form->size(), QSize(585, 355));
    EXPECT_EQ(form->pcMain->currentWidget(), form->tsWelcome);
    EXPECT_EQ(Buttons(*form), (TButtons{false, true, true}));

    form->btnNext->click();
    ASSERT_EQ(form->pcMain->currentWidget(), form->tsLicence);
    EXPECT_EQ(form->memoLicense->toPlainText(), "Terms of use.\n");
    EXPECT_TRUE(form->memoLicense->isReadOnly());
    EXPECT_TRUE(form->rbDisagree->isChecked());
    EXPECT_EQ(Buttons(*form), (TButtons{true, false, true}));
    form->rbAgree->click();
    EXPECT_EQ(Buttons(*form), (TButtons{true, true, true}));
    form->rbDisagree->click();
    EXPECT_FALSE(form->btnNext->isEnabled());
    form->rbAgree->click();

    form->btnNext->click();
    ASSERT_EQ(form->pcMain->currentWidget(), form->tsLocation);
    EXPECT_EQ(form->edtInstallPath->text().toStdString(),
              env.Path("home/.local/opt/Farlake/Quillon"));
    EXPECT_TRUE(form->edtInstallPath->isReadOnly());
    for (QCheckBox* box : {form->cbxStartMenu, form->cbxDesktop, form->cbCheck4Update})
        EXPECT_TRUE(box->isChecked()) << box->text().toStdString();
    EXPECT_EQ(Buttons(*form), (TButtons{true, true, true}));

    // Back on the licence page, the agreement has to be given again.
    form->btnPrev->click();
    ASSERT_EQ(form->pcMain->currentWidget(), form->tsLicence);
    EXPECT_TRUE(form->rbDisagree->isChecked());
    EXPECT_FALSE(form->btnNext->isEnabled());
    form->btnPrev->click();
    EXPECT_EQ(form->pcMain->currentWidget(), form->tsWelcome);
    EXPECT_EQ(Buttons(*form), (TButtons{false, true, true}));
}

TEST_F(Wizard, BrowseAppendsTheProductFolderAndCancelKeepsTheOldOne) {
    std::string answer;
    std::string started;
    auto s = setuptest::WizardSettings(env.Path("setup/"));
    s.ChooseFolder = [&](QWidget*, const std::string& start) {
        started = start;
        return answer;
    };
    auto form = Make(s);
    const std::string offered = form->InstallDir;
    struct {
        std::string chosen;
        std::string installDir;
    } const table[] = {
        {"", offered},
        {"/", "/Farlake/Quillon"},
        {"/srv/apps", "/srv/apps/Farlake/Quillon"},
        {"", "/srv/apps/Farlake/Quillon"},
    };
    for (const auto& row : table) {
        answer = row.chosen;
        form->btnBrowse->click();
        EXPECT_EQ(form->InstallDir, row.installDir) << row.chosen;
        EXPECT_EQ(form->edtInstallPath->text().toStdString(), row.installDir);
    }
    // The dialog starts in the program files folder (or home while it is missing).
    EXPECT_EQ(started, env.Path("home"));
}

TEST_F(Wizard, CancelBeforeTheRunClosesAndWritesNothing) {
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        auto form = Make();
        if (page >= 1) form->btnNext->click();
        if (page >= 2) {
            form->rbAgree->click();
            form->btnNext->click();
        }
        form->btnCancel->click();
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Accepted);
    }
    // Neither the DNS blacklist default nor anything else: there was no run.
    EXPECT_FALSE(reg::KeyExists(reg::HKEY_CURRENT_USER, "\\Software\\Farlake"));
    EXPECT_FALSE(std::filesystem::exists(env.Path("home/.local/opt")));
    EXPECT_TRUE(manifest.Entries().empty());

    // A missing licence leaves the page empty; agreeing still works.
    std::filesystem::remove(env.Path("setup/License.txt"));
    auto form = Make();
    form->btnNext->click();
    EXPECT_TRUE(form->memoLicense->toPlainText().isEmpty());
    form->rbAgree->click();
    EXPECT_TRUE(form->btnNext->isEnabled());
}

TEST_F(Wizard, ARunThatCannotStartLeavesOnlyCancel) {
    // The setup folder holds no program at all.
    auto form = Make();
    setuptest::TBoxAnswerer answerer;
    form->btnNext->click();
    form->rbAgree->click();
    form->btnNext->click();
    form->btnNext->click();
    ASSERT_EQ(form->pcMain->currentWidget(), form->tsProgress);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !form->Running(); }, 30000));
    ASSERT_EQ(answerer.Texts().size(), 1u);
    EXPECT_NE(answerer.Texts()[0].find("quillon is missing"), std::string::npos);
    EXPECT_EQ(form->lblStatus->text().toStdString(), Installation::kStatusImpossible);
    EXPECT_EQ(form->lblProgressNote->text().toStdString(), kProgressNotInstalledNote);
    EXPECT_EQ(Buttons(*form), (TButtons{false, false, true}));
    form->btnCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->ExitCode(), kExitNotInstalled);
    EXPECT_FALSE(reg::KeyExists(reg::HKEY_CURRENT_USER, "\\Software\\Farlake"));
}

// A run that went through with failures says so on both pages after it, and
// setup ends with its own code; its Finish without a browser shows the help
// page's and the maker page's addresses.
TEST_F(Wizard, ARunWithFailuresSaysSoOnItsPagesAndInItsExitCode) {
    // The stand-in quillon registers nothing, and there is no add-in,
    // plug-in or uninstaller to install.
    const std::string setup = setuptest::StandInSetup(env.Path("stand-in"));
    testsupport::WriteFile(setup + "help/index.html", "<html></html>");
    auto form = Make(setuptest::WizardSettings(setup));
    setuptest::TBoxAnswerer answerer;
    form->btnNext->click();
    form->rbAgree->click();
    form->btnNext->click();
    form->cbCheck4Update->setChecked(false);
    form->btnNext->click();
    EXPECT_EQ(form->lblProgressNote->text().toStdString(), kProgressWaitNote);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !form->Running(); }, 60000));
    ASSERT_FALSE(form->InstallRun().Failures().empty());
    EXPECT_EQ(form->lblStatus->text().toStdString(), Installation::kStatusProblems);
    EXPECT_EQ(form->lblProgressNote->text().toStdString(), kProgressProblemsNote);
    EXPECT_TRUE(setuptest::AnyHolds(answerer.Texts(), "these steps failed"))
        << setuptest::Joined(answerer.Texts());
    form->btnNext->click();
    ASSERT_EQ(form->pcMain->currentWidget(), form->tsFinished);
    EXPECT_EQ(form->lblFinished->text().toStdString(), kFinishedProblems);
    EXPECT_TRUE(form->imgFinished->pixmap().toImage() == PanelIcon(48, false).toImage());
    EXPECT_FALSE(form->imgFinished->pixmap().toImage() == PanelIcon(48).toImage());

    platform::shell::SetUrlLauncher(env.Path("no-such-launcher"));
    InetDownloads::SetConnectionTest([] { return true; });
    struct TRestore {
        ~TRestore() {
            platform::shell::SetUrlLauncher("");
            InetDownloads::SetConnectionTest({});
        }
    } restore;
    const size_t before = answerer.Texts().size();
    form->cbLaunchProgram->setChecked(false);
    form->btnCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->ExitCode(), kExitProblems);
    const std::vector<std::string> after(answerer.Texts().begin() + before, answerer.Texts().end());
    // The help page and the maker's page, each with its address.
    const std::string lead = std::string(xqvUtils::kNoBrowserText) + "\n\n";
    ASSERT_EQ(after.size(), 2u) << setuptest::Joined(after);
    EXPECT_EQ(after[0], lead + env.Path("home/.local/opt/Farlake/Quillon/help/index.html"));
    EXPECT_EQ(after[1].rfind(lead + "http", 0), 0u) << after[1];
    EXPECT_NE(after[1].find("&oc=11&"), std::string::npos) << after[1];
}

// The main program cannot be written (the disk is full when it is copied):
// the pages say that Quillon was not installed, the finish page with "Start
// Quillon" and "View Help File" is not offered, and setup ends with the code
// of an installation that did not happen.
TEST_F(Wizard, WithoutItsProgramTheRunEndsNotInstalled) {
    const std::string setup = setuptest::StandInSetup(
        env.Path("stand-in"), "exit 0\n#" + std::string(2 * 1024 * 1024, 'x'));
    auto form = Make(setuptest::WizardSettings(setup));
    setuptest::TBoxAnswerer answerer;
    form->btnNext->click();
    form->rbAgree->click();
    form->btnNext->click();
    form->cbCheck4Update->setChecked(false);
    {
        testsupport::FileSizeLimit full(1024 * 1024);
        form->btnNext->click();
        ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !form->Running(); }, 60000));
    }
    EXPECT_EQ(form->lblStatus->text().toStdString(), Installation::kStatusNotInstalled);
    EXPECT_EQ(form->lblProgressNote->text().toStdString(), kProgressNotInstalledNote);
    EXPECT_TRUE(setuptest::AnyHolds(answerer.Texts(), "Quillon was not installed"))
        << setuptest::Joined(answerer.Texts());
    EXPECT_FALSE(setuptest::AnyHolds(answerer.Texts(), "Quillon was installed"));
    EXPECT_EQ(Buttons(*form), (TButtons{false, false, true}));
    form->btnCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->ExitCode(), kExitNotInstalled);
}

TEST_F(Wizard, CancelDuringTheDownloadStopsItAndInstallsNothing) {
    // A dispatch service whose database download stalls part-way.
    const std::string setup = setuptest::StandInSetup(env.Path("stand-in"));
    testsupport::WriteFile(setup + "rules/bayes/bayes_seen", "staged seen");
    testsupport::WriteFile(setup + "rules/bayes/bayes_toks", "staged toks");
    testsupport::WriteFile(env.Path("dispatch/14.stall"), std::string(4096, 'd'));
    testsupport::WriteFile(env.Path("dispatch/13"), "100|0|100|2560|150|1048576\n");
    testsupport::HttpServer server(env.Root());
    ASSERT_TRUE(server.Running()) << server.Error();
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n"
        "\"DispatchHost\"=\"" +
        server.Base() + "\"\n");
    InetDownloads::SetConnectionTest([] { return true; });
    struct TRestore {
        ~TRestore() { InetDownloads::SetConnectionTest({}); }
    } restore;

    auto form = Make(setuptest::WizardSettings(setup));
    setuptest::TBoxAnswerer answerer;
    form->btnNext->click();
    form->rbAgree->click();
    form->btnNext->click();
    form->btnNext->click();
    ASSERT_TRUE(uitest::ProcessEventsUntil(
        [&] {
            return form->lblStatus->text().toStdString() == Installation::kStatusDownloading &&
                   form->btnCancel->isEnabled();
        },
        60000));
    form->btnCancel->click();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !form->Running(); }, 60000));
    EXPECT_TRUE(setuptest::AnyHolds(answerer.Texts(), Installation::kCancelDownloadQuestion))
        << setuptest::Joined(answerer.Texts());
    // Enter would let the download go on.
    const auto& texts = answerer.Texts();
    const auto asked = std::find(texts.begin(), texts.end(), Installation::kCancelDownloadQuestion);
    ASSERT_NE(asked, texts.end());
    EXPECT_EQ(answerer.Defaults()[asked - texts.begin()], QMessageBox::No);
    EXPECT_EQ(form->ProgressBar->value(), form->ProgressBar->maximum());
    EXPECT_TRUE(form->btnNext->isEnabled());

    const std::string bayes = env.Path("home/.local/opt/Farlake/Quillon/rules/bayes/");
    EXPECT_EQ(testsupport::ReadFile(bayes + "bayes_seen"), "staged seen");
    EXPECT_EQ(testsupport::FilesIn(bayes), (std::vector<std::string>{"bayes_seen", "bayes_toks"}));
    auto version =
        reg::ReadValue(reg::HKEY_CURRENT_USER, "\\Software\\Farlake\\Quillon\\FLQNFS", "FLQNDV");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->AsDword(), 100u);
    EXPECT_FALSE(setuptest::AnyHolds(form->InstallRun().Failures(), "database"))
        << setuptest::Joined(form->InstallRun().Failures());
    // The cancel button is "Finish" again on the last page.
    form->btnNext->click();
    EXPECT_EQ(form->btnCancel->text(), "Finish");
}

}  // namespace
}  // namespace MainForm
