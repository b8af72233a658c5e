#include "platform/bus/WindowBus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/bus/BusService.h"
#include "platform/bus/InstanceLock.h"
#include "platform/messages/EventLoop.h"
#include "platform/shell/Xdg.h"
#include "support/DBusDaemon.h"
#include "support/EventPump.h"
#include "support/TestEnv.h"

using namespace platform::bus;
using platform::messages::EventLoop;

namespace {

// Runs the loop until the future is ready (a hung call fails the test instead
// of hanging it).
template <class T>
T RunUntil(EventLoop& loop, std::future<T>& f) {
    return testsupport::PumpUntilReady(loop, f);
}

}  // namespace

TEST(RegisterWindowMessage, SameNumberForSameNameAnyCase) {
    const char* name = "{6F2C64A1-33B5-4C1E-9E7A-2D0B8C7F4E10}";
    uint32_t id = RegisterWindowMessage(name);
    EXPECT_GE(id, 0xC000u);
    EXPECT_LE(id, 0xFFFFu);
    EXPECT_EQ(id, RegisterWindowMessage("{6f2c64a1-33b5-4c1e-9e7a-2d0b8c7f4e10}"));
    EXPECT_NE(id, RegisterWindowMessage("{6F2C64A1-33B5-4C1E-9E7A-2D0B8C7F4E11}"));
    // The number is fixed for all time: the uninstaller relies on it.
    pid_t pid = fork();
    if (pid == 0) _exit(RegisterWindowMessage(name) == id ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(BusNameForClass, MakesValidNames) {
    EXPECT_EQ(BusNameForClass("TFarlakeQuillonMainForm"),
              "org.farlake.Window.TFarlakeQuillonMainForm");
    EXPECT_EQ(BusNameForClass("Outlook Express.Browser-Class"),
              "org.farlake.Window.Outlook_Express_Browser_Class");
    EXPECT_EQ(BusNameForClass("1st"), "org.farlake.Window._1st");
}

TEST(InstanceLock, SecondHolderSeesItRunningUntilReleased) {
    testsupport::TestEnv env;
    TInstanceLock first("{mutex}"), second("{mutex}"), other("{other}");
    EXPECT_EQ(first.Acquire(), TLockResult::Acquired);
    EXPECT_EQ(second.Acquire(), TLockResult::AlreadyRunning);
    EXPECT_EQ(other.Acquire(), TLockResult::Acquired);
    struct stat st {};
    ASSERT_EQ(stat(LockFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    first.Release();
    EXPECT_EQ(second.Acquire(), TLockResult::Acquired);
}

TEST(InstanceLock, KilledHolderLeavesNoLock) {
    testsupport::TestEnv env;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        TInstanceLock lock("{mutex}");
        char c = lock.Acquire() == TLockResult::Acquired ? '1' : '0';
        [[maybe_unused]] ssize_t n = write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, '1');
    TInstanceLock lock("{mutex}");
    EXPECT_EQ(lock.Acquire(), TLockResult::AlreadyRunning);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(lock.Acquire(), TLockResult::Acquired);
}

TEST(InstanceLock, FailsWithReasonWhenNoPrivateFolder) {
    struct Case {
        const char* what;
        std::function<void(testsupport::TestEnv&)> setup;
    };
    const Case cases[] = {
        {"folder open to others",
         [](testsupport::TestEnv& env) {
             std::filesystem::create_directory(env.Path("run/Farlake"));
             chmod(env.Path("run/Farlake").c_str(), 0755);
         }},
        {"folder is a link",
         [](testsupport::TestEnv& env) {
             std::filesystem::create_directory(env.Path("elsewhere"));
             chmod(env.Path("elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(env.Path("elsewhere"),
                                                       env.Path("run/Farlake"));
         }},
        {"runtime folder missing",
         [](testsupport::TestEnv& env) { env.Set("XDG_RUNTIME_DIR", env.Path("gone/run")); }},
    };
    for (const Case& c : cases) {
        testsupport::TestEnv env;
        c.setup(env);
        TInstanceLock lock("{mutex}");
        std::string reason;
        EXPECT_EQ(lock.Acquire(&reason), TLockResult::Failed) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
        EXPECT_FALSE(lock.Held()) << c.what;
    }
}

class WindowBusTest : public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    testsupport::DBusDaemon bus{env.Root()};
    EventLoop loop;

    void SetUp() override { ASSERT_TRUE(bus.Running()) << bus.Error(); }
};

TEST_F(WindowBusTest, MessageRunsOnOwnersMainThreadAndReturnsItsResult) {
    std::thread::id ranOn;
    TBusWindow window("TTestWindow", loop, [&](uint32_t msg, int32_t w, int32_t l) {
        ranOn = std::this_thread::get_id();
        return static_cast<int32_t>(msg) + w * l;
    });
    std::string error;
    ASSERT_TRUE(window.Open(&error)) << error;
    auto found = std::async(std::launch::async, [] { return FindWindow("TTestWindow"); });
    EXPECT_TRUE(RunUntil(loop, found));
    auto sent = std::async(std::launch::async,
                           [] { return SendWindowMessage("TTestWindow", 0xC123, 6, 7); });
    EXPECT_EQ(RunUntil(loop, sent), std::optional<int32_t>(0xC123 + 42));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(WindowBusTest, NameIsOwnedByOneWindowAndFreedWithIt) {
    auto window = std::make_unique<TBusWindow>("TTestWindow", loop,
                                               [](uint32_t, int32_t, int32_t) { return 1; });
    ASSERT_TRUE(window->Open());
    TBusWindow rival("TTestWindow", loop, [](uint32_t, int32_t, int32_t) { return 2; });
    std::string error;
    EXPECT_FALSE(rival.Open(&error));
    EXPECT_NE(error.find("owned"), std::string::npos) << error;
    window.reset();
    EXPECT_FALSE(FindWindow("TTestWindow"));
    EXPECT_FALSE(SendWindowMessage("TTestWindow", 1, 0, 0).has_value());
    EXPECT_FALSE(FindWindow("TNobodysWindow"));
}

TEST_F(WindowBusTest, FailingProcedureGivesNoResult) {
    TBusWindow window("TTestWindow", loop, [](uint32_t, int32_t, int32_t) -> int32_t {
        throw std::runtime_error("broken");
    });
    ASSERT_TRUE(window.Open());
    auto sent =
        std::async(std::launch::async, [] { return SendWindowMessage("TTestWindow", 1, 0, 0); });
    EXPECT_FALSE(RunUntil(loop, sent).has_value());
}

TEST_F(WindowBusTest, BusyOwnerTimesOutAndClosesWithoutHanging) {
    std::atomic<bool> ran{false};
    auto window =
        std::make_unique<TBusWindow>("TTestWindow", loop, [&](uint32_t, int32_t, int32_t) {
            ran = true;
            return 1;
        });
    ASSERT_TRUE(window->Open());
    // The main loop does not run: the sender gives up after its time-out.
    EXPECT_FALSE(
        SendWindowMessage("TTestWindow", 1, 0, 0, std::chrono::milliseconds(200)).has_value());
    // Its bus thread still waits for the main thread; closing releases it.
    window.reset();
    loop.processPendingTasks();
    EXPECT_FALSE(ran);
}

TEST(WindowBusNoBus, EverythingFailsQuietly) {
    testsupport::TestEnv env;
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.Path("no-such-socket"));
    EventLoop loop;
    EXPECT_FALSE(FindWindow("TTestWindow"));
    EXPECT_FALSE(SendWindowMessage("TTestWindow", 1, 0, 0).has_value());
    TBusWindow window("TTestWindow", loop, [](uint32_t, int32_t, int32_t) { return 0; });
    std::string error;
    EXPECT_FALSE(window.Open(&error));
    EXPECT_FALSE(error.empty());
}

// Started from su, sudo -i or a container: neither a bus address nor a
// runtime folder in the environment. The bus in the runtime folder that
// quillon falls back to is found all the same, and its absence is told.
TEST(WindowBusNoRuntimeFolder, TheFallbackFoldersBusIsFoundOrItsAbsenceTold) {
    const std::string login = "/run/user/" + std::to_string(geteuid());
    if (platform::shell::PrivateFolderProblem(login).empty())
        GTEST_SKIP() << login << " is this user's: the fallback would be the login's folder";
    testsupport::TestEnv env;
    const std::string runtime = env.Path("home/.local/state/Farlake/runtime");
    std::filesystem::create_directories(runtime);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    // Saved by the environment, put back when the test ends.
    env.Set("XDG_RUNTIME_DIR", "");
    env.Set("DBUS_SESSION_BUS_ADDRESS", "");
    auto withoutEither = [] {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    };
    withoutEither();

    std::string why;
    EXPECT_FALSE(SessionBusReachable(&why));
    EXPECT_NE(why.find(runtime + "/bus"), std::string::npos) << why;
    EXPECT_FALSE(FindWindow("TTestWindow"));

    {
        testsupport::DBusDaemon bus(env.Root(), {}, runtime + "/bus");
        ASSERT_TRUE(bus.Running()) << bus.Error();
        withoutEither();
        EventLoop loop;
        TBusWindow window("TTestWindow", loop, [](uint32_t msg, int32_t, int32_t) {
            return static_cast<int32_t>(msg) + 1;
        });
        std::string error;
        ASSERT_TRUE(window.Open(&error)) << error;
        EXPECT_TRUE(SessionBusReachable());
        auto found = std::async(std::launch::async, [] { return FindWindow("TTestWindow"); });
        EXPECT_TRUE(RunUntil(loop, found));
        auto sent = std::async(std::launch::async,
                               [] { return SendWindowMessage("TTestWindow", 0xC001, 0, 0); });
        EXPECT_EQ(RunUntil(loop, sent), std::optional<int32_t>(0xC002));
    }
    // The variables stay unset; quillon's own start sets the folder for
    // what it runs, and so do setup's and unquill1's.
    EXPECT_EQ(getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(platform::shell::UseRuntimeFolder(), runtime);
    EXPECT_EQ(platform::shell::XdgRuntimeDir(), runtime);
}
