// The uninstaller on a whole installation: installed by the real installation
// run from the build's setup folder into a private home, with the installed
// quillon running on a private session bus, the installed Eudora plug-in
// having redirected eudora.ini (its host killed), quillon having protected an
// Outlook Express account, and an Outlook account left redirected. The
// uninstaller runs with its own Qt message boxes, answered as a user would.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/bus/ServiceFile.h"
#include "platform/bus/WindowBus.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Autostart.h"
#include "platform/shell/Browser.h"
#include "platform/shell/Xdg.h"
#include "plugins/eudora/plugin.h"
#include "setup/installer/Installation/ShellFolders.h"
#include "setup/installer/support/BoxAnswerer.h"
#include "setup/uninstaller/Boxes/Boxes.h"
#include "setup/uninstaller/support/Uninstalling.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/xqvUtils/ProgramNames.h"
#include "shared/xqvUtils/xqvUtils.h"
#include "support/DBusDaemon.h"
#include "support/Dovecot.h"
#include "support/Processes.h"
#include "support/RefusedWrite.h"
#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;
using namespace uninstalltest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kIdentity = "\\Identities\\{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
const std::string kOEAccount =
    kIdentity + "\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001";
const std::string kOERules = kIdentity + "\\Software\\Microsoft\\Outlook Express\\5.0\\Rules\\Mail";
const std::string kOutlookAccount =
    "\\Software\\Microsoft\\Office\\Outlook\\OMI Account Manager\\Accounts\\00000001";
const std::string kProduct = "\\Software\\Farlake\\Quillon";
const std::string kUninstallKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillon";

std::string Text(reg::RootKey root, const std::string& key, const char* name) {
    auto v = reg::ReadValue(root, key, name);
    return v ? v->AsText() : "<missing>";
}

// A user's machine with Quillon installed from the build's setup folder.
class WholeRemoval : public ::testing::Test {
  protected:
    void SetUp() override {
        uitest::TestApp();
        env.ImportReg(
            "Windows Registry Editor Version 5.00\n\n"
            // An Outlook Express identity with one account and a rule of its own.
            "[HKEY_CURRENT_USER" +
            kIdentity +
            "]\n\"Username\"=\"Main Identity\"\n\n"
            "[HKEY_CURRENT_USER" +
            kOEAccount +
            "]\n\"Account Name\"=\"Home mail\"\n\"SMTP Email Address\"=\"alice@home.example\"\n"
            "\"POP3 Server\"=\"pop.home.example\"\n\"POP3 Port\"=dword:0000006e\n"
            "\"POP3 User Name\"=\"alice\"\n\n"
            "[HKEY_CURRENT_USER" +
            kOERules + "]\n\"Order\"=\"000\"\n\n[HKEY_CURRENT_USER" + kOERules +
            "\\000]\n\"Name\"=\"Newsletters\"\n\n"
            // An Outlook 2000 account with its own server.
            "[HKEY_CURRENT_USER" +
            kOutlookAccount +
            "]\n\"Account Name\"=\"Office\"\n\"POP3 Server\"=\"pop.office.example\"\n"
            "\"POP3 Port\"=dword:0000006e\n");
        identities = reg::ExportRegText(reg::HKEY_CURRENT_USER, "\\Identities");
        outlook = reg::ExportRegText(reg::HKEY_CURRENT_USER, kOutlookAccount);
        record = Install(env, setuptest::CopyStagedSetup(env.Path("Setup")));
        dir = InstallDir(env);
        ASSERT_TRUE(fs::exists(dir + "/quillon"));
        ASSERT_TRUE(fs::exists(env.Path("home/.local/bin/unquill1")));
        ASSERT_EQ(Text(reg::HKEY_CURRENT_USER, kUninstallKey, "UninstallString"),
                  env.Path("home/.local/bin/unquill1"));
        // No splash, to be quick; a browser that notes the pages it is given.
        env.ImportReg(
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Farlake\\"
            "Quillon\\FLQNFS]\n\"FLQNDSO\"=dword:00000001\n");
        setuptest::WriteScript(env.Path("browser"),
                               "printf '%s\\n' \"$@\" >> " + env.Path("pages.log"));
        platform::shell::SetUrlLauncher(env.Path("browser"));
    }
    void TearDown() override {
        platform::shell::SetUrlLauncher("");
        if (quillon > 0) testsupport::EndStarted(quillon);
    }

