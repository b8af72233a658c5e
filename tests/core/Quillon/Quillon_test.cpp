#include "core/Quillon/Quillon.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvAccounts/xqvAccounts.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvPrompt/Prompt.h"
#include "core/xqvXMLStorage/AddressList.h"
#include "core/xqvXMLStorage/Journal.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/bus/BusService.h"
#include "platform/bus/InstanceLock.h"
#include "platform/bus/OwnSessionBus.h"
#include "platform/bus/ServiceFile.h"
#include "platform/bus/WindowBus.h"
#include "platform/files/StorageProblem.h"
#include "platform/files/TempFiles.h"
#include "platform/log/ProgramLog.h"
#include "platform/messages/EventLoop.h"
#include "platform/registry/TRegistry.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/xqvUtils/xqvUtils.h"
#include "support/DBusDaemon.h"
#include "support/Dovecot.h"
#include "support/EventPump.h"
#include "support/Processes.h"
#include "support/RulesFolder.h"
#include "support/TestEnv.h"

namespace Quillon {
namespace {

using testsupport::TakenPort;

// The user-interface half with a hand-driven clock: records what start-up asks
// of it and what already existed at that moment.
class RecordingHost : public IProgramHost {
  public:
    explicit RecordingHost(int64_t& clock) : clock_(clock) {}

    void InitApplication() override { Log("init"); }
    void CreateSplash() override { Log("splash"); }
    void ProcessMessages(std::chrono::milliseconds maxWait) override {
        ++processed;
        clock_ += std::min<int64_t>(maxWait.count(), step);
    }
    void FreeSplash() override {
        Log("free splash");
        freedAt = clock_;
    }
    void CreateMainWindow(TProgram& p) override {
        Log("main window");
        program = &p;
        clock_ += mainWindowTakes;
    }
    bool NewAccountsProtected() const override { return newAccounts; }
    void BringToFront() override { Log("front"); }
    bool StartMinimised() override {
        Log("tray");
        return trayAvailable;
    }
    int RunMessageLoop() override {
        Log("loop");
        if (inLoop) inLoop();
        return 0;
    }
    void ShowError(const std::string& text) override { errors.push_back(text); }

    void Log(const std::string& what) {
        std::string state = what;
        if (xqvOptions::TOptions::Instance()) state += " +options";
        if (xqvAccountList::TAccountList::Instance()) state += " +accounts";
        log.push_back(state);
    }

    std::vector<std::string> log;
    std::vector<std::string> errors;
    int processed = 0;
    int64_t step = 700;
    int64_t mainWindowTakes = 0;
    int64_t freedAt = -1;
    bool newAccounts = false;
    bool trayAvailable = true;
    TProgram* program = nullptr;
    std::function<void()> inLoop;

  private:
    int64_t& clock_;
};

class StartupTest : public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    int64_t clock = 100000;
    RecordingHost host{clock};
    TProgram program;

