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
#include "platform/bus/ServiceFile.h"
#include "platform/bus/WindowBus.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Browser.h"
#include "setup/installer/Installation/ShellFolders.h"
#include "setup/uninstaller/support/Uninstalling.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/TextWrap/TextWrap.h"
#include "shared/xqvOE/OEKeys.h"
#include "shared/xqvUtils/RunEntry.h"
#include "shared/xqvUtils/WebPage.h"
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

// Without a browser the feedback page is shown as an address to open by
// hand: also when the launcher fails only after its first judgement, as
// xdg-open does on a busy machine.
TEST_F(UninstallRun, WithoutABrowserTheFeedbackAddressIsShown) {
    const std::string setup = setuptest::CopyStagedSetup(env.Path("Setup"));
    const std::pair<const char*, std::string> launchers[] = {
        {"no launcher", env.Path("no-such-launcher")},
        {"fails after 6 s", env.Path("slow-launcher")},
    };
    setuptest::WriteScript(env.Path("slow-launcher"), "sleep 6; exit 3");
    for (const auto& [what, launcher] : launchers) {
        SCOPED_TRACE(what);
        Install(env, setup);
        platform::shell::SetUrlLauncher(launcher);
        boxes.Shown.clear();
        EXPECT_EQ(RunIt(), kExitRemoved);
        ASSERT_GE(boxes.Shown.size(), 2u);
        EXPECT_EQ(boxes.Shown[boxes.Shown.size() - 2].Text, kFeedbackText);
        const TShownBox& last = boxes.Shown.back();
        const std::string lead = xqvUtils::NoBrowserText("");
        EXPECT_EQ(last.Text.rfind(lead, 0), 0u) << last.Text;
        EXPECT_NE(last.Text.find("&oc=33&"), std::string::npos) << last.Text;
        EXPECT_EQ(last.Kind, TBoxKind::Warning);
    }
}

std::string Text(reg::RootKey root, const std::string& key, const char* name) {
    auto v = reg::ReadValue(root, key, name);
    return v ? v->AsText() : "<missing>";
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The add-in's registration: its class, its ProgID and its type library.
bool AddinRegistered() {
    const auto libraries = reg::SubKeyNames(reg::HKEY_CLASSES_ROOT, "\\TypeLib");
    return reg::KeyExists(reg::HKEY_CLASSES_ROOT, "\\quillplgn.OutlookAddin") ||
           (libraries && !libraries->empty());
}

// Setup run again and pointed at another folder (a folder the user has): the
// record holds both installations, and the uninstaller removes both.
TEST_F(UninstallRun, AReinstallIntoAnotherFolderIsRemovedWithTheFirst) {
    const std::string setup = setuptest::CopyStagedSetup(env.Path("Setup"));
    const std::string first = InstallDir(env);
    const std::string apps = env.Path("home/apps");
    WriteFile(apps + "/mine.txt", "the user's");
    const std::string second = Installation::InstallDirFor(apps);
    const auto earlier = Install(env, setup);
    const auto record = Install(env, setup, second);
    ASSERT_TRUE(Present(first + "/quillon"));
    ASSERT_TRUE(Present(second + "/quillon"));
    ASSERT_EQ(Text(reg::HKEY_LOCAL_MACHINE, "\\Software\\Farlake\\Quillon", "Location"),
              second + "/quillon");
    ASSERT_TRUE(AddinRegistered());

    EXPECT_EQ(RunIt(), kExitRemoved) << setuptest::Joined(boxes.Texts());
    ASSERT_GE(boxes.Shown.size(), 2u);
    EXPECT_EQ(boxes.Shown[boxes.Shown.size() - 2].Text, kRemovedText);
    EXPECT_EQ(FilesStillThere(earlier), std::vector<std::string>{});
    EXPECT_EQ(FilesStillThere(record), std::vector<std::string>{});
    EXPECT_FALSE(Present(env.Path("home/.local/opt")));
    EXPECT_EQ(testsupport::FilesIn(apps), std::vector<std::string>{"mine.txt"});
    EXPECT_FALSE(AddinRegistered());
    EXPECT_FALSE(Present(env.Path("home/.local/bin/unquill1")));
    EXPECT_FALSE(Present(Installation::TInstallManifest::DefaultPath()));
    for (auto root : {reg::HKEY_CURRENT_USER, reg::HKEY_LOCAL_MACHINE})
        EXPECT_FALSE(reg::KeyExists(root, "\\Software\\Farlake\\Quillon"));
}

// "Location" naming the install folder's program in another spelling: the
// folder is the same, and everything goes.
TEST_F(UninstallRun, ALocationSpelledOtherwiseStillRemovesTheInstallFolder) {
    const std::string setup = setuptest::CopyStagedSetup(env.Path("Setup"));
    const std::string dir = InstallDir(env);
    const std::string forms[] = {
        env.Path("home/.local/opt/Farlake//Quillon/quillon"),
        dir + "/quillon/",
        dir + "/../Quillon/quillon",
        dir + "/./quillon",
    };
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        const auto record = Install(env, setup);
        ASSERT_TRUE(AddinRegistered());
        env.ImportReg(
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Farlake\\"
            "Quillon]\n\"Location\"=\"" +
            form + "\"\n");
        boxes.Shown.clear();

        EXPECT_EQ(RunIt(), kExitRemoved) << setuptest::Joined(boxes.Texts());
        ASSERT_GE(boxes.Shown.size(), 2u);
        EXPECT_EQ(boxes.Shown[boxes.Shown.size() - 2].Text, kRemovedText);
        EXPECT_FALSE(Present(dir));
        EXPECT_EQ(FilesStillThere(record), std::vector<std::string>{});
        EXPECT_FALSE(AddinRegistered());
        EXPECT_FALSE(Present(Installation::TInstallManifest::DefaultPath()));
    }
}