    // The installed quillon, started as the desktop starts it at login, up
    // once its window is on the bus.
    void LaunchQuillon() {
        std::string error;
        quillon = testsupport::StartBackground({dir + "/quillon", "-tray"},
                                               {.Output = env.Path("quillon.log")}, &error);
        ASSERT_GT(quillon, 0) << error;
        ASSERT_TRUE(uitest::ProcessEventsUntil(
            [] { return platform::bus::FindWindow(Quillon::kMainFormClass); }, 60000))
            << ReadFile(env.Path("quillon.log"));
    }

    // The installed quillon on a session bus of the test's own.
    void StartQuillon() {
        bus = std::make_unique<testsupport::DBusDaemon>(env.Root(),
                                                        platform::bus::SessionServicesFolder());
        ASSERT_TRUE(bus->Running()) << bus->Error();
        ASSERT_NO_FATAL_FAILURE(LaunchQuillon());
        // It protects the new Outlook Express account: swapped onto its listener.
        ASSERT_TRUE(uitest::ProcessEventsUntil(
            [&] { return Text(reg::HKEY_CURRENT_USER, kOEAccount, "POP3 Server") == "127.0.0.1"; },
            30000));
    }

    // Eudora starts with the installed plug-in, which redirects its accounts
    // to quillon's listeners, and is killed before it can give them back.
    void RunEudoraAndKillIt() {
        fs::create_directories(env.Path("Eudora/Config"));
        const std::string configFolder = env.Path("Eudora/Config");
        const std::string plugin = env.Path("Eudora/Plugins/quillplg.so");
        ASSERT_TRUE(fs::exists(plugin));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            void* library = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
            auto init = library ? reinterpret_cast<decltype(&ems_plugin_init)>(
                                      ::dlsym(library, "ems_plugin_init"))
                                : nullptr;
            TEmsMailConfig mail{{0, 0}, configFolder.c_str()};
            TEmsPluginInfo info{};
            void* globals = nullptr;
            if (!init || init(&globals, 4, &mail, &info) != 0) ::_exit(1);
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_NE(ReadFile(env.Path("Eudora/eudora.ini")).find("POPServer_backup_"),
                  std::string::npos);
    }

    // Runs the uninstaller as the user would, with its own message boxes.
    // (A TBoxAnswerer answers the boxes.)
    int Uninstall() {
        Boxes::TMessageBoxes boxes;
        Uninstallation::TUninstallRun run(boxes, FastSettings());
        return run.Run();
    }

    testsupport::TestEnv env;
    std::string identities, outlook;
    std::vector<TManifestEntry> record;
    std::string dir;
    std::unique_ptr<testsupport::DBusDaemon> bus;
    pid_t quillon = 0;
};

constexpr const char* kEudoraIni =
    "[Settings]\r\nUsesPOP=1\r\nPOPAccount=alice@127.0.0.1\r\nReturnAddress=alice@example.org\r\n"
    "POPServer=127.0.0.1\r\nPOPPort=%PORT%\r\nAutomationEnabled=1\r\n";
// Without a final line break: the plug-in puts one before its rule.
constexpr const char* kFilters = "rule Mine\r\nstatus 1";

std::string EudoraIni(int port) {
    std::string text = kEudoraIni;
    text.replace(text.find("%PORT%"), 6, std::to_string(port));
    return text;
}