    TStartupSettings Settings() {
        TStartupSettings s;
        s.ProgramFile = env.Path("prog/quillon");
        s.Ticks = [this] { return clock; };
        return s;
    }
    int Run(const std::vector<std::string>& args = {}) {
        return ProgramMain(args, host, program, Settings());
    }
    void DisableSplash() {
        env.ImportReg(
            "Windows Registry Editor Version "
            "5.00\n\n[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n"
            "\"FLQNDSO\"=dword:00000001\n");
    }
};

TEST(CommandLine, Switches) {
    using S = TRegistrationSwitch;
    struct Case {
        std::vector<std::string> args;
        S registration;
        bool shortcut;
    };
    const Case cases[] = {
        {{}, S::None, false},
        {{"-tray"}, S::None, false},
        {{"/regserver"}, S::RegServer, false},
        {{"-REGSERVER"}, S::RegServer, false},
        {{"/UnRegServer"}, S::UnregServer, false},
        {{"-Embedding"}, S::Embedding, false},
        {{"/automation"}, S::Automation, false},
        {{"regserver"}, S::None, false},
        {{"/regserverx"}, S::None, false},
        {{"/shortcut"}, S::None, true},
        {{"/SHORTCUT"}, S::None, false},
        {{"x/shortcuty"}, S::None, true},
        {{"-tray", "/shortcut"}, S::None, true},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (auto& a : c.args) shown += a + " ";
        EXPECT_EQ(FindRegistrationSwitch(c.args), c.registration) << shown;
        EXPECT_EQ(HasShortcutSwitch(c.args), c.shortcut) << shown;
    }
}

TEST_F(StartupTest, StepsRunInOrderAndTheSplashStaysItsTimeSinceStart) {
    const int64_t start = clock;
    EXPECT_EQ(Run({"-tray"}), 0);
    const std::vector<std::string> expected = {
        "init",
        "splash +options",
        "main window +options +accounts",
        "tray +options +accounts",
        "free splash +options +accounts",
        "loop +options +accounts",
    };
    EXPECT_EQ(host.log, expected);
    EXPECT_GE(host.freedAt - start, 3000);
    EXPECT_LT(host.freedAt - start, 3000 + host.step);
    EXPECT_TRUE(host.errors.empty());
    // Shut down on the way out.
    EXPECT_EQ(xqvOptions::TOptions::Instance(), nullptr);
    EXPECT_EQ(xqvAccountList::TAccountList::Instance(), nullptr);
    EXPECT_FALSE(program.Lock().Held());
}

TEST_F(StartupTest, SlowStartFreesTheSplashAtOnce) {
    host.mainWindowTakes = 5000;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(host.processed, 1);  // only the paint after the splash appeared
    EXPECT_NE(std::find(host.log.begin(), host.log.end(), "free splash +options +accounts"),
              host.log.end());
}

TEST_F(StartupTest, ClockGoingBackwardsEndsTheWaitAtOnce) {
    host.mainWindowTakes = -10000;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(host.processed, 1);
}

TEST_F(StartupTest, NoSplashWhenSwitchedOff) {
    DisableSplash();
    EXPECT_EQ(Run(), 0);
    const std::vector<std::string> expected = {"init", "main window +options +accounts",
                                               "tray +options +accounts",
                                               "loop +options +accounts"};
    EXPECT_EQ(host.log, expected);
    EXPECT_EQ(host.processed, 0);
}

TEST_F(StartupTest, FrontOnShortcutOrNewAccounts) {
    DisableSplash();
    struct Case {
        std::vector<std::string> args;
        bool newAccounts;
        const char* expected;
    };
    const Case cases[] = {
        {{"/shortcut"}, false, "front +options +accounts"},
        {{"--x/shortcut--"}, false, "front +options +accounts"},
        {{"/SHORTCUT"}, false, "tray +options +accounts"},
        {{}, true, "front +options +accounts"},
        {{"-tray"}, false, "tray +options +accounts"},
    };
    for (const Case& c : cases) {
        RecordingHost h{clock};
        h.newAccounts = c.newAccounts;
        TProgram p;
        EXPECT_EQ(ProgramMain(c.args, h, p, Settings()), 0);
        ASSERT_EQ(h.log.size(), 4u);
        EXPECT_EQ(h.log[2], c.expected);
    }
}

TEST_F(StartupTest, RegistrationSwitchesWriteOrRemoveTheServiceFileAndEnd) {
    const std::string file = platform::bus::ServiceFilePath(Quillon_TLB::kBusName);
    const std::string registered = "[D-BUS Service]\nName=org.farlake.Quillon\nExec='" +
                                   env.Path("prog/quillon") + "' '/automation'\n";
    struct Case {
        const char* arg;
        bool registeredAfter;
    };
    const Case cases[] = {{"/regserver", true},
                          {"-UNREGSERVER", false},
                          {"-RegServer", true},
                          {"/unregserver", false},
                          {"/unregserver", false}};
    for (const Case& c : cases) {
        RecordingHost h{clock};
        TProgram p;
        EXPECT_EQ(ProgramMain({c.arg}, h, p, Settings()), 0) << c.arg;
        EXPECT_EQ(h.log, std::vector<std::string>{"init"}) << c.arg;
        EXPECT_TRUE(h.errors.empty()) << c.arg;
        EXPECT_FALSE(p.Lock().Held());
        if (c.registeredAfter)
            EXPECT_EQ(testsupport::ReadFile(file), registered) << c.arg;
        else
            EXPECT_FALSE(std::filesystem::exists(file)) << c.arg;
    }
    // Any other start puts the registration back on its own.
    DisableSplash();
    EXPECT_EQ(Run({"-tray"}), 0);
    EXPECT_EQ(testsupport::ReadFile(file), registered);
}

TEST_F(StartupTest, RegistrationFailsLoudlyOnlyWhenAskedFor) {
    // The services folder cannot be made below a file.
    testsupport::WriteFile(env.Path("home/.local/share/dbus-1"), "not a folder");
    EXPECT_EQ(Run({"/regserver"}), 1);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].rfind("ERR: Cannot register the automation server: ", 0), 0u)
        << host.errors[0];
    EXPECT_FALSE(program.Lock().Held());

    DisableSplash();
    RecordingHost h{clock};
    TProgram p;
    EXPECT_EQ(ProgramMain({}, h, p, Settings()), 0);
    EXPECT_TRUE(h.errors.empty());
    EXPECT_EQ(h.log.back(), "loop +options +accounts");
}