// "Location" and the record both changed to name another folder of that
// name, with a program in it and a digest that is not that program's: it is
// not run, nothing in its folder goes, and Quillon is not said to be removed.
TEST_F(UninstallRun, AProgramTheInstallerDidNotWriteIsNotRunNorItsFolderEmptied) {
    Install(env, setuptest::CopyStagedSetup(env.Path("Setup")));
    const std::string other = env.Path("home/stash/Farlake/Quillon");
    const std::string marks = env.Path("marks");
    for (const char* name : {"quillon", "regsvr32"})
        setuptest::WriteScript(other + "/" + name, "echo \"$0 $*\" >> " + marks);
    const std::map<std::string, std::string> mine = {
        {other + "/rules/local.cf", "my rules"},
        {other + "/rules/mine.cf", "more rules"},
        {other + "/quillplgn.so", "not a library"},
        {other + "/notes.txt", "the user's"},
    };
    for (const auto& [path, text] : mine) WriteFile(path, text);
    {
        Installation::TInstallManifest tampered;
        ASSERT_EQ(tampered.Read(), Installation::TInstallManifest::TReadState::Read);
        const std::string genuine = Installation::DigestOfFile(InstallDir(env) + "/quillon");
        ASSERT_FALSE(genuine.empty());
        for (const TManifestEntry& e :
             {TManifestEntry{TManifestKind::File, other + "/quillon"},
              {TManifestKind::File, other + "/rules/local.cf"},
              {TManifestKind::File, other + "/notes.txt"},
              {TManifestKind::File, other + "/regsvr32"},
              {TManifestKind::Automation, other + "/quillon"},
              {TManifestKind::Addin, other + "/quillplgn.so", reg::HKEY_CURRENT_USER,
               other + "/regsvr32"},
              {TManifestKind::Digest, other + "/quillon", reg::HKEY_CURRENT_USER, genuine}})
            ASSERT_TRUE(tampered.Add(e));
    }
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Farlake\\"
        "Quillon]\n\"Location\"=\"" +
        other + "/quillon\"\n");

    EXPECT_EQ(RunIt(), kExitPartlyRemoved) << setuptest::Joined(boxes.Texts());
    EXPECT_FALSE(Present(marks)) << ReadFile(marks);
    for (const auto& [path, text] : mine) EXPECT_EQ(ReadFile(path), text) << path;
    for (const char* name : {"quillon", "regsvr32"}) EXPECT_TRUE(Present(other + "/" + name));
    // The installation the record holds as written went; what names the
    // other program stays for another run.
    EXPECT_FALSE(Present(InstallDir(env)));
    EXPECT_TRUE(Present(Installation::TInstallManifest::DefaultPath()));
    EXPECT_TRUE(Present(env.Path("home/.local/bin/unquill1")));
    ASSERT_GE(boxes.Shown.size(), 2u);
    const std::string notice = boxes.Shown[boxes.Shown.size() - 2].Text;
    EXPECT_EQ(notice.rfind("Farlake Quillon was not removed: its program " + other + "/quillon", 0),
              0u)
        << notice;
}