TEST_F(WholeRemoval, QuillonIsClosedTheMailClientsAreRestoredAndTheRecordIsRemoved) {
    testsupport::Dovecot dovecot(env.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    WriteFile(env.Path("Eudora/eudora.ini"), EudoraIni(dovecot.Port()));
    WriteFile(env.Path("Eudora/filters.pce"), kFilters);
    StartQuillon();
    RunEudoraAndKillIt();
    // Outlook was killed while its account pointed at a listener.
    env.ImportReg("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" + kOutlookAccount +
                  "]\n\"POP3 Server\"=\"127.0.0.1\"\n\"POP3 Port\"=dword:00009c40\n\n"
                  "[HKEY_CURRENT_USER" +
                  kProduct + kOutlookAccount +
                  "]\n\"POP3 Server\"=\"pop.office.example\"\n\"POP3 Port\"=dword:0000006e\n"
                  "\"Account Name\"=\"Office\"\n\"POP3 Server Orig\"=\"127.0.0.1\"\n"
                  "\"POP3 Port Orig\"=dword:00009c40\n");
    // What the program and its tools made beside the installed files, and a
    // file of the user's in the install folder.
    WriteFile(dir + "/rules/bayes/bayes_toks.lcp", "backup");
    WriteFile(dir + "/Log/5A0C7C1E-2B1D-4E8F-8C00-00000000BEEF.rep", "session log");
    WriteFile(dir + "/my notes.txt", "mine");
    ASSERT_TRUE(fs::exists(xqvUtils::GetDataFolder()));

    setuptest::TBoxAnswerer answerer;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Uninstall(), Uninstallation::kExitRemoved) << setuptest::Joined(answerer.Texts());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

    // Asked to close quillon, which closed over the bus; confirmed; asked
    // about the data folder; told what stayed; offered the feedback page.
    const auto& texts = answerer.Texts();
    ASSERT_EQ(texts.size(), 5u) << setuptest::Joined(texts);
    EXPECT_EQ(texts[0],
              "Farlake Quillon is running on your system. It must be closed to "
              "uninstall.\n\nDo you want us to close it for you ? ");
    EXPECT_EQ(answerer.Titles()[0], Uninstallation::kCaption);
    EXPECT_NE(texts[1].find("You are about to remove Quillon"), std::string::npos);
    EXPECT_NE(texts[2].find(xqvUtils::GetDataFolder()), std::string::npos);
    EXPECT_EQ(texts[3].rfind("Farlake Quillon has been removed.", 0), 0u) << texts[3];
    EXPECT_NE(texts[3].find(dir + ", which holds what Quillon did not install (my notes.txt)"),
              std::string::npos)
        << texts[3];
    EXPECT_NE(texts[4].find("Your feedback is very important"), std::string::npos);
    // Enter would keep the data folder; the other questions destroy nothing.
    EXPECT_EQ(answerer.Defaults(), (std::vector<QMessageBox::StandardButton>{
                                       QMessageBox::Yes, QMessageBox::Yes, QMessageBox::No,
                                       QMessageBox::Ok, QMessageBox::Yes}));
    EXPECT_TRUE(testsupport::WaitProcessEnded(quillon, 30s));
    EXPECT_NE(ReadFile(env.Path("pages.log")).find("&oc=33&"), std::string::npos);

    // Every file and link of the record is gone, and so is what the program
    // made in its folders; the user's file and the folders holding it stay.
    EXPECT_EQ(FilesStillThere(record), std::vector<std::string>{})
        << "of " << RecordedFiles(record);
    EXPECT_FALSE(Present(platform::bus::ServiceFilePath(Quillon_TLB::kBusName)));
    EXPECT_FALSE(Present(platform::shell::AutostartFile("quillon")));
    EXPECT_FALSE(Present(dir + "/rules"));
    EXPECT_FALSE(Present(dir + "/Log"));
    EXPECT_EQ(testsupport::FilesIn(dir), std::vector<std::string>{"my notes.txt"});
    EXPECT_FALSE(Present(env.Path("Eudora/Plugins")));
    EXPECT_FALSE(Present(env.Path("home/.local/share/applications/Farlake")));
    EXPECT_FALSE(Present(env.Path("home/.local/bin")));
    EXPECT_FALSE(Present(xqvUtils::GetDataFolder()));
    EXPECT_FALSE(Present(Installation::TInstallManifest::DefaultPath()));
    // The maker's folder that held the data folder and the record is empty now.
    EXPECT_FALSE(Present(env.Path("home/.local/share/Farlake")));
    for (const auto& e : record) {
        if (e.Kind == TManifestKind::Value) {
            EXPECT_FALSE(reg::ValueExists(e.Root, e.Path, e.Name)) << e.Path << " " << e.Name;
        }
        // The maker's key stays; any other key only while something else is in it.
        if (e.Kind == TManifestKind::Key && e.Path != "\\Software\\Farlake" &&
            reg::KeyExists(e.Root, e.Path)) {
            const auto info = reg::QueryKeyInfo(e.Root, e.Path);
            EXPECT_TRUE(info && info->subKeys + info->values > 0) << e.Path << " is empty";
        }
    }
    for (auto root : {reg::HKEY_CURRENT_USER, reg::HKEY_LOCAL_MACHINE}) {
        EXPECT_FALSE(reg::KeyExists(root, kProduct));
        EXPECT_FALSE(reg::KeyExists(root, kUninstallKey));
    }
    EXPECT_TRUE(reg::KeyExists(reg::HKEY_CURRENT_USER, "\\Software\\Farlake"));
    EXPECT_FALSE(reg::ValueExists(
        reg::HKEY_CURRENT_USER, "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Quillon"));
    // The add-in took its registration away.
    EXPECT_FALSE(reg::KeyExists(reg::HKEY_CLASSES_ROOT, "quillplgn.OutlookAddin"));
    EXPECT_FALSE(
        reg::KeyExists(reg::HKEY_CURRENT_USER,
                       "\\Software\\Microsoft\\Office\\Outlook\\Addins\\quillplgn.OutlookAddin"));

    // Every mail client's settings are the user's own again, byte for byte.
    EXPECT_EQ(reg::ExportRegText(reg::HKEY_CURRENT_USER, "\\Identities"), identities);
    EXPECT_EQ(reg::ExportRegText(reg::HKEY_CURRENT_USER, kOutlookAccount), outlook);
    EXPECT_EQ(ReadFile(env.Path("Eudora/eudora.ini")), EudoraIni(dovecot.Port()));
    EXPECT_EQ(ReadFile(env.Path("Eudora/filters.pce")), kFilters);
}

