// The program's own session bus: a real dbus-daemon in the test's runtime
// folder, started only where no bus is, and gone with its owner.
#include "platform/bus/OwnSessionBus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/bus/BusService.h"
#include "support/DBusDaemon.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace platform::bus {
namespace {

const std::string kDaemon = "/usr/bin/dbus-daemon";

class OwnSessionBusTest : public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    std::string socket;

    void SetUp() override {
        // TestEnv's runtime folder; no bus named in the environment.
        env.Unset("DBUS_SESSION_BUS_ADDRESS");
        socket = env.Path("run") + "/bus";
    }
    // A unix socket at the bus's path: listening, or left behind by a
    // process that is gone.
    static int BindSocket(const std::string& path, bool listening) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        if (listening) {
            EXPECT_EQ(0, listen(fd, 1));
            return fd;
        }
        close(fd);
        return -1;
    }
};

TEST_F(OwnSessionBusTest, ServesTheRuntimeFolderUntilItGoes) {
    ASSERT_FALSE(SessionBusReachable());
    std::string error;
    auto bus = TOwnSessionBus::StartWhenMissing(kDaemon, &error);
    ASSERT_NE(bus, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(bus->Address(), SocketAddress(socket));
    // It listens before the call returns: sd-bus finds it with nothing set.
    EXPECT_TRUE(SessionBusReachable(&error)) << error;
    // Ctrl+C in the program's terminal does not reach it.
    EXPECT_EQ(getpgid(bus->Pid()), bus->Pid());
    EXPECT_NE(getpgid(bus->Pid()), getpgid(0));
    // A second try finds the bus there and starts none.
    EXPECT_EQ(TOwnSessionBus::StartWhenMissing(kDaemon, &error), nullptr);
    EXPECT_EQ(error, "");
    const pid_t pid = bus->Pid();
    bus.reset();
    // Ended and reaped when the object went.
    EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
    EXPECT_FALSE(SessionBusReachable());
}

TEST_F(OwnSessionBusTest, StartsNoneWhereABusIsNamedOrSomethingElseListens) {
    std::string error;
    {
        // The user's own address, even one that answers nothing, is theirs.
        env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.Path("gone"));
        EXPECT_EQ(TOwnSessionBus::StartWhenMissing(kDaemon, &error), nullptr);
        EXPECT_EQ(error, "");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    {
        // A bus there already.
        testsupport::DBusDaemon there(env.Root(), {}, socket);
        ASSERT_TRUE(there.Running()) << there.Error();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_EQ(TOwnSessionBus::StartWhenMissing(kDaemon, &error), nullptr);
        EXPECT_EQ(error, "");
    }
    // Something that is no bus listens there: its socket is not taken from it.
    ::unlink(socket.c_str());
    const int listening = BindSocket(socket, true);
    EXPECT_EQ(TOwnSessionBus::StartWhenMissing(kDaemon, &error), nullptr);
    EXPECT_EQ(error, "");
    struct stat st {};
    EXPECT_EQ(0, stat(socket.c_str(), &st));
    close(listening);
}

TEST_F(OwnSessionBusTest, TakesOverTheSocketOfABusThatWasKilled) {
    BindSocket(socket, false);
    std::string error;
    auto bus = TOwnSessionBus::StartWhenMissing(kDaemon, &error);
    ASSERT_NE(bus, nullptr) << error;
    EXPECT_TRUE(SessionBusReachable(&error)) << error;
}

TEST_F(OwnSessionBusTest, ADaemonThatCannotRunIsNamed) {
    std::string error;
    EXPECT_EQ(TOwnSessionBus::StartWhenMissing(env.Path("no-dbus-daemon"), &error), nullptr);
    EXPECT_NE(error.find(env.Path("no-dbus-daemon")), std::string::npos) << error;
    // One that ends at once without listening.
    EXPECT_EQ(TOwnSessionBus::StartWhenMissing("/bin/false", &error), nullptr);
    EXPECT_NE(error.find("did not come up at " + socket), std::string::npos) << error;
    EXPECT_FALSE(SessionBusReachable());
}

TEST_F(OwnSessionBusTest, TheBusEndsWithAProgramThatWasKilled) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t owner = fork();
    if (owner == 0) {
        close(fds[0]);
        auto bus = TOwnSessionBus::StartWhenMissing(kDaemon);
        const char ready = bus ? '1' : '0';
        if (write(fds[1], &ready, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    char ready = 0;
    ASSERT_EQ(1, read(fds[0], &ready, 1));
    close(fds[0]);
    ASSERT_EQ(ready, '1');
    ASSERT_TRUE(SessionBusReachable());
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    EXPECT_TRUE(testsupport::WaitFor([] { return !SessionBusReachable(); }));
}

}  // namespace
}  // namespace platform::bus