TEST_F(UninstallRun, ATamperedRecordCostsNoFileRunsNoPlantedProgramAndTouchesNoForeignKey) {
    const auto record = Install(env, setuptest::CopyStagedSetup(env.Path("Setup")));
    const std::string dir = InstallDir(env);
    const std::string user = env.Path("user");
    const std::string planted = env.Path("planted");
    const auto cu = reg::HKEY_CURRENT_USER;
    // The help folder the installer made is now a link to the user's copy of it.
    const std::vector<std::string> help = testsupport::FilesIn(dir + "/help");
    ASSERT_GT(help.size(), 3u);
    fs::create_directories(user);
    fs::rename(dir + "/help", user + "/help");
    fs::create_symlink(user + "/help", dir + "/help");
    // Links planted where the installer made no folder: below the install
    // folder and below a folder of its own.
    WriteFile(user + "/docs/notes.txt", "the user's");
    fs::create_symlink(user + "/docs", dir + "/docs");
    fs::create_symlink(user + "/docs", dir + "/rules/extra");
    WriteFile(env.Path("outside/victim.txt"), "the user's");
    WriteFile(env.Path("outside/other.txt"), "the user's");
    // Programs that leave a mark when they are run.
    const std::string marks = env.Path("marks");
    for (const std::string& program :
         {planted + "/evil", planted + "/evil-helper", planted + "/evil.so", dir + "/evil"})
        setuptest::WriteScript(program, "echo \"$0 $*\" >> " + marks);
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\n\"Keep\"=\"other program's\"\n\n"
        "[HKEY_CURRENT_USER\\Software\\Other\\Empty]\n\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
        "\"Other\"=\"other-program\"\n");
    const std::string foreign = reg::ExportRegText(cu, "\\Software\\Other");
    {
        Installation::TInstallManifest tampered;
        ASSERT_EQ(tampered.Read(), Installation::TInstallManifest::TReadState::Read);
        const TManifestEntry added[] = {
            {TManifestKind::File, env.Path("outside/victim.txt")},
            {TManifestKind::File, env.Path("outside/other.txt")},
            {TManifestKind::Folder, env.Path("outside")},
            {TManifestKind::File, dir + "/../../../../../outside/victim.txt"},
            {TManifestKind::File, dir + "/docs/notes.txt"},
            {TManifestKind::File, dir + "/rules/extra/notes.txt"},
            {TManifestKind::Automation, planted + "/evil"},
            {TManifestKind::Automation, dir + "/evil"},
            {TManifestKind::Addin, planted + "/evil.so", cu, planted + "/evil-helper"},
            {TManifestKind::Addin, dir + "/quillplgn.so", cu, planted + "/evil-helper"},
            {TManifestKind::Key, "\\Software\\Other\\Empty", cu},
            {TManifestKind::Value, "\\Software\\Other", cu, "Keep"},
            {TManifestKind::Value, xqvUtils::kRunKey, cu, "Other"},
        };
        for (const TManifestEntry& e : added) ASSERT_TRUE(tampered.Add(e));
    }

    EXPECT_EQ(RunIt(), kExitPartlyRemoved);
    // Nothing planted ran, nothing outside went, no key of another program.
    EXPECT_FALSE(Present(marks)) << ReadFile(marks);
    EXPECT_EQ(ReadFile(env.Path("outside/victim.txt")), "the user's");
    EXPECT_EQ(ReadFile(env.Path("outside/other.txt")), "the user's");
    EXPECT_EQ(ReadFile(user + "/docs/notes.txt"), "the user's");
    EXPECT_EQ(testsupport::FilesIn(user + "/help"), help);
    EXPECT_EQ(reg::ExportRegText(cu, "\\Software\\Other"), foreign);
    EXPECT_EQ(Text(cu, xqvUtils::kRunKey, "Other"), "other-program");
    // Quillon itself is gone, and so are its record and its uninstaller.
    EXPECT_FALSE(Present(dir + "/quillon"));
    EXPECT_FALSE(Present(dir + "/regsvr32"));
    EXPECT_FALSE(Present(env.Path("home/.local/bin/unquill1")));
    EXPECT_FALSE(Present(Installation::TInstallManifest::DefaultPath()));
    EXPECT_FALSE(reg::KeyExists(cu, "\\Software\\Farlake\\Quillon"));

    // What was left alone is said once per folder, with a count.
    ASSERT_GE(boxes.Shown.size(), 2u);
    const std::string notice = boxes.Shown[boxes.Shown.size() - 2].Text;
    EXPECT_EQ(notice.rfind("Farlake Quillon has been removed.", 0), 0u) << notice;
    struct Line {
        std::string folder;
        std::string said;
    } lines[] = {
        {dir + "/help", dir + "/help is no longer the folder that was installed: " +
                            std::to_string(help.size()) + " entries there were left alone (" +
                            help[0] + ", " + help[1] + ", " + help[2] + ", ...)"},
        {env.Path("outside"), env.Path("outside") +
                                  " is not one of the folders Quillon installed into: 2 entries "
                                  "there were left alone (victim.txt, other.txt)"},
        {dir + "/docs", "1 entry there was left alone (notes.txt)"},
        {dir + "/rules/extra", "1 entry there was left alone (notes.txt)"},
        {planted, "the programs the record names in " + planted +
                      " are not Quillon's own and were not run: 3 entries there were left alone "
                      "(evil, evil.so, evil-helper)"},
        {"HKEY_CURRENT_USER\\Software\\Other ",
         "HKEY_CURRENT_USER\\Software\\Other is not one of Quillon's registry keys: 2 entries "
         "there were left alone"},
        {"CurrentVersion\\Run ", "(\"Other\")"},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.folder);
        EXPECT_EQ(Count(notice, line.folder), 1u) << notice;
        EXPECT_NE(notice.find(line.said), std::string::npos) << notice;
    }
}