// Started from su, sudo -i or a container, quillon and the uninstaller have
// neither a bus address nor a runtime folder in their environment. The
// uninstaller finds quillon on the bus in the folder both fall back to and
// closes it; a quillon on a bus it cannot reach is said so at once.
TEST_F(WholeRemoval, WithoutARuntimeFolderQuillonIsClosedOrSaidUnreachableAtOnce) {
    const std::string login = "/run/user/" + std::to_string(geteuid());
    if (platform::shell::PrivateFolderProblem(login).empty())
        GTEST_SKIP() << login << " is this user's: the fallback would be the login's folder";
    const std::string runtime = env.Path("home/.local/state/Farlake/runtime");
    fs::create_directories(runtime);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    testsupport::DBusDaemon fallbackBus(env.Root(), {}, runtime + "/bus");
    ASSERT_TRUE(fallbackBus.Running()) << fallbackBus.Error();
    // Put back when the test ends.
    env.Set("XDG_RUNTIME_DIR", "");
    env.Set("DBUS_SESSION_BUS_ADDRESS", "");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    TScriptedBoxes answers;
    Uninstallation::TUninstallRun run(answers, FastSettings());

    ASSERT_NO_FATAL_FAILURE(LaunchQuillon());
    EXPECT_EQ(run.PreChecks(), Uninstallation::kExitRemoved) << setuptest::Joined(answers.Texts());
    EXPECT_EQ(answers.Texts(), std::vector<std::string>{Uninstallation::kQuillonRunningText});
    EXPECT_TRUE(testsupport::WaitProcessEnded(quillon, 30s));

    // quillon on the fallback's bus, the uninstaller on another: no question
    // it cannot act on, and no wait; the user closes it, or cancels.
    ASSERT_NO_FATAL_FAILURE(LaunchQuillon());
    const std::string other = "unix:path=" + env.Path("other-bus");
    env.Set("DBUS_SESSION_BUS_ADDRESS", other);
    answers.Shown.clear();
    answers.Answer = [](const TShownBox& box) {
        return box.Buttons == TBoxButtons::RetryCancel ? TBoxAnswer::Cancel : TBoxAnswer::OK;
    };
    EXPECT_EQ(run.PreChecks(), Uninstallation::kExitQuillonRunning);
    ASSERT_EQ(answers.Shown.size(), 2u) << setuptest::Joined(answers.Texts());
    const std::string& said = answers.Shown[0].Text;
    EXPECT_EQ(said.rfind("Farlake Quillon is running on your system, but the uninstall program "
                         "cannot reach it over the session bus (no session bus at " +
                             other,
                         0),
              0u)
        << said;
    EXPECT_EQ(answers.Shown[0].Buttons, TBoxButtons::RetryCancel);
    EXPECT_EQ(answers.Shown[1].Text, Uninstallation::kRunAgainText);
    EXPECT_FALSE(testsupport::ProcessEnded(quillon));
}

