// A whole installation from the build's setup folder, driven through the
// wizard's own controls into a private home, and then met the way the
// desktop, the session bus and a mail client meet it: the files with their
// modes, the registry entries, the links that the desktop launches, the
// autostart entry, the bus service file, the add-in registration, the Eudora
// plug-in, the uninstall entry, the learning database from the dispatch
// service, and the installed quillon filtering mail from a private Dovecot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "core/Quillon/Quillon.h"
#include "platform/bus/ServiceFile.h"
#include "platform/bus/WindowBus.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Autostart.h"
#include "platform/shell/Browser.h"
#include "platform/shell/Xdg.h"
#include "setup/installer/Installation/DistributionCodes.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/MainForm/MainForm.h"
#include "setup/installer/MainForm/SetupArtwork.h"
#include "setup/installer/support/SetupTesting.h"
#include "setup/installer/support/Wizard.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/xqvUtils/WebPage.h"
#include "support/DBusDaemon.h"
#include "support/Dovecot.h"
#include "support/HttpServer.h"
#include "support/Processes.h"
#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"

namespace MainForm {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kWindowName = "org.farlake.Window.TFarlakeQuillonMainForm";

// Runs a desktop entry the way the desktop does.
int GioLaunch(const std::string& desktopFile) {
    return testsupport::RunProgram({"gio", "launch", desktopFile});
}

// What a running quillon is: its program file, arguments and folder.
struct TStarted {
    pid_t pid = 0;
    std::string exe;
    std::vector<std::string> args;
    std::string cwd;
};

TStarted WaitForQuillon() {
    TStarted s;
    if (!uitest::ProcessEventsUntil(
            [] { return platform::bus::FindWindow(Quillon::kMainFormClass); }, 60000))
        return s;
    s.pid = testsupport::BusNameOwnerPid(kWindowName);
    const std::string proc = "/proc/" + std::to_string(s.pid);
    std::error_code ec;
    s.exe = fs::read_symlink(proc + "/exe", ec);
    s.cwd = fs::read_symlink(proc + "/cwd", ec);
    const std::string cmdline = ReadFile(proc + "/cmdline");
    for (size_t start = 0; start < cmdline.size();) {
        const size_t end = cmdline.find('\0', start);
        s.args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    return s;
}

// Ends the session for quillon, which then closes without asking. quillon
// refuses while a POP3 session still runs, and the client's last session ends
// inside quillon a moment after the client has its QUIT reply: ask again
// until it agrees.
void StopQuillon(const TStarted& s) {
    std::optional<int32_t> answer;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
        answer = platform::bus::SendWindowMessage(Quillon::kMainFormClass,
                                                  platform::bus::WM_QUERYENDSESSION, 0, 0, 30s);
        if (answer == std::optional<int32_t>(1)) break;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(answer, std::optional<int32_t>(1));
    EXPECT_TRUE(testsupport::WaitProcessEnded(s.pid, 30s));
    if (!testsupport::ProcessEnded(s.pid)) ::kill(s.pid, SIGKILL);
}

unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Same kind, mode and content (links: the same target).
bool SameFile(const std::string& a, const std::string& b) {
    if (fs::is_symlink(a) || fs::is_symlink(b))
        return fs::is_symlink(a) && fs::is_symlink(b) && fs::read_symlink(a) == fs::read_symlink(b);
    return ModeOf(a) == ModeOf(b) && ReadFile(a) == ReadFile(b);
}

std::optional<std::string> Text(reg::RootKey root, const std::string& key, const char* name) {
    auto v = reg::ReadValue(root, key, name);
    return v ? std::optional<std::string>(v->AsText()) : std::nullopt;
}
std::optional<uint32_t> Dword(const std::string& key, const char* name) {
    auto v = reg::ReadValue(reg::HKEY_CURRENT_USER, key, name);
    return v && v->type == reg::REG_DWORD ? std::optional<uint32_t>(v->AsDword()) : std::nullopt;
}

constexpr const char* kSpam =
    "From: spammer@example.org\r\nTo: alice@example.org\r\nSubject: Test spam mail (GTUBE)\r\n"
    "Message-ID: <gtube@example.org>\r\n\r\n"
    "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\r\n";
constexpr const char* kHam =
    "From: bob@example.org\r\nTo: alice@example.org\r\nSubject: Lunch on Friday\r\n"
    "Message-ID: <lunch@example.org>\r\n\r\nShall we meet at noon?\r\n";

// Retrieves every message and prints each one's subject.
constexpr const char* kPoplibScript = R"(import poplib, sys
c = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=120)
c.user(sys.argv[2])
c.pass_(sys.argv[3])
for n in range(1, c.stat()[0] + 1):
    for line in c.retr(n)[1]:
        if line.startswith(b'Subject: '):
            print('%d %s' % (n, line[9:].decode()))
            break
c.quit()
)";

