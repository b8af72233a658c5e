// Starts of the real program as a user's machine gives them: a data folder it
// may not write to, a shell without a login session's runtime folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/Quillon/Quillon.h"
#include "platform/bus/BusService.h"
#include "platform/bus/InstanceLock.h"
#include "platform/bus/WindowBus.h"
#include "platform/shell/Xdg.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "support/DBusDaemon.h"
#include "support/Dovecot.h"
#include "support/Processes.h"
#include "support/TestEnv.h"
#include "ui/xqvMainForm/support/QuillonProcess.h"

namespace {

using namespace std::chrono_literals;
using quillontest::TProcessOptions;
using quillontest::TQuillonProcess;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool WaitForMainWindow(TQuillonProcess& program) {
    for (int i = 0; i < 3000 && program.Running(); ++i) {
        if (platform::bus::FindWindow(Quillon::kMainFormClass)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class ProgramStartTest : public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    void SetUp() override {
        env.ImportReg(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n\"FLQNDSO\"=dword:"
            "00000001\n");
    }

    // The runtime folder every start without XDG_RUNTIME_DIR falls back to,
    // with the bus a session would have there (scripts/start.sh starts one
    // like it), and the options of a start that has neither in its environment.
    std::string FallbackRuntime() {
        std::string runtime = env.Path("home/.local/state/Farlake/runtime");
        std::filesystem::create_directories(runtime);
        EXPECT_EQ(0, chmod(runtime.c_str(), 0700));
        return runtime;
    }
    static TProcessOptions WithoutRuntimeOrBus() {
        TProcessOptions options;
        options.Env = {{"XDG_RUNTIME_DIR", std::nullopt},
                       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
        return options;
    }
};

TEST_F(ProgramStartTest, DataFolderAndHiveItCannotWriteToAreNamedInOneNotice) {
    if (!quillontest::CanObeyFileModes()) GTEST_SKIP() << "root here cannot give up its override";
    testsupport::DBusDaemon bus(env.Root());
    ASSERT_TRUE(bus.Running()) << bus.Error();
    const std::string data = env.Path("home/.local/share/Farlake/Quillon/FLQNDF");
    std::filesystem::create_directories(data);
    ASSERT_EQ(0, chmod(data.c_str(), 0555));
    // An enabled account: starting it saves its record, which a read-only
    // hive refuses.
    const int localPort = testsupport::FreeTcpPort();
    env.ImportReg(quillontest::OneAccountReg(testsupport::FreeTcpPort(), localPort));
    const std::string hive = env.Path("registry/HKEY_CURRENT_USER.db");
    ASSERT_EQ(0, chmod(hive.c_str(), 0444));

    TProcessOptions options;
    options.OutputFile = env.Path("quillon.out");
    options.ObeyFileModes = true;
    TQuillonProcess program(options);
    ASSERT_TRUE(program.Started());
    const std::string notice = "Quillon cannot use these files or folders as it should:";
    ASSERT_TRUE(program.WaitForOutput(notice, 30s)) << program.Output();
    ASSERT_TRUE(WaitForMainWindow(program)) << program.Output();
    // The account was read from the hive and is protected all the same.
    EXPECT_TRUE(testsupport::WaitForTcpPort(localPort, 10s, program.Pid()));
    program.Signal(SIGTERM);
    EXPECT_EQ(std::optional<int>(0), program.WaitForExit(30s)) << program.Output();

    const std::string out = program.Output();
    EXPECT_EQ(1u, Count(out, "Quillon cannot use")) << out;
    const size_t at = out.find(notice);
    ASSERT_NE(std::string::npos, at) << out;
    const std::string shown = out.substr(at);
    EXPECT_NE(std::string::npos, shown.find(data + ": cannot be written to (Permission denied)"))
        << out;
    EXPECT_NE(std::string::npos, shown.find(hive + ": read-only")) << out;
    EXPECT_EQ(std::string::npos, out.find("could not be switched")) << out;
    chmod(data.c_str(), 0755);
}

TEST_F(ProgramStartTest, WithoutARuntimeFolderEveryStartFindsTheSameLockAndBus) {
    const std::string login = "/run/user/" + std::to_string(geteuid());
    if (platform::shell::PrivateFolderProblem(login).empty())
        GTEST_SKIP() << login << " is this user's: the starts would share it, not our own folder";
    const std::string runtime = FallbackRuntime();
    testsupport::DBusDaemon bus(env.Root(), {}, runtime + "/bus");
    ASSERT_TRUE(bus.Running()) << bus.Error();

    TProcessOptions options = WithoutRuntimeOrBus();
    options.OutputFile = env.Path("first.out");
    TQuillonProcess first(options);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForMainWindow(first)) << first.Output();

    // A plain second start ends at once instead of running beside the first.
    options.OutputFile = env.Path("second.out");
    TQuillonProcess second(options);
    EXPECT_EQ(std::optional<int>(0), second.WaitForExit(30s)) << second.Output();
    EXPECT_EQ("", second.Output());
    EXPECT_TRUE(first.Running()) << first.Output();
    struct stat st {};
    ASSERT_EQ(0, lstat((runtime + "/Farlake").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    first.Signal(SIGTERM);
    EXPECT_EQ(std::optional<int>(0), first.WaitForExit(30s)) << first.Output();
}

// A shell without a session bus (no login session): the program brings its
// own at the runtime folder, where a second start, setup and unquill1 look,
// for as long as it runs, and not one moment longer, however it ends.
TEST_F(ProgramStartTest, WithoutASessionBusTheProgramBringsOneThatOtherStartsReach) {
    env.Unset("DBUS_SESSION_BUS_ADDRESS");  // this test asks where the program's starts look
    ASSERT_FALSE(platform::bus::SessionBusReachable());
    TProcessOptions options;
    options.Env = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    options.OutputFile = env.Path("first.out");
    TQuillonProcess first(options);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForMainWindow(first)) << first.Output();
    // Its automation server, which the plug-ins call, follows the window.
    EXPECT_TRUE(testsupport::WaitFor([] {
        return platform::bus::NameHasOwner(Quillon_TLB::kBusName);
    })) << first.Output();
    EXPECT_EQ(std::string::npos, first.Output().find("session bus")) << first.Output();

    // A second start reaches it and ends.
    options.OutputFile = env.Path("second.out");
    TQuillonProcess second(options);
    EXPECT_EQ(std::optional<int>(0), second.WaitForExit(30s)) << second.Output();
    EXPECT_EQ("", second.Output());
    // One that looks on another bus cannot, and says so.
    options.Env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + env.Path("no-bus");
    options.OutputFile = env.Path("elsewhere.out");
    TQuillonProcess elsewhere(options);
    EXPECT_EQ(std::optional<int>(1), elsewhere.WaitForExit(30s)) << elsewhere.Output();
    EXPECT_NE(std::string::npos,
              elsewhere.Output().find(
                  "quillon: quillon already runs, but this start cannot reach its window (no "
                  "session bus at unix:path=" +
                  env.Path("no-bus")))
        << elsewhere.Output();
    EXPECT_TRUE(first.Running()) << first.Output();

    // Its bus goes with it, stopped or killed.
    first.Signal(SIGTERM);
    EXPECT_EQ(std::optional<int>(0), first.WaitForExit(30s)) << first.Output();
    EXPECT_FALSE(platform::bus::SessionBusReachable());
    options.Env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    options.OutputFile = env.Path("killed.out");
    TQuillonProcess killed(options);
    ASSERT_TRUE(WaitForMainWindow(killed)) << killed.Output();
    killed.Signal(SIGKILL);
    EXPECT_EQ(std::nullopt, killed.WaitForExit(30s));
    EXPECT_TRUE(testsupport::WaitFor([] { return !platform::bus::SessionBusReachable(); }));
}

// A server that cannot be reached is told on standard error once, with no
// display as with one: the line of the program log, not a second time for a
// box no one sees.
TEST_F(ProgramStartTest, AServerThatCannotBeReachedIsToldOnce) {
    testsupport::DBusDaemon bus(env.Root());
    ASSERT_TRUE(bus.Running()) << bus.Error();
    const int localPort = testsupport::FreeTcpPort();
    env.ImportReg(quillontest::OneAccountReg(testsupport::FreeTcpPort(), localPort));
    TProcessOptions options;
    options.OutputFile = env.Path("quillon.out");
    TQuillonProcess program(options);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitForMainWindow(program)) << program.Output();
    quillontest::TPop3Client client(localPort);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.ReadLine().rfind("-ERR", 0), 0u) << program.Output();
    ASSERT_TRUE(program.WaitForOutput("Quillon cannot fetch mail", 30s)) << program.Output();
    // The notice's box was posted with it: handled before the stop.
    program.Signal(SIGTERM);
    EXPECT_EQ(std::optional<int>(0), program.WaitForExit(30s)) << program.Output();
    EXPECT_EQ(1u, Count(program.Output(), "Quillon cannot fetch mail")) << program.Output();
}

// Root gets no resident scorer: the start says so, once, on standard error.
TEST_F(ProgramStartTest, AsRootTheStartSaysThatScoringIsSlow) {
    if (geteuid() != 0) GTEST_SKIP() << "only a start as root goes without the resident scorer";
    testsupport::DBusDaemon bus(env.Root(), {}, FallbackRuntime() + "/bus");
    ASSERT_TRUE(bus.Running()) << bus.Error();
    TProcessOptions options = WithoutRuntimeOrBus();
    options.OutputFile = env.Path("root.out");
    TQuillonProcess program(options);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitForMainWindow(program)) << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(std::optional<int>(0), program.WaitForExit(30s)) << program.Output();
    EXPECT_EQ(1u, Count(program.Output(),
                        "quillon: running as root: the resident scorer is not "
                        "started"))
        << program.Output();
}

}  // namespace
