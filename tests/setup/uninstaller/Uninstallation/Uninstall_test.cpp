// The uninstaller's run without windows: the checks of the mail clients (as a
// script says, and as the session bus says with a stand-in client on it), the
// outcomes that remove nothing, and a removal that cannot finish, which keeps
// the uninstaller and its record for the next run.
#include "setup/uninstaller/Uninstallation/Uninstall.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <thread>

#include "platform/bus/RunningObject.h"
#include "platform/bus/WindowBus.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Browser.h"
#include "setup/uninstaller/support/Uninstalling.h"
#include "shared/TextWrap/TextWrap.h"
#include "shared/xqvOE/OEKeys.h"
#include "support/DBusDaemon.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace Uninstallation {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace uninstalltest;
using testsupport::ReadFile;
using testsupport::WriteFile;
using xqvOE::TClientKind;

// Mail clients that run as a script says: each test of a kind takes the next
// answer of its list (the last one repeats; none: not running).
class TScriptedClients : public xqvOE::IMailClients {
  public:
    std::map<TClientKind, std::vector<bool>> Running;
    std::vector<TClientKind> Asked;

    TScriptedClients() { xqvOE::SetMailClients(this); }
    ~TScriptedClients() override { xqvOE::SetMailClients(nullptr); }

    bool IsClientRunning(TClientKind kind) override {
        Asked.push_back(kind);
        auto& answers = Running[kind];
        if (answers.empty()) return false;
        const bool running = answers.front();
        if (answers.size() > 1) answers.erase(answers.begin());
        return running;
    }
    void AskClientRestart(TClientKind, bool) override {}
};

class UninstallRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // No session bus: no tray program can be found running.
        env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.Path("no-bus"));
        // The installed quillon's "/regserver" needs no display.
        env.Set("QT_QPA_PLATFORM", "offscreen");
        // The feedback page goes to a launcher that notes it.
        setuptest::WriteScript(env.Path("browser"),
                               "printf '%s\\n' \"$@\" >> " + env.Path("pages.log"));
        platform::shell::SetUrlLauncher(env.Path("browser"));
    }
    void TearDown() override { platform::shell::SetUrlLauncher(""); }
    // A record that lists one file, which must survive every outcome here.
    void SmallRecord() {
        WriteFile(env.Path("opt/quillon"), "program");
        Installation::TInstallManifest record;
        ASSERT_TRUE(record.Load());
        ASSERT_TRUE(record.Add({TManifestKind::File, env.Path("opt/quillon")}));
        env.ImportReg(
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Farlake\\"
            "Quillon]\n\"Location\"=\"" +
            env.Path("opt/quillon") + "\"\n");
    }
    int RunIt() {
        TUninstallRun run(boxes, FastSettings());
        return run.Run();
    }
    testsupport::TestEnv env;
    TScriptedBoxes boxes;
};

TEST_F(UninstallRun, AMailClientRunningAtTheFirstTestEndsItWithOneMessage) {
    SmallRecord();
    const std::pair<TClientKind, std::vector<TClientKind>> table[] = {
        {TClientKind::Eudora, {TClientKind::Eudora}},
        {TClientKind::Outlook, {TClientKind::Eudora, TClientKind::Outlook}},
        {TClientKind::OutlookExpress,
         {TClientKind::Eudora, TClientKind::Outlook, TClientKind::OutlookExpress}},
    };
    for (const auto& [running, asked] : table) {
        SCOPED_TRACE(static_cast<int>(running));
        TScriptedClients clients;
        clients.Running[running] = {true};
        boxes.Shown.clear();
        EXPECT_EQ(RunIt(), kExitMailClientRunning);
        EXPECT_EQ(clients.Asked, asked) << "the later tests are not made";
        ASSERT_EQ(boxes.Shown.size(), 1u);
        EXPECT_EQ(boxes.Shown[0].Text, TextWrap::WrapMessage(kClientsRunningText, 65));
        EXPECT_EQ(boxes.Shown[0].Caption, kCaption);
        EXPECT_EQ(boxes.Shown[0].Kind, TBoxKind::Plain);
        EXPECT_TRUE(fs::exists(env.Path("opt/quillon")));
    }
}