TEST_F(UninstallRun, ARecordNamingAFolderBelowHomeTakesNothingFromIt) {
    Install(env, setuptest::CopyStagedSetup(env.Path("Setup")));
    const std::string documents = env.Path("home/Documents");
    const std::string marks = env.Path("marks");
    setuptest::WriteScript(documents + "/quillon", "echo \"$0 $*\" >> " + marks);
    const std::map<std::string, std::string> mine = {
        {documents + "/thesis.odt", "chapter one"},
        {documents + "/rules/local.cf", "my rules"},
        {documents + "/rules/mine.cf", "more rules"},
    };
    for (const auto& [path, text] : mine) WriteFile(path, text);
    {
        // The lines that made any folder an install folder.
        Installation::TInstallManifest tampered;
        ASSERT_EQ(tampered.Read(), Installation::TInstallManifest::TReadState::Read);
        for (const TManifestEntry& e : {TManifestEntry{TManifestKind::File, documents + "/quillon"},
                                        {TManifestKind::File, documents + "/rules/local.cf"},
                                        {TManifestKind::File, documents + "/thesis.odt"},
                                        {TManifestKind::Automation, documents + "/quillon"},
                                        {TManifestKind::Folder, documents + "/rules"}})
            ASSERT_TRUE(tampered.Add(e));
    }

    EXPECT_EQ(RunIt(), kExitPartlyRemoved);
    EXPECT_FALSE(Present(marks)) << ReadFile(marks);
    for (const auto& [path, text] : mine) EXPECT_EQ(ReadFile(path), text) << path;
    EXPECT_TRUE(Present(documents + "/quillon"));
    EXPECT_EQ(testsupport::FilesIn(documents + "/rules"),
              (std::vector<std::string>{"local.cf", "mine.cf"}));
    // Quillon itself is gone.
    EXPECT_FALSE(Present(InstallDir(env) + "/quillon"));
    EXPECT_FALSE(Present(Installation::TInstallManifest::DefaultPath()));

    ASSERT_GE(boxes.Shown.size(), 2u);
    const std::string notice = boxes.Shown[boxes.Shown.size() - 2].Text;
    EXPECT_EQ(notice.rfind("Farlake Quillon has been removed.", 0), 0u) << notice;
    for (const std::string& said :
         {documents + " is not one of the folders Quillon installed into",
          documents + "/rules is not one of the folders Quillon installed into",
          "the programs the record names in " + documents + " are not Quillon's own"})
        EXPECT_NE(notice.find(said), std::string::npos) << said << "\n" << notice;
}