TEST_F(StartupTest, LockThatCannotBeTakenEndsWithTheReason) {
    env.Set("XDG_RUNTIME_DIR", env.Path("gone/run"));
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(host.log.empty());
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].rfind("ERR: ", 0), 0u) << host.errors[0];
    EXPECT_NE(host.errors[0].find(env.Path("gone/run")), std::string::npos) << host.errors[0];
    EXPECT_NE(host.errors[0].find("No such file or directory"), std::string::npos)
        << host.errors[0];
}

TEST_F(StartupTest, FailingStepShowsErrAndGivesTheLockUp) {
    // The data folder cannot be made below a file: the message names that
    // file's place and the reason, not only the folder that was wanted.
    testsupport::WriteFile(env.Path("home/.local/share"), "not a folder");
    EXPECT_EQ(Run(), 1);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].rfind("ERR: Unable to create directory " +
                                       env.Path("home/.local/share") + " for the data folder ",
                                   0),
              0u)
        << host.errors[0];
    EXPECT_NE(host.errors[0].find(": Not a directory"), std::string::npos) << host.errors[0];
    EXPECT_EQ(host.log, std::vector<std::string>{"init"});
    EXPECT_FALSE(program.Lock().Held());
    platform::bus::TInstanceLock again(kSingleInstanceMutexName);
    EXPECT_EQ(again.Acquire(), platform::bus::TLockResult::Acquired);
}

TEST_F(StartupTest, SecondStartWakesTheRunningInstanceAndEnds) {
    testsupport::DBusDaemon bus(env.Root());
    ASSERT_TRUE(bus.Running()) << bus.Error();
    platform::bus::TInstanceLock first(kSingleInstanceMutexName);
    ASSERT_EQ(first.Acquire(), platform::bus::TLockResult::Acquired);

    // The running instance: its main window on its own main thread.
    std::promise<uint32_t> received;
    std::promise<void> ready;
    platform::messages::EventLoop* running = nullptr;
    std::thread owner([&] {
        platform::messages::EventLoop loop;
        running = &loop;
        platform::bus::TBusWindow window(kMainFormClass, loop, [&](uint32_t msg, int32_t, int32_t) {
            received.set_value(msg);
            return 0;
        });
        EXPECT_TRUE(window.Open());
        ready.set_value();
        loop.run();
    });
    ready.get_future().wait();

    EXPECT_EQ(Run({"/regserver"}), 0);
    EXPECT_TRUE(host.log.empty());  // nothing past the lock ran, not even registration
    EXPECT_FALSE(std::filesystem::exists(platform::bus::ServiceFilePath(Quillon_TLB::kBusName)));
    auto got = received.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(got.get(), platform::bus::RegisterWindowMessage(kActivateMessageName));
    EXPECT_EQ(xqvOptions::TOptions::Instance(), nullptr);
    running->quit();
    owner.join();
}