TEST_F(UninstallRun, OutlookOrEudoraStartedMeanwhileAsksToRetryOrCancel) {
    SmallRecord();
    {
        // Outlook starts after the first test and is closed after one Retry;
        // then No to the removal itself.
        TScriptedClients clients;
        clients.Running[TClientKind::Outlook] = {false, true, false};
        boxes.Answer = [](const TShownBox& b) {
            return b.Buttons == TBoxButtons::RetryCancel ? TBoxAnswer::Retry : TBoxAnswer::No;
        };
        EXPECT_EQ(RunIt(), kExitCancelled);
        ASSERT_EQ(boxes.Shown.size(), 2u);
        EXPECT_EQ(boxes.Shown[0].Text, TextWrap::WrapMessage(kOutlookRunningText, 45));
        EXPECT_EQ(boxes.Shown[0].Kind, TBoxKind::Information);
        EXPECT_EQ(boxes.Shown[1].Text, kConfirmText);
        EXPECT_EQ(boxes.Shown[1].Kind, TBoxKind::Warning);
    }
    {
        TScriptedClients clients;
        clients.Running[TClientKind::Eudora] = {false, true};
        boxes.Shown.clear();
        boxes.Answer = [](const TShownBox&) { return TBoxAnswer::Cancel; };
        EXPECT_EQ(RunIt(), kExitMailClientRunning);
        ASSERT_EQ(boxes.Texts(),
                  std::vector<std::string>{TextWrap::WrapMessage(kEudoraRunningText, 45)});
    }
    EXPECT_TRUE(fs::exists(env.Path("opt/quillon")));
}

// True once pid owns the bus name, polled for a while.
bool WaitOwner(const std::string& busName, pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (testsupport::BusNameOwnerPid(busName) == pid) return true;
        if (testsupport::ProcessEnded(pid)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(UninstallRun, AClientOnTheSessionBusStopsItUntilItHasGone) {
    // No IMailClients installed: the built-in one asks the bus.
    SmallRecord();
    testsupport::DBusDaemon bus(env.Root());
    ASSERT_TRUE(bus.Running()) << bus.Error();
    boxes.Answer = [](const TShownBox&) { return TBoxAnswer::No; };
    struct Case {
        TClientKind Kind;
        bool ByObject;  // only its automation object is on the bus
    } cases[] = {{TClientKind::Eudora, false},
                 {TClientKind::Outlook, false},
                 {TClientKind::OutlookExpress, false},
                 {TClientKind::Outlook, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.Kind) << " object " << c.ByObject);
        const xqvOE::TClientIdentity& client = xqvOE::ClientIdentity(c.Kind);
        std::vector<std::string> args{MAIL_CLIENT_STANDIN, "--class", client.WindowClass};
        std::string owned = platform::bus::BusNameForClass(client.WindowClass);
        if (c.ByObject) {
            args = {MAIL_CLIENT_STANDIN, "--class", "SomeOtherProgram", "--object", client.ProgID,
                    "--method",          "Quit"};
            owned = platform::bus::BusNameForProgID(client.ProgID);
        }
        std::string error;
        const pid_t standin = testsupport::StartBackground(args, {}, &error);
        ASSERT_GT(standin, 0) << error;
        ASSERT_TRUE(WaitOwner(owned, standin));

        boxes.Shown.clear();
        EXPECT_EQ(RunIt(), kExitMailClientRunning);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{TextWrap::WrapMessage(
                                     kClientsRunningText, kClientsRunningColumns)});
        EXPECT_TRUE(fs::exists(env.Path("opt/quillon")));
        EXPECT_TRUE(fs::exists(Installation::TInstallManifest::DefaultPath()));

        // Gone: the checks pass, and the confirmation (answered No) comes next.
        testsupport::EndStarted(standin);
        boxes.Shown.clear();
        EXPECT_EQ(RunIt(), kExitCancelled);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kConfirmText});
        EXPECT_TRUE(fs::exists(env.Path("opt/quillon")));
    }
}

TEST_F(UninstallRun, WithoutAUsableRecordOrLocationNothingIsRemoved) {
    // No record at all, then one that is not a record: one message each.
    EXPECT_EQ(RunIt(), kExitNoRecord);
    WriteFile(Installation::TInstallManifest::DefaultPath(), "not a record\n");
    EXPECT_EQ(RunIt(), kExitNoRecord);
    EXPECT_EQ(ReadFile(Installation::TInstallManifest::DefaultPath()), "not a record\n");
    ASSERT_EQ(boxes.Shown.size(), 2u);
    EXPECT_EQ(boxes.Shown[1].Kind, TBoxKind::Error);
    EXPECT_NE(boxes.Shown[1].Text.find("cannot be read"), std::string::npos);

    // A "Location" too short to name a program, after the confirmation.
    fs::remove(Installation::TInstallManifest::DefaultPath());
    SmallRecord();
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Farlake\\"
        "Quillon]\n\"Location\"=\"q\"\n");
    boxes.Shown.clear();
    EXPECT_EQ(RunIt(), kExitNoLocation);
    ASSERT_EQ(boxes.Shown.size(), 2u);
    EXPECT_EQ(boxes.Shown[1].Caption, kAbortedCaption);
    EXPECT_EQ(boxes.Shown[1].Text, kAbortedText);
    EXPECT_TRUE(fs::exists(env.Path("opt/quillon")));
    EXPECT_TRUE(fs::exists(Installation::TInstallManifest::DefaultPath()));
}