TEST_F(WholeRemoval, QuillonThatRefusesToCloseLeavesEverythingInPlace) {
    testsupport::Dovecot dovecot(env.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    StartQuillon();
    // A mail client in the middle of a session with one of its listeners.
    Quillon_TLB::TAccountSettings account;
    account.Name = "alice@127.0.0.1";
    account.POP3Server = "127.0.0.1";
    account.POP3Port = dovecot.Port();
    account.AccountType = Quillon_TLB::atEudora;
    std::string error;
    ASSERT_TRUE(Quillon_TLB::TFLQuillonProxy(30s).GetAccountSettings(account, &error)) << error;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(account.POP3Port_Mod));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    char greeting[256] = {};
    ASSERT_GT(::recv(client, greeting, sizeof greeting - 1, 0), 0);
    ASSERT_EQ(std::string(greeting).rfind("+OK", 0), 0u) << greeting;

    // Yes once: it refuses, and the question comes back; then No.
    setuptest::TBoxAnswerer answerer;
    int asked = 0;
    answerer.Choose = [&](const std::string& text) {
        if (text.find("Do you want us to close it") == std::string::npos)
            return QMessageBox::NoButton;
        return ++asked == 1 ? QMessageBox::Yes : QMessageBox::No;
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Uninstall(), Uninstallation::kExitQuillonRunning);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms) << "the three pauses";
    EXPECT_EQ(asked, 2);
    ASSERT_FALSE(answerer.Texts().empty());
    EXPECT_EQ(answerer.Texts().back(), Uninstallation::kRunAgainText);
    ::close(client);

    // Nothing was touched: quillon still runs, everything is installed.
    EXPECT_FALSE(testsupport::ProcessEnded(quillon));
    EXPECT_TRUE(platform::bus::FindWindow(Quillon::kMainFormClass));
    EXPECT_EQ(FilesStillThere(record).size(), RecordedFiles(record));
    for (const auto& e : record) {
        if (e.Kind == TManifestKind::Value) {
            EXPECT_TRUE(reg::ValueExists(e.Root, e.Path, e.Name)) << e.Path << " " << e.Name;
        }
    }
    Installation::TInstallManifest manifest;
    ASSERT_EQ(manifest.Read(), Installation::TInstallManifest::TReadState::Read);
    EXPECT_EQ(manifest.Entries(), record);
}