struct TConnectionGuard {
    TConnectionGuard() {
        InetDownloads::SetConnectionTest([] { return true; });
    }
    ~TConnectionGuard() {
        InetDownloads::SetConnectionTest({});
        platform::shell::SetUrlLauncher("");
    }
};

TEST(WholeInstallation, FromTheSetupFolderToFilteredMail) {
    uitest::TestApp();
    testsupport::TestEnv env;
    TConnectionGuard connection;
    const std::string home = env.Path("home");
    const std::string dir = home + "/.local/opt/Farlake/Quillon";
    // The desktop folder as the user's folders name it; Eudora's from its key.
    WriteFile(home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/My Desk\"\n");
    fs::create_directories(home + "/My Desk");
    fs::create_directories(env.Path("Eudora"));
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
        "Paths\\Eudora.exe]\n\"Path\"=\"" +
        env.Path("Eudora") + "\"\n");

    // The build's setup folder, at a path that needs quoting everywhere. The
    // uninstaller is a stand-in that notes it ran, so that its link can be
    // launched here without removing anything.
    const std::string setup = setuptest::CopyStagedSetup(env.Path("Setup $dir 'q'"));
    ASSERT_TRUE(fs::exists(setup + "quillplgn.so"));
    ASSERT_TRUE(fs::exists(setup + "quillplg.so"));
    fs::remove(setup + "unquill1");
    setuptest::WriteScript(setup + "unquill1", "echo ran > \"$HOME/unquill1.ran\"");

    // The dispatch service, with a learning database; a browser that notes pages.
    fs::create_directories(env.Path("dispatch"));
    testsupport::HttpServer server(env.Root());
    ASSERT_TRUE(server.Running()) << server.Error();
    const std::string archive = setuptest::DatabaseZip(env.Path("dispatch/14"));
    WriteFile(env.Path("dispatch/13"),
              "100|0|100|2560|150|" + std::to_string(fs::file_size(archive)) + "\n");
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n"
        "\"DispatchHost\"=\"" +
        server.Base() + "\"\n");
    setuptest::WriteScript(env.Path("browser"),
                           "printf '%s\\n' \"$@\" >> " + env.Path("pages.log"));
    platform::shell::SetUrlLauncher(env.Path("browser"));

    // What setup does before its window: the record and the distributor's codes.
    Installation::TInstallManifest manifest;
    ASSERT_TRUE(manifest.Load());
    Installation::ReadSidFile(setup, manifest);
    Installation::LoadDistributionCodes(setup, manifest);

    // Through the wizard: Next, I Agree, Next, Next; then wait for the finish page.
    auto form = std::make_unique<TFarlakeSetupForm>(manifest, setuptest::WizardSettings(setup));
    form->show();
    setuptest::TBoxAnswerer answerer;
    form->btnNext->click();
    form->rbAgree->click();
    form->btnNext->click();
    EXPECT_EQ(form->InstallDir, dir);
    form->btnNext->click();
    ASSERT_TRUE(uitest::ProcessEventsUntil(
        [&] {
            return form->pcMain->currentWidget() == form->tsProgress && form->btnNext->isEnabled();
        },
        120000));
    EXPECT_EQ(form->lblStatus->text().toStdString(), Installation::kStatusComplete)
        << setuptest::Joined(form->InstallRun().Failures());
    // A fresh installation asks nothing: no database was there to protect.
    EXPECT_TRUE(answerer.Texts().empty()) << setuptest::Joined(answerer.Texts());
    EXPECT_EQ(form->lblProgressNote->text().toStdString(), kProgressDoneNote);
    form->btnNext->click();
    ASSERT_EQ(form->pcMain->currentWidget(), form->tsFinished);
    EXPECT_EQ(form->btnCancel->text(), "Finish");
    EXPECT_EQ(form->lblFinished->text().toStdString(), kFinishedThanks);
    EXPECT_TRUE(form->imgFinished->pixmap().toImage() == PanelIcon(48).toImage());

    // Every installed file as in the setup folder, modes and links kept;
    // setup itself and the distributor's files stay behind.
    std::map<std::string, std::string> installed = {
        {"spamassassin", dir + "/spamassassin"},
        {"sa-learn", dir + "/sa-learn"},
        {"spamassassin.license", dir + "/spamassassin.license"},
        {"quillon", dir + "/quillon"},
        {"License.txt", dir + "/License.txt"},
        {"regsvr32", dir + "/regsvr32"},
        {"quillplgn.so", dir + "/quillplgn.so"},
        {"quillplg.so", env.Path("Eudora/Plugins/quillplg.so")},
        {"unquill1", home + "/.local/bin/unquill1"}};
    for (const char* folder : {"rules", "help"})
        for (const auto& name : testsupport::FilesIn(setup + folder))
            if (fs::is_regular_file(setup + folder + "/" + name))
                installed[folder + ("/" + name)] = dir + "/" + folder + "/" + name;
    EXPECT_TRUE(installed.count("help/index.html"));
    for (const auto& [name, target] : installed)
        EXPECT_TRUE(SameFile(setup + name, target)) << name << " at " << target;
    EXPECT_EQ(ModeOf(dir + "/quillon"), 0755u);
    // The scoring program is a program of its own, not a link into the build.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/spamassassin")));
    std::set<std::string> top;
    for (const auto& name : testsupport::FilesIn(dir)) top.insert(name);
    EXPECT_EQ(top,
              (std::set<std::string>{"License.txt", "help", "quillon", "quillplgn.so", "regsvr32",
                                     "rules", "sa-learn", "spamassassin", "spamassassin.license"}));
    // The learning database came from the dispatch service.
    EXPECT_TRUE(ReadFile(dir + "/rules/bayes/bayes_toks") ==
                ReadFile(setuptest::TrainedDatabase() + "/bayes_toks"));

    // Registry entries.
    const std::string product = "\\Software\\Farlake\\Quillon";
    EXPECT_EQ(Text(reg::HKEY_LOCAL_MACHINE, product, "Location"), dir + "/quillon");
    const std::string codes = product + "\\FLQNAC";
    for (const auto& [name, value] : std::map<std::string, std::string>{{"Sid", "1"},
                                                                        {"cd", "LINUX"},
                                                                        {"dcc", "0"},
                                                                        {"drc", "0"},
                                                                        {"disp", ""},
                                                                        {"Aff", "FARLAKE"},
                                                                        {"Prd", "57150"}})
        EXPECT_EQ(Text(reg::HKEY_CURRENT_USER, codes, name.c_str()), value) << name;
    EXPECT_EQ(Text(reg::HKEY_LOCAL_MACHINE, codes, "mo"), "");
    const std::string options = product + "\\FLQNFS";
    EXPECT_EQ(Dword(options, "FLQNDV"), 101u);  // fresh: 100 locally, 101 from the service
    EXPECT_EQ(Dword(options, "FLQNEV"), 100u);
    EXPECT_EQ(Dword(options, "FLQNEDR"), std::nullopt);  // written at Finish
    EXPECT_EQ(Text(reg::HKEY_CURRENT_USER, "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                   "Quillon"),
              "\"" + dir + "/quillon\" -tray");
    const std::string uninstall =
        "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillon";
    EXPECT_EQ(Text(reg::HKEY_CURRENT_USER, uninstall, "DisplayName"), "Farlake Quillon");
    EXPECT_EQ(Text(reg::HKEY_CURRENT_USER, uninstall, "UninstallString"),
              home + "/.local/bin/unquill1");

    // Links, autostart entry and the bus service file, each naming the installed program.
    const std::string desktopLink = home + "/My Desk/Quillon.desktop";
    const std::string menu = home + "/.local/share/applications/Farlake/Quillon/";
    const std::string menuLink = menu + "Quillon.desktop",
                      uninstallLink = menu + "Quillon Uninstall.desktop";
    const std::string shortcut =
        platform::shell::DesktopEntryText("Quillon", {dir + "/quillon", "/shortcut"});
    EXPECT_EQ(ReadFile(desktopLink), shortcut);
    EXPECT_EQ(ModeOf(desktopLink), 0755u);
    EXPECT_EQ(ReadFile(menuLink), shortcut);
    EXPECT_EQ(ReadFile(uninstallLink), platform::shell::DesktopEntryText(
                                           "Quillon Uninstall", {home + "/.local/bin/unquill1"}));
    const std::string autostart = platform::shell::AutostartFile("quillon");
    EXPECT_EQ(ReadFile(autostart),
              platform::shell::DesktopEntryText("Farlake Quillon", {dir + "/quillon", "-tray"},
                                                {"X-GNOME-Autostart-enabled=true"}));
    const std::string service = platform::bus::ServiceFilePath(Quillon_TLB::kBusName);
    EXPECT_EQ(ReadFile(service),
              platform::bus::ServiceFileText(Quillon_TLB::kBusName,
                                             Quillon_TLB::ServerCommand(dir + "/quillon")));
    // The add-in registered itself from where it was installed.
    EXPECT_TRUE(
        reg::KeyExists(reg::HKEY_CURRENT_USER,
                       "\\Software\\Microsoft\\Office\\Outlook\\Addins\\quillplgn.OutlookAddin"));
    const auto classId = Text(reg::HKEY_CLASSES_ROOT, "quillplgn.OutlookAddin\\Clsid", "");
    ASSERT_TRUE(classId);
    EXPECT_EQ(Text(reg::HKEY_CLASSES_ROOT, "CLSID\\" + *classId + "\\InprocServer32", ""),
              dir + "/quillplgn.so");

    // The record holds everything made, for the uninstaller.
    using Installation::TManifestKind;
    std::vector<Installation::TManifestEntry> made = {
        {TManifestKind::Link, desktopLink},
        {TManifestKind::Link, menuLink},
        {TManifestKind::Link, uninstallLink},
        {TManifestKind::Link, autostart},
        {TManifestKind::File, service},
        {TManifestKind::File, dir + "/rules/bayes/bayes_toks"},
        {TManifestKind::Folder, home + "/.local/opt"},
        {TManifestKind::Folder, dir + "/rules/bayes"},
        {TManifestKind::Folder, env.Path("Eudora/Plugins")},
        {TManifestKind::Folder, home + "/.local/share/applications/Farlake"},
        {TManifestKind::Automation, dir + "/quillon"},
        {TManifestKind::Key, uninstall, reg::HKEY_CURRENT_USER},
        {TManifestKind::Value, product, reg::HKEY_LOCAL_MACHINE, "Location"},
        {TManifestKind::Value, codes, reg::HKEY_CURRENT_USER, "Sid"}};
    for (const auto& [name, target] : installed) made.push_back({TManifestKind::File, target});
    Installation::TInstallManifest record;
    ASSERT_TRUE(record.Load());
    for (const auto& entry : made)
        EXPECT_TRUE(record.Contains(entry)) << Installation::FormatEntry(entry);

    // Finish starts the installed program (no splash, to be quick) on the
    // session bus, and opens the finish page.
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n\"FLQNDSO\"=dword:00000001\n");
    testsupport::DBusDaemon bus(env.Root(), platform::bus::SessionServicesFolder());
    ASSERT_TRUE(bus.Running()) << bus.Error();
    form->cbViewHelp->setChecked(false);
    form->btnCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->ExitCode(), kExitInstalled);
    EXPECT_EQ(Dword(options, "FLQNEDR"), 0u);  // a learning database is installed
    TStarted started = WaitForQuillon();
    ASSERT_GT(started.pid, 0);
    EXPECT_EQ(started.exe, dir + "/quillon");
    EXPECT_EQ(started.args, (std::vector<std::string>{dir + "/quillon", "/shortcut"}));
    EXPECT_EQ(started.cwd, dir);
    StopQuillon(started);
    EXPECT_NE(ReadFile(env.Path("pages.log")).find("&oc=11&"), std::string::npos)
        << ReadFile(env.Path("pages.log"));

    // The desktop starts it from either link, and the uninstaller from its own.
    for (const std::string& link : {desktopLink, menuLink}) {
        SCOPED_TRACE(link);
        ASSERT_EQ(GioLaunch(link), 0);
        started = WaitForQuillon();
        ASSERT_GT(started.pid, 0);
        EXPECT_EQ(started.exe, dir + "/quillon");
        EXPECT_EQ(started.args, (std::vector<std::string>{dir + "/quillon", "/shortcut"}));
        StopQuillon(started);
    }
    ASSERT_EQ(GioLaunch(uninstallLink), 0);
    EXPECT_TRUE(
        uitest::ProcessEventsUntil([&] { return fs::exists(home + "/unquill1.ran"); }, 30000));

    // A mail client's call starts it through the installed service file, and
    // its listener filters mail from the real server with the installed rules.
    testsupport::Dovecot dovecot(env.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    dovecot.AddMessage(kSpam);
    dovecot.AddMessage(kHam);
    Quillon_TLB::TAccountSettings account;
    account.Name = "Work";
    account.Email = "alice@example.org";
    account.POP3Server = "127.0.0.1";
    account.POP3Port = dovecot.Port();
    account.AccountType = Quillon_TLB::atEudora;
    std::string error;
    ASSERT_TRUE(Quillon_TLB::TFLQuillonProxy(60s).GetAccountSettings(account, &error)) << error;
    started = WaitForQuillon();
    ASSERT_GT(started.pid, 0);
    EXPECT_EQ(started.exe, dir + "/quillon");
    const std::string script = env.Path("pop.py"), out = env.Path("pop.out");
    WriteFile(script, kPoplibScript);
    EXPECT_EQ(
        testsupport::RunProgram({"/usr/bin/python3", script, std::to_string(account.POP3Port_Mod),
                                 dovecot.User(), dovecot.Password()},
                                out),
        0)
        << ReadFile(out);
    EXPECT_EQ(ReadFile(out), "1 This is a Spam replacement message\n2 Lunch on Friday\n");
    StopQuillon(started);
}