TEST_F(UninstallRun, WhatCannotBeRemovedKeepsTheUninstallerForTheNextRun) {
    // The Outlook add-in's library refuses to take its registration away.
    const std::string setup = setuptest::CopyStagedSetup(env.Path("Setup"));
    fs::remove(setup + "quillplgn.so");
    fs::copy_file(FAKE_ADDIN, setup + "quillplgn.so");
    env.Set("FAKE_ADDIN_LOG", env.Path("addin.log"));
    const auto record = Install(env, setup);
    const std::string uninstaller = env.Path("home/.local/bin/unquill1");
    const std::string link =
        env.Path("home/.local/share/applications/Farlake/Quillon/Quillon Uninstall.desktop");
    const std::string entry = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillon";
    env.Set("FAKE_ADDIN_RESULT", "0x80004005");

    EXPECT_EQ(RunIt(), kExitPartlyRemoved);
    ASSERT_GE(boxes.Shown.size(), 2u);
    const std::string notice = boxes.Shown[boxes.Shown.size() - 2].Text;
    EXPECT_EQ(notice.rfind("Farlake Quillon was not completely removed.", 0), 0u) << notice;
    EXPECT_NE(notice.find("the Outlook add-in's registration (regsvr32 exited with status 5"),
              std::string::npos)
        << notice;
    // The rest is gone; the uninstaller, its link, its entry, the product key
    // that names the installation, the add-in with its registration helper and
    // what the record still lists stay.
    EXPECT_EQ(FilesStillThere(record),
              (std::vector<std::string>{uninstaller, InstallDir(env) + "/quillplgn.so",
                                        InstallDir(env) + "/regsvr32", link}));
    EXPECT_TRUE(reg::KeyExists(reg::HKEY_CURRENT_USER, entry));
    EXPECT_FALSE(fs::exists(InstallDir(env) + "/quillon"));
    EXPECT_TRUE(
        reg::ValueExists(reg::HKEY_LOCAL_MACHINE, "\\Software\\Farlake\\Quillon", "Location") ||
        reg::ValueExists(reg::HKEY_CURRENT_USER, "\\Software\\Farlake\\Quillon", "Location"));
    Installation::TInstallManifest left;
    ASSERT_EQ(left.Read(), Installation::TInstallManifest::TReadState::Read);
    EXPECT_TRUE(left.Contains({TManifestKind::Addin, InstallDir(env) + "/quillplgn.so",
                               reg::HKEY_CURRENT_USER, InstallDir(env) + "/regsvr32"}));
    EXPECT_TRUE(left.Contains({TManifestKind::File, uninstaller}));
    EXPECT_FALSE(left.Contains({TManifestKind::File, InstallDir(env) + "/spamassassin"}));

    // Once the add-in lets go, the next run finishes.
    env.Set("FAKE_ADDIN_RESULT", "0");
    boxes.Shown.clear();
    EXPECT_EQ(RunIt(), kExitRemoved);
    EXPECT_EQ(FilesStillThere(record), std::vector<std::string>{});
    EXPECT_FALSE(reg::KeyExists(reg::HKEY_CURRENT_USER, entry));
    for (auto root : {reg::HKEY_CURRENT_USER, reg::HKEY_LOCAL_MACHINE})
        EXPECT_FALSE(reg::KeyExists(root, "\\Software\\Farlake\\Quillon"));
    EXPECT_FALSE(fs::exists(Installation::TInstallManifest::DefaultPath()));
    EXPECT_FALSE(fs::exists(InstallDir(env)));
    EXPECT_EQ(ReadFile(env.Path("addin.log")), "register\nunregister\nunregister\n");
    ASSERT_GE(boxes.Shown.size(), 2u);
    EXPECT_EQ(boxes.Shown[boxes.Shown.size() - 2].Text, kRemovedText);
}

}  // namespace
}  // namespace Uninstallation