// The running instance holds the lock, but this start cannot reach its
// window: on a bus without it (started with another bus, or still starting
// past the wait), or with no bus at all.
TEST_F(StartupTest, SecondStartThatCannotReachTheRunningOneSaysSoAndFails) {
    struct TCase {
        const char* Name;
        bool Bus;
        const char* Why;
    } cases[] = {
        {"a bus without its window", true, "its window is not on this session bus"},
        {"no bus", false, "no session bus at "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::optional<testsupport::DBusDaemon> bus;
        if (c.Bus) {
            bus.emplace(env.Root());
            ASSERT_TRUE(bus->Running()) << bus->Error();
        } else {
            env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.Path("no-bus"));
        }
        platform::bus::TInstanceLock first(kSingleInstanceMutexName);
        ASSERT_EQ(first.Acquire(), platform::bus::TLockResult::Acquired);
        std::vector<std::string> told;
        platform::log::SetLogSink(
            [&](const platform::log::TLogLine& line) { told.push_back(line.What); });
        TStartupSettings settings = Settings();
        settings.ActivateTimeout = std::chrono::milliseconds(300);
        const int code = ProgramMain({}, host, program, settings);
        platform::log::SetLogSink({});
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(host.log.empty());
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(
            told[0].rfind("quillon already runs, but this start cannot reach its window (", 0), 0u)
            << told[0];
        EXPECT_NE(told[0].find(c.Why), std::string::npos) << told[0];
    }
}

// Without a session bus the start brings its own, in the runtime folder, for
// as long as the program object lives; the registration switches need none.
TEST_F(StartupTest, WithoutASessionBusTheStartBringsItsOwn) {
    DisableSplash();
    env.Unset("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(platform::bus::SessionBusReachable());
    TStartupSettings settings = Settings();
    settings.BusDaemon = "/usr/bin/dbus-daemon";
    bool reachable = false;
    std::string why;
    host.inLoop = [&] {
        reachable = platform::bus::SessionBusReachable(&why);
        host.program->Shutdown();
    };
    EXPECT_EQ(ProgramMain({}, host, program, settings), 0);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(reachable) << why;
    // Still there after the stop: the host's windows leave it first.
    EXPECT_TRUE(platform::bus::SessionBusReachable());
    ASSERT_NE(program.bus_, nullptr);
    program.bus_.reset();
    EXPECT_FALSE(platform::bus::SessionBusReachable());

    for (const char* registration : {"/regserver", "/unregserver"}) {
        SCOPED_TRACE(registration);
        EXPECT_EQ(ProgramMain({registration}, host, program, settings), 0);
        EXPECT_EQ(program.bus_, nullptr);
        EXPECT_FALSE(platform::bus::SessionBusReachable());
    }
}

bool Connects(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

TEST_F(StartupTest, EnabledAccountListensWhileRunningAndIsStoppedAndSavedAtShutdown) {
    DisableSplash();
    const std::string key =
        "\\Software\\Farlake\\Quillon\\FLQNAS\\POP3\\1D5B0A2C-0B3E-4C1F-9A00-000000000001";
    env.ImportReg("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" + key +
                  "]\n"
                  "\"FLQNUIS\"=\"0A1B2C3D-0000-4000-8000-00000000A001\"\n"
                  "\"FLQNANS\"=\"Work\"\n"
                  "\"FLQNEMAS\"=\"alice@example.org\"\n"
                  "\"FLQNPPPS\"=\"pop.example.org\"\n"
                  "\"FLQNPPPP\"=dword:0000006e\n"
                  "\"FLQNAAB\"=dword:00000001\n");
    int port = 0;
    host.inLoop = [&] {
        auto* list = xqvAccountList::TAccountList::Instance();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->Count(), 1);
        auto* account = dynamic_cast<xqvAccounts::TPOP3Account*>(list->GetAccount(0));
        ASSERT_NE(account, nullptr);
        EXPECT_TRUE(account->GetFiltering());
        port = account->LocalPort;
        EXPECT_TRUE(Connects(port));
        // The main window's close handler.
        host.program->Shutdown();
        EXPECT_EQ(xqvAccountList::TAccountList::Instance(), nullptr);
        EXPECT_EQ(xqvOptions::TOptions::Instance(), nullptr);
        EXPECT_FALSE(host.program->Lock().Held());
    };
    EXPECT_EQ(Run(), 0);
    ASSERT_GT(port, 0);
    EXPECT_FALSE(Connects(port));
    platform::registry::TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(key));
    EXPECT_EQ(reg.ReadInteger("FLQNPPPPP"), port);
}