// The README's order: quillon runs (from the build's program folder, started
// from a shell without a runtime folder or a bus address, as su and sudo -i
// leave it), and then setup is run the same way. It finds quillon on the bus
// in the folder both fall back to and offers to close it: Yes installs
// everything, the automation server too; No installs nothing and says so.
TEST(WholeInstallation, BesideARunningQuillonItIsClosedFirst) {
    const std::string login = "/run/user/" + std::to_string(geteuid());
    if (platform::shell::PrivateFolderProblem(login).empty())
        GTEST_SKIP() << login << " is this user's: the fallback would be the login's folder";
    uitest::TestApp();
    testsupport::TestEnv env;
    TConnectionGuard connection;
    InetDownloads::SetConnectionTest([] { return false; });
    const std::string home = env.Path("home");
    const std::string dir = home + "/.local/opt/Farlake/Quillon";
    fs::create_directories(home + "/Desktop");
    const std::string runtime = home + "/.local/state/Farlake/runtime";
    fs::create_directories(runtime);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    testsupport::DBusDaemon bus(env.Root(), {}, runtime + "/bus");
    ASSERT_TRUE(bus.Running()) << bus.Error();
    env.Set("XDG_RUNTIME_DIR", "");
    env.Set("DBUS_SESSION_BUS_ADDRESS", "");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n\"FLQNDSO\"=dword:00000001\n");
    pid_t running = 0;
    struct TEnd {
        pid_t& pid;
        ~TEnd() {
            if (pid > 0) testsupport::EndStarted(pid);
        }
    } end{running};
    // A copy of the build's program folder, so that what this run writes
    // stays in the test's folder.
    const std::string stage = env.Path("stage");
    fs::copy(setuptest::kStage, stage,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto runQuillon = [&] {
        std::string error;
        running = testsupport::StartBackground({stage + "/quillon", "-tray"},
                                               {.Output = env.Path("quillon.log")}, &error);
        ASSERT_GT(running, 0) << error;
        ASSERT_TRUE(uitest::ProcessEventsUntil(
            [] { return platform::bus::FindWindow(Quillon::kMainFormClass); }, 60000))
            << ReadFile(env.Path("quillon.log"));
    };
    const std::string question = QString::fromUtf8(Installation::kCloseQuillonQuestion)
                                     .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                     .toStdString();
    const std::string setup = setuptest::CopyStagedSetup(env.Path("Setup"));
    Installation::TInstallManifest manifest;
    ASSERT_TRUE(manifest.Load());
    Installation::ReadSidFile(setup, manifest);
    Installation::LoadDistributionCodes(setup, manifest);
    auto install = [&](QMessageBox::StandardButton answer, TFarlakeSetupForm& form,
                       setuptest::TBoxAnswerer& answerer) {
        answerer.Choose = [answer, question](const std::string& text) {
            return text == question ? answer : QMessageBox::NoButton;
        };
        form.show();
        form.btnNext->click();
        form.rbAgree->click();
        form.btnNext->click();
        form.cbCheck4Update->setChecked(false);
        form.btnNext->click();
        ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !form.Running(); }, 180000));
    };

    runQuillon();
    {
        TFarlakeSetupForm form(manifest, setuptest::WizardSettings(setup));
        setuptest::TBoxAnswerer answerer;
        install(QMessageBox::Yes, form, answerer);
        EXPECT_EQ(answerer.Texts(), std::vector<std::string>{question});
        EXPECT_TRUE(testsupport::WaitProcessEnded(running, 30s));
        EXPECT_EQ(form.lblStatus->text().toStdString(), Installation::kStatusComplete)
            << setuptest::Joined(form.InstallRun().Failures());
        EXPECT_EQ(form.lblProgressNote->text().toStdString(), kProgressDoneNote);
        const std::string service = platform::bus::ServiceFilePath(Quillon_TLB::kBusName);
        EXPECT_EQ(ReadFile(service),
                  platform::bus::ServiceFileText(Quillon_TLB::kBusName,
                                                 Quillon_TLB::ServerCommand(dir + "/quillon")));

        // Finish without a browser, whose launcher fails only after its first
        // judgement: the help page and the maker's page are shown as
        // addresses to open by hand.
        setuptest::WriteScript(env.Path("slow-launcher"), "sleep 6; exit 3");
        platform::shell::SetUrlLauncher(env.Path("slow-launcher"));
        InetDownloads::SetConnectionTest([] { return true; });
        form.btnNext->click();
        form.cbLaunchProgram->setChecked(false);
        form.btnCancel->click();
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.ExitCode(), kExitInstalled);
        const auto& told = answerer.Texts();
        ASSERT_EQ(told.size(), 3u) << setuptest::Joined(told);
        const std::string lead = xqvUtils::kNoBrowserText;
        EXPECT_EQ(told[1], lead + "\n\n" + dir + "/help/index.html");
        EXPECT_EQ(told[2].rfind(lead + "\n\nhttp", 0), 0u) << told[2];
        EXPECT_NE(told[2].find("&oc=11&"), std::string::npos) << told[2];
        InetDownloads::SetConnectionTest([] { return false; });
        platform::shell::SetUrlLauncher("");
    }

    // Kept running: nothing is installed over it, and setup says so.
    runQuillon();
    fs::remove(dir + "/quillon");
    TFarlakeSetupForm form(manifest, setuptest::WizardSettings(setup));
    setuptest::TBoxAnswerer answerer;
    install(QMessageBox::No, form, answerer);
    EXPECT_EQ(answerer.Texts(),
              (std::vector<std::string>{question, Installation::kRunSetupAgainText}));
    EXPECT_EQ(form.lblStatus->text().toStdString(), Installation::kStatusNotInstalled);
    EXPECT_EQ(form.lblProgressNote->text().toStdString(), kProgressNotInstalledNote);
    EXPECT_FALSE(fs::exists(dir + "/quillon"));
    EXPECT_FALSE(testsupport::ProcessEnded(running));
    form.btnCancel->click();
    EXPECT_EQ(form.ExitCode(), kExitNotInstalled);
}

}  // namespace
}  // namespace MainForm