// A folder is an install folder only while it holds a program as the
// installer wrote it (its digest in the record), where the installer puts
// programs; and while the program "Location" names stays, Quillon is not
// removed: the record and the uninstaller stay with it.
TEST_F(UninstallRun, OnlyAFolderWithAProgramAsInstalledIsAnInstallFolder) {
    const std::string opt = env.Path("home/.local/opt/Farlake/Quillon");
    enum TDigest { kNone, kOwn, kOther };
    struct {
        const char* name;
        std::string folder;    // what the record names
        bool program;          // quillon is in it
        TDigest digest;        // the record's digest of it
        std::string location;  // the folder "Location" names
        bool removed;
    } const table[] = {
        {"the installed folder", opt, true, kOwn, opt, true},
        {"its program not as installed", opt, true, kOther, opt, false},
        {"no digest of its program", opt, true, kNone, opt, false},
        {"not where the installer puts programs", env.Path("home/Documents"), true, kOwn,
         env.Path("home/Documents"), false},
        {"holding no program", env.Path("home/stash/Farlake/Quillon"), false, kOwn,
         env.Path("home/stash/Farlake/Quillon"), false},
        {"another folder than Location names", env.Path("home/old/Farlake/Quillon"), true, kNone,
         opt, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Each row on its own: no record, and nothing in the folders, before it.
        fs::remove(Installation::TInstallManifest::DefaultPath());
        for (const std::string& folder : {row.folder, opt}) fs::remove_all(folder);
        std::vector<std::string> files = {row.folder + "/rules/local.cf",
                                          row.folder + "/thesis.odt"};
        if (row.program) files.push_back(row.folder + "/quillon");
        for (const std::string& file : files) WriteFile(file, "there");
        Installation::TInstallManifest record;
        ASSERT_TRUE(record.Load());
        for (const char* name : {"/quillon", "/rules/local.cf", "/thesis.odt"})
            ASSERT_TRUE(record.Add({TManifestKind::File, row.folder + name}));
        WriteFile(env.Path("other"), "another program");
        const std::string digest = Installation::DigestOfFile(
            row.digest == kOther || !row.program ? env.Path("other") : row.folder + "/quillon");
        if (row.digest != kNone) {
            ASSERT_TRUE(record.Add(
                {TManifestKind::Digest, row.folder + "/quillon", reg::HKEY_CURRENT_USER, digest}));
        }
        env.ImportReg(
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Farlake\\"
            "Quillon]\n\"Location\"=\"" +
            row.location + "/quillon\"\n");
        boxes.Shown.clear();

        EXPECT_EQ(RunIt(), row.removed ? kExitRemoved : kExitPartlyRemoved)
            << setuptest::Joined(boxes.Texts());
        for (const std::string& file : files) EXPECT_EQ(Present(file), !row.removed) << file;
        if (row.removed) continue;
        ASSERT_GE(boxes.Shown.size(), 2u);
        const std::string notice = boxes.Shown[boxes.Shown.size() - 2].Text;
        EXPECT_NE(notice.find(row.folder + " is not one of the folders Quillon installed into"),
                  std::string::npos)
            << notice;
        const bool stays = row.program && row.location == row.folder;
        EXPECT_EQ(
            notice.rfind("Farlake Quillon was not removed: its program " + row.folder + "/quillon",
                         0) == 0,
            stays)
            << notice;
        EXPECT_EQ(Present(Installation::TInstallManifest::DefaultPath()), stays);
    }
}

TEST_F(UninstallRun, InTheSharedFoldersOnlyWhatTheInstallerWritesGoes) {
    Install(env, setuptest::CopyStagedSetup(env.Path("Setup")));
    const std::string desktop = env.Path("home/Desktop");
    const std::string bin = env.Path("home/.local/bin");
    const std::string autostart = env.Path("home/.config/autostart");
    const std::string services = platform::bus::SessionServicesFolder();
    const std::string plugins = env.Path("Eudora/Plugins");
    const std::pair<std::string, std::string> others[] = {
        {desktop, "thesis.odt"},     {bin, "othertool"},       {autostart, "other.desktop"},
        {services, "other.service"}, {plugins, "otherplg.so"},
    };
    const std::string own[] = {
        desktop + "/Quillon.desktop", bin + "/unquill1", autostart + "/quillon.desktop",
        platform::bus::ServiceFilePath(Quillon_TLB::kBusName), plugins + "/quillplg.so"};
    for (const std::string& file : own) ASSERT_TRUE(Present(file)) << file;
    {
        Installation::TInstallManifest tampered;
        ASSERT_EQ(tampered.Read(), Installation::TInstallManifest::TReadState::Read);
        for (const auto& [folder, name] : others) {
            WriteFile(folder + "/" + name, "someone else's");
            ASSERT_TRUE(tampered.Add({TManifestKind::File, folder + "/" + name}));
        }
    }

    EXPECT_EQ(RunIt(), kExitPartlyRemoved);
    for (const std::string& file : own) EXPECT_FALSE(Present(file)) << file;
    ASSERT_GE(boxes.Shown.size(), 2u);
    const std::string notice = boxes.Shown[boxes.Shown.size() - 2].Text;
    for (const auto& [folder, name] : others) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(folder + "/" + name), "someone else's");
        EXPECT_NE(notice.find(folder +
                              " is shared with other programs, and Quillon removes only its own "
                              "entries there: 1 entry there was left alone (" +
                              name + ")"),
                  std::string::npos)
            << notice;
    }
}