std::string AccountReg(const std::string& guid, const std::string& name, bool on, int localPort,
                       const std::string& server = "pop.example.org", int serverPort = 110) {
    char port[16], remote[16];
    std::snprintf(port, sizeof port, "%08x", localPort);
    std::snprintf(remote, sizeof remote, "%08x", serverPort);
    return "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS\\POP3\\" + guid +
           "]\n\"FLQNANS\"=\"" + name + "\"\n\"FLQNPPPS\"=\"" + server +
           "\"\n\"FLQNPPPP\"=dword:" + remote +
           "\n"
           "\"FLQNPPPPP\"=dword:" +
           port + "\n\"FLQNAAB\"=dword:0000000" + (on ? "1" : "0") + "\n\n";
}

// The start's lines: each account's listener, running or not, and where;
// from the tray, or minimised where there is none, how to open the window.
TEST_F(StartupTest, StartLinesSayWhichListenerRunsWhereAndHowToOpenTheWindow) {
    DisableSplash();
    // "Busy" wants a port that is taken, and the only port it could move to is
    // that one: its listener cannot start.
    TakenPort taken;
    ASSERT_GT(taken.Port(), 0);
    const auto environment = xqvAccounts::ListenerEnvironment();
    xqvAccounts::ListenerEnvironment().PortRanges = {{taken.Port(), taken.Port()}};
    const int workPort = testsupport::FreeTcpPort();
    env.ImportReg("Windows Registry Editor Version 5.00\n\n" +
                  AccountReg("1D5B0A2C-0B3E-4C1F-9A00-000000000001", "Work", true, workPort) +
                  AccountReg("1D5B0A2C-0B3E-4C1F-9A00-000000000002", "Home", false, 0) +
                  AccountReg("1D5B0A2C-0B3E-4C1F-9A00-000000000003", "Busy", true, taken.Port()));
    std::vector<std::string> tray, front, minimised;
    host.inLoop = [&] {
        auto* list = xqvAccountList::TAccountList::Instance();
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(Connects(workPort));
        tray = StartLines(*list, TWindowPlace::Tray);
        front = StartLines(*list, TWindowPlace::Front);
        minimised = StartLines(*list, TWindowPlace::Minimised);
        host.program->Shutdown();
    };
    EXPECT_EQ(Run(), 0);
    xqvAccounts::ListenerEnvironment() = environment;

    auto line = [&](const std::string& name) {
        for (const std::string& l : tray)
            if (l.find("\"" + name + "\"") != std::string::npos) return l;
        return std::string();
    };
    EXPECT_NE(line("Work").find("listens on 127.0.0.1:" + std::to_string(workPort)),
              std::string::npos)
        << line("Work");
    EXPECT_NE(line("Home").find("switched off"), std::string::npos) << line("Home");
    EXPECT_NE(line("Busy").find("did not start"), std::string::npos) << line("Busy");
    EXPECT_EQ(line("Busy").find("listens"), std::string::npos) << line("Busy");
    ASSERT_EQ(tray.size(), 4u);
    EXPECT_NE(tray.back().find("double-click its icon, or start quillon again"), std::string::npos)
        << tray.back();
    // Brought to the front, the window is open already.
    EXPECT_EQ(front, std::vector<std::string>(tray.begin(), tray.end() - 1));
    // Without a tray there is no icon to double-click.
    ASSERT_EQ(minimised.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(minimised.begin(), minimised.end() - 1), front);
    EXPECT_NE(minimised.back().find("no system tray: start quillon again to open it"),
              std::string::npos)
        << minimised.back();
    EXPECT_EQ(minimised.back().find("double-click"), std::string::npos) << minimised.back();
}

