#include "platform/bus/OwnSessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bus/BusService.h"
#include "platform/shell/Xdg.h"
#include "platform/text/SystemError.h"

namespace platform::bus {

namespace {

constexpr std::chrono::milliseconds kListenWait{20000};
constexpr std::chrono::milliseconds kEndWait{5000};

// 0 when something listens at the socket path, else connect's errno.
int ConnectError(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = rc == 0 ? 0 : errno;
    close(fd);
    return error;
}

// Waits at most timeout for the process to end, without reaping it.
bool WaitForEnd(pid_t pid, std::chrono::milliseconds timeout) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    pollfd p{pidfd, POLLIN, 0};
    int rc = 0;
    do {
        rc = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    close(pidfd);
    return rc > 0;
}

void Reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reads the line the daemon prints once it listens; empty when it ended or
// printed nothing in time.
std::string ReadAddress(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kListenWait;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return {};
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        line.append(buf, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace

TOwnSessionBus::TOwnSessionBus(pid_t pid, std::string address)
    : pid_(pid), address_(std::move(address)) {}

TOwnSessionBus::~TOwnSessionBus() {
    kill(pid_, SIGTERM);
    if (!WaitForEnd(pid_, kEndWait)) kill(pid_, SIGKILL);
    Reap(pid_);
}

std::unique_ptr<TOwnSessionBus> TOwnSessionBus::StartWhenMissing(const std::string& daemon,
                                                                 std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<TOwnSessionBus> {
        if (error) *error = why;
        return nullptr;
    };
    if (error) error->clear();
    // An address of the user's own is theirs to mend; ours would not be used.
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");  // NOLINT(concurrency-mt-unsafe)
    if (named && *named) return nullptr;
    std::string why;
    std::string runtime = shell::XdgRuntimeDir();
    if (runtime.empty()) runtime = shell::RuntimeFolder(&why);
    if (runtime.empty()) return fail("no runtime folder for a session bus: " + why);
    const std::string socket = runtime + "/bus";
    // The daemon takes the path over from whatever socket lies there: only
    // one that nothing answers at (a bus that was killed) may go. What
    // listens there is the bus (or nothing of ours to replace).
    const int probe = ConnectError(socket);
    if (probe == 0) return nullptr;
    if (probe != ENOENT && probe != ECONNREFUSED)
        return fail("cannot use " + socket + " for a session bus: " + text::SystemErrorText(probe));
    if (access(daemon.c_str(), X_OK) != 0)
        return fail("cannot start a session bus: " + daemon + ": " + text::SystemErrorText(errno));

    const std::string address = SocketAddress(socket);
    std::vector<std::string> args = {daemon,     "--session",   "--address=" + address,
                                     "--nofork", "--nopidfile", "--print-address=3"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return fail(std::string("cannot start a session bus: pipe: ") +
                    text::SystemErrorText(errno));
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        const int err = errno;
        close(fds[0]);
        close(fds[1]);
        return fail("cannot start a session bus: /dev/null: " + text::SystemErrorText(err));
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe after fork in a process with threads.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        setsid();
        const int out = fcntl(fds[1], F_DUPFD, 10);
        const int in = fcntl(null, F_DUPFD, 10);
        if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(in, 1) < 0 || dup2(in, 2) < 0 ||
            dup2(out, 3) < 0)
            _exit(126);
        syscall(SYS_close_range, 4U, ~0U, 0U);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): one thread here
        execv(argv[0], argv.data());
        _exit(127);
    }
    const int forkError = errno;
    close(fds[1]);
    close(null);
    if (pid < 0) {
        close(fds[0]);
        return fail("cannot start a session bus: fork: " + text::SystemErrorText(forkError));
    }
    const std::string printed = ReadAddress(fds[0]);
    close(fds[0]);
    if (printed.empty()) {
        kill(pid, SIGKILL);
        Reap(pid);
        return fail("the session bus " + daemon + " did not come up at " + socket);
    }
    return std::unique_ptr<TOwnSessionBus>(new TOwnSessionBus(pid, address));
}

}  // namespace platform::bus