TEST_F(WholeRemoval, ARestoreThatFailsStopsTheRemovalAndTheNextRunFinishesIt) {
    StartQuillon();
    // quillon is killed: the Outlook Express account still points at its listener.
    ::kill(quillon, SIGKILL);
    ASSERT_TRUE(testsupport::WaitProcessEnded(quillon, 30s));
    ASSERT_EQ(Text(reg::HKEY_CURRENT_USER, kOEAccount, "POP3 Server"), "127.0.0.1");
    const std::string swapped = reg::ExportRegText(reg::HKEY_CURRENT_USER, "\\Identities");
    {
        // The account cannot be written.
        testsupport::RefusedWrite refused("FLQNSI");
        setuptest::TBoxAnswerer answerer;
        EXPECT_EQ(Uninstall(), Uninstallation::kExitRestoreFailed);
        ASSERT_FALSE(answerer.Texts().empty());
        EXPECT_NE(answerer.Texts().back().find("\"Home mail\" could not be given its own server "
                                               "back"),
                  std::string::npos)
            << answerer.Texts().back();
        EXPECT_NE(answerer.Texts().back().find("nothing was removed"), std::string::npos);
    }
    // Everything stays, the account as quillon left it, so nothing is lost.
    EXPECT_EQ(FilesStillThere(record).size(), RecordedFiles(record));
    EXPECT_TRUE(reg::KeyExists(reg::HKEY_CURRENT_USER, kProduct));
    EXPECT_TRUE(Present(xqvUtils::GetDataFolder()));
    EXPECT_EQ(reg::ExportRegText(reg::HKEY_CURRENT_USER, "\\Identities"), swapped);

    // Once the account can be written, the next run gives it back itself;
    // this time the user keeps the data folder.
    setuptest::TBoxAnswerer answerer;
    answerer.Choose = [](const std::string& text) {
        return text.find("remove it too?") != std::string::npos ? QMessageBox::No
                                                                : QMessageBox::NoButton;
    };
    EXPECT_EQ(Uninstall(), Uninstallation::kExitRemoved) << setuptest::Joined(answerer.Texts());
    EXPECT_EQ(reg::ExportRegText(reg::HKEY_CURRENT_USER, "\\Identities"), identities);
    EXPECT_EQ(FilesStillThere(record), std::vector<std::string>{});
    EXPECT_TRUE(Present(xqvUtils::GetDataFolder()));
    ASSERT_GE(answerer.Texts().size(), 2u);
    const std::string notice = answerer.Texts()[answerer.Texts().size() - 2];
    EXPECT_NE(notice.find("your data folder " + xqvUtils::GetDataFolder()), std::string::npos)
        << notice;
}

TEST_F(WholeRemoval, EnterOnEveryQuestionRemovesQuillonAndKeepsTheData) {
    const std::string quarantined = xqvUtils::GetDataFolder() + "/FLQNDF/quarantined.eml";
    WriteFile(quarantined, "Subject: kept for me\r\n\r\nbody\r\n");
    setuptest::TBoxAnswerer answerer;
    answerer.Enter = [](const std::string&) { return true; };
    EXPECT_EQ(Uninstall(), Uninstallation::kExitRemoved) << setuptest::Joined(answerer.Texts());

    // Confirmed, the data folder kept, told so, the feedback page opened.
    const auto& texts = answerer.Texts();
    ASSERT_EQ(texts.size(), 4u) << setuptest::Joined(texts);
    EXPECT_NE(texts[1].find("Do you want to remove it too?"), std::string::npos) << texts[1];
    EXPECT_NE(texts[2].find("your data folder " + xqvUtils::GetDataFolder()), std::string::npos)
        << texts[2];
    EXPECT_EQ(answerer.Defaults(),
              (std::vector<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No,
                                                        QMessageBox::Ok, QMessageBox::Yes}));
    EXPECT_EQ(ReadFile(quarantined), "Subject: kept for me\r\n\r\nbody\r\n");
    EXPECT_EQ(FilesStillThere(record), std::vector<std::string>{});
    EXPECT_FALSE(Present(Installation::TInstallManifest::DefaultPath()));
    EXPECT_NE(ReadFile(env.Path("pages.log")).find("&oc=33&"), std::string::npos);
}

TEST_F(WholeRemoval, WithoutItsRecordNothingIsRemoved) {
    ASSERT_TRUE(fs::remove(Installation::TInstallManifest::DefaultPath()));
    const std::string before = reg::ExportRegText(reg::HKEY_CURRENT_USER, "\\Software");
    setuptest::TBoxAnswerer answerer;
    EXPECT_EQ(Uninstall(), Uninstallation::kExitNoRecord);
    ASSERT_EQ(answerer.Texts().size(), 1u);
    EXPECT_NE(answerer.Texts()[0].find("There is no record of what Quillon installed"),
              std::string::npos);
    EXPECT_EQ(FilesStillThere(record).size(), RecordedFiles(record));
    EXPECT_EQ(reg::ExportRegText(reg::HKEY_CURRENT_USER, "\\Software"), before);
}

}  // namespace