// Reading the stores may take seconds: by the time each is read, the
// enabled accounts already take connections.
int storesRead = 0;
int storesReadWhileListening = 0;

void CountStoresRead(std::string_view step) {
    if (step != "table-read") return;
    ++storesRead;
    auto* list = xqvAccountList::TAccountList::Instance();
    auto* account = list ? dynamic_cast<xqvAccounts::TPOP3Account*>(list->GetAccount(0)) : nullptr;
    if (account != nullptr && Connects(account->LocalPort)) ++storesReadWhileListening;
}

TEST_F(StartupTest, TheListenersAcceptBeforeTheStoresAreRead) {
    DisableSplash();
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER"
        "\\Software\\Farlake\\Quillon\\FLQNAS\\POP3\\1D5B0A2C-0B3E-4C1F-9A00-000000000002]\n"
        "\"FLQNANS\"=\"Home\"\n"
        "\"FLQNPPPS\"=\"pop.example.org\"\n"
        "\"FLQNPPPP\"=dword:0000006e\n"
        "\"FLQNAAB\"=dword:00000001\n");
    storesRead = 0;
    storesReadWhileListening = 0;
    xqvXMLStorage::detail::SetStepHook(&CountStoresRead);
    // What the main window and the sessions' calls reach is read before
    // the main loop runs.
    int readBeforeLoop = -1;
    host.inLoop = [&] { readBeforeLoop = storesRead; };
    EXPECT_EQ(Run(), 0);
    xqvXMLStorage::detail::SetStepHook(nullptr);
    EXPECT_EQ(readBeforeLoop, 4);  // the two folders and the two lists
    EXPECT_EQ(storesRead, 4);
    EXPECT_EQ(storesReadWhileListening, storesRead);
    EXPECT_TRUE(host.errors.empty());
}

// The user interface's message box as the core sees it: modal, its own loop
// serving the main thread's tasks until the user answers.
class WaitingPrompt : public xqvPrompt::IPrompt {
  public:
    explicit WaitingPrompt(std::function<void(const std::string&)> whileUp)
        : whileUp_(std::move(whileUp)) {
        xqvPrompt::SetPrompt(this);
    }
    ~WaitingPrompt() override { xqvPrompt::SetPrompt(nullptr); }
    WaitingPrompt(const WaitingPrompt&) = delete;
    WaitingPrompt& operator=(const WaitingPrompt&) = delete;
    xqvPrompt::TPromptResult MessageBox(const std::string&, const std::string& text,
                                        xqvPrompt::TPromptKind,
                                        xqvPrompt::TPromptButtons) override {
        shown.push_back(text);
        whileUp_(text);
        return xqvPrompt::TPromptResult::OK;
    }
    std::vector<std::string> shown;

  private:
    std::function<void(const std::string&)> whileUp_;
};