TEST_F(UninstallRun, TheFoldersAndKeysMadeAroundItsOwnGoWhenEmptyAndStayForOthers) {
    const std::string setup = setuptest::CopyStagedSetup(env.Path("Setup"));
    const std::string autostart = env.Path("home/.config/autostart");
    const std::string office = "\\Software\\Microsoft\\Office";
    const std::string addins = office + "\\Outlook\\Addins";
    const auto cu = reg::HKEY_CURRENT_USER;
    for (const bool others : {false, true}) {
        SCOPED_TRACE(others ? "others there" : "nothing else there");
        ASSERT_FALSE(Present(autostart));
        ASSERT_FALSE(reg::KeyExists(cu, office));
        const auto record = Install(env, setup);
        // The installation records what it made around its own entries.
        auto recorded = [&](const TManifestEntry& e) {
            return std::find(record.begin(), record.end(), e) != record.end();
        };
        EXPECT_TRUE(recorded({TManifestKind::Folder, autostart}));
        EXPECT_TRUE(recorded({TManifestKind::Folder, platform::bus::SessionServicesFolder()}));
        for (const std::string& key :
             {office, office + "\\Outlook", addins, addins + "\\quillplgn.OutlookAddin"}) {
            EXPECT_TRUE(reg::KeyExists(cu, key)) << key;
            EXPECT_TRUE(recorded({TManifestKind::Key, key, cu})) << key;
        }
        if (others) {
            WriteFile(autostart + "/other.desktop", "[Desktop Entry]\n");
            env.ImportReg("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" + addins +
                          "\\Other.Addin]\n\"LoadBehavior\"=dword:00000003\n");
        }
        boxes.Shown.clear();
        EXPECT_EQ(RunIt(), kExitRemoved);
        EXPECT_FALSE(reg::KeyExists(cu, addins + "\\quillplgn.OutlookAddin"));
        EXPECT_FALSE(Present(autostart + "/quillon.desktop"));
        if (!others) {
            EXPECT_FALSE(Present(autostart));
            EXPECT_FALSE(reg::KeyExists(cu, office));
            EXPECT_FALSE(Present(env.Path("home/.local/share/dbus-1")));
            continue;
        }
        EXPECT_EQ(testsupport::FilesIn(autostart), std::vector<std::string>{"other.desktop"});
        EXPECT_TRUE(reg::KeyExists(cu, addins + "\\Other.Addin"));
        fs::remove_all(autostart);
        reg::DeleteKey(cu, office);
    }
}

TEST_F(UninstallRun, ADesktopThatIsTheHomeFolderLosesOnlyTheLinkOnIt) {
    WriteFile(env.Path("home/.config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME\"\n");
    WriteFile(env.Path("home/notes.txt"), "the user's");
    Install(env, setuptest::CopyStagedSetup(env.Path("Setup")));
    const std::string link = env.Path("home/Quillon.desktop");
    ASSERT_TRUE(Present(link));
    EXPECT_EQ(RunIt(), kExitRemoved) << setuptest::Joined(boxes.Texts());
    EXPECT_FALSE(Present(link));
    EXPECT_EQ(ReadFile(env.Path("home/notes.txt")), "the user's");
}

}  // namespace
}  // namespace Uninstallation