// A box that comes up at start-up (another program holds an account's port)
// may wait for the user for hours, its loop serving the sessions meanwhile:
// a spam and a black-listed sender's plain message fetched through another
// account in that time are replaced and quarantined as at any other time.
TEST_F(StartupTest, MailFetchedWhileAStartUpBoxIsUpIsFiltered) {
    DisableSplash();
    platform::files::ResetStorageProblems();
    testsupport::MakeProgramFolder(env.Path("prog") + "/",
                                   std::string(QUILLON_BINARY_DIR) + "/stage/");
    const std::string gtube =
        "From: Seller <seller@example.com>\r\nTo: alice@example.org\r\n"
        "Subject: Test spam mail (GTUBE)\r\n\r\n"
        "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\r\n";
    const std::string blocked =
        "From: Blocked <blocked@example.net>\r\nTo: alice@example.org\r\n"
        "Subject: again\r\n\r\nYou cannot stop me.\r\n";
    testsupport::Dovecot dovecot(env.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    ASSERT_FALSE(dovecot.AddMessage(gtube).empty());
    ASSERT_FALSE(dovecot.AddMessage(blocked).empty());
    {
        xqvXMLStorage::TXMLList black(xqvXMLStorage::TXMLList::kBlackList,
                                      xqvUtils::GetDataFolder());
        ASSERT_TRUE(black.AddAddress("blocked@example.net"));
    }
    TakenPort taken;
    ASSERT_GT(taken.Port(), 0);
    const int workPort = testsupport::FreeTcpPort();
    env.ImportReg("Windows Registry Editor Version 5.00\n\n" +
                  AccountReg("1D5B0A2C-0B3E-4C1F-9A00-000000000001", "Moved", true, taken.Port()) +
                  AccountReg("1D5B0A2C-0B3E-4C1F-9A00-000000000002", "Work", true, workPort,
                             "127.0.0.1", dovecot.Port()));
    // The program's main thread.
    platform::messages::EventLoop loop;
    platform::messages::SetMainDispatcher(&loop);
    const std::string script = env.Path("fetch.py"), out = env.Path("fetch.out");
    testsupport::WriteFile(script,
                           "import poplib, sys\n"
                           "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
                           "p.user('" +
                               dovecot.User() +
                               "')\n"
                               "p.pass_('" +
                               dovecot.Password() +
                               "')\n"
                               "for n in (1, 2):\n"
                               "    print(b'\\r\\n'.join(p.retr(n)[1]).decode())\n"
                               "    print('=====')\n"
                               "p.quit()\n");
    std::vector<xqvXMLStorage::TFolderRow> quarantinedWhileUp;
    WaitingPrompt prompt([&](const std::string&) {
        const int rc = testsupport::WhilePumping(loop, [&] {
            return testsupport::RunProgram({"/usr/bin/python3", script, std::to_string(workPort)},
                                           out);
        });
        EXPECT_EQ(rc, 0) << testsupport::ReadFile(out);
        if (auto* options = xqvOptions::TOptions::Instance())
            quarantinedWhileUp = options->Stores().GetQuarantine().GetRows();
    });
    EXPECT_EQ(Run(), 0);
    platform::messages::SetMainDispatcher(nullptr);

    // One box, the moved port's, and nothing about storage.
    EXPECT_TRUE(platform::files::StorageProblems().empty());
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_NE(prompt.shown[0].find("Moved"), std::string::npos) << prompt.shown[0];
    const std::string fetched = testsupport::ReadFile(out);
    EXPECT_EQ(fetched.find("GTUBE-STANDARD"), std::string::npos) << fetched;
    EXPECT_EQ(fetched.find("You cannot stop me."), std::string::npos) << fetched;
    size_t replacements = 0;
    for (size_t at = 0; (at = fetched.find("Subject: This is a Spam replacement message", at)) !=
                        std::string::npos;
         ++at)
        ++replacements;
    EXPECT_EQ(replacements, 2u) << fetched;
    std::vector<std::string> reasons;
    for (const auto& row : quarantinedWhileUp) reasons.push_back(row.Subject + ": " + row.Reason);
    EXPECT_EQ(reasons, (std::vector<std::string>{"Test spam mail (GTUBE): SPAM threshold reached",
                                                 "again: Blacklisted sender"}));
}

// A killed run's temporary folder (messages in the clear) goes at the next
// start; the folder of a process that runs stays.
TEST_F(StartupTest, AStartRemovesTheTemporaryFoldersOfRunsThatAreOver) {
    const char* base = std::getenv("TMPDIR");
    ASSERT_NE(base, nullptr);
    const std::string stale = std::string(base) + "/quillon-Zq81Kd";
    testsupport::WriteFile(stale + "/rppA1.tmp", "a fetched message");
    const std::string own = platform::files::MakeTempFile("own");
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(Run({"-tray"}), 0);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(own));
    std::filesystem::remove(own);
}

}  // namespace
}  // namespace Quillon
