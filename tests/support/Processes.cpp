/*
 * Starts, stops and watches child processes for tests, and finds loopback ports for them. Process
 * state is read from /proc, so these helpers work only on Linux. StartBackground is the spawn path
 * that StartWhenReady and RunProgram share, and EndStarted stops and reaps what it started.
 * FreeLoopbackPort keeps its search position in static state behind a mutex, so calls from any
 * thread of one test process give different ports. RunForked is the common body behind RunInChild
 * and RunUnprivileged.
 */
#include "support/Processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

bool ProcessEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    // The state follows the command name, which may itself hold ')'.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool WaitProcessEnded(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ProcessEnded(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

pid_t StartBackground(const std::vector<std::string>& args, const TStartOptions& options,
                      std::string* error) {
    if (args.empty()) {
        if (error) *error = "nothing to start";
        return -1;
    }
    std::vector<char*> argv;
    // The pointers point into args, so args must outlive the spawn call; const_cast is needed only
    // because posix_spawn takes non-const char pointers.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = options.Output.empty() ? "/dev/null" : options.Output;
    const int mode = O_WRONLY | O_CREAT | (options.Append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), mode, 0600);
    // Order matters: descriptor 1 is opened before it is copied to 2, so both streams share one
    // file and one offset.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // A descriptor made by adddup2 has its close-on-exec flag cleared, so the program keeps 3 even
    // when PassFd was opened with O_CLOEXEC.
    if (options.PassFd >= 0) posix_spawn_file_actions_adddup2(&fa, options.PassFd, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.OwnGroup) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // A process group id of 0 makes the child's group id equal to its own pid.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = -1;
    const int rc = options.SearchPath
                       ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ)
                       : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns an errno value instead of setting errno, which is why rc goes to
    // strerror.
    if (rc != 0) {
        if (error) *error = "cannot start " + args[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

void EndStarted(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // 300 rounds of 10 ms give the 3 s grace period before SIGKILL.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

pid_t StartWhenReady(const std::vector<std::string>& args, TStartOptions options, std::string& line,
                     std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return pid_t{-1};
    };
    int fds[2];
    // With O_CLOEXEC, the read end and the original write end close at exec, so the program keeps
    // only its descriptor 3.
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    options.PassFd = fds[1];
    const pid_t pid = StartBackground(args, options, error);
    // The parent drops its own write end so that read returns 0 once the program closes descriptor
    // 3 or exits, instead of waiting for data that will never come.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    std::string read;
    pollfd p{fds[0], POLLIN, 0};
    // Each poll waits up to 20 s for more bytes. Reading stops at the first newline, and any bytes
    // after it are discarded.
    while (read.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
        char buf[512];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        read.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    const size_t end = read.find('\n');
    if (end == std::string::npos || end == 0) {
        EndStarted(pid);
        return fail(args[0] + " wrote no line when ready" +
                    (options.Output.empty() ? std::string() : " (see " + options.Output + ")"));
    }
    line = read.substr(0, end);
    return pid;
}

TakenPort::TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // Port 0 makes the kernel pick a port, and getsockname reads it back. listen makes connections
    // find a listener there. On any failure port_ stays 0.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(fd_, 1) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port_ = ntohs(a.sin_port);
}

TakenPort::~TakenPort() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

bool BindsAt(int socketType, int port, int* bound = nullptr) {
    const int fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks the port, and *bound receives it. The socket is closed again at
    // once, so the port is free only at this moment.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (ok && bound) *bound = ntohs(addr.sin_port);
    ::close(fd);
    return ok;
}

// The ports tests hand to listeners: outside the kernel's ephemeral range, so
// that no outgoing connection of a test running beside it is given one as its
// source port between the pick and the listener's bind, and outside the
// program's own listener ranges.
std::vector<std::pair<int, int>> TestPortSpans() {
    int low = 32768, high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    // An unreadable file leaves the usual default range.
    if (!(range >> low >> high)) low = 32768, high = 60999;
    std::vector<std::pair<int, int>> spans;
    const int floor = 10000;  // below it lie the common services' ports
    // With the default 32768..60999, the spans are 10000..32767 (22768 ports) and 61000..65535
    // (4536 ports).
    if (low - 1 >= floor) spans.emplace_back(floor, low - 1);
    if (high + 1 <= 65535) spans.emplace_back(high + 1, 65535);
    return spans;
}

}  // namespace

int FreeLoopbackPort(int socketType) {
    static const std::vector<std::pair<int, int>> spans = TestPortSpans();
    int size = 0;
    for (const auto& [first, last] : spans) size += last - first + 1;
    if (size == 0) {
        // With no span outside the ephemeral range, the kernel's own pick is used instead.
        int port = 0;
        return BindsAt(socketType, 0, &port) ? port : 0;
    }
    // Each test process starts at a place of its own and goes on from there,
    // so that tests running side by side seldom meet and one process never
    // gets the same port twice in a row.
    static std::mutex lock;
    static std::mt19937 start{std::random_device{}()};
    // Initialised once per process from a random seed, so separate test processes start at
    // different offsets.
    static int next = std::uniform_int_distribution<int>(0, size - 1)(start);
    std::lock_guard<std::mutex> hold(lock);
    // Each port is tried at most once per call. The index runs over the spans as if they were one
    // list: with the spans above, index 22770 passes the first span (22770 - 22768 = 2) and gives
    // port 61002.
    for (int tried = 0; tried < size; ++tried) {
        int index = next;
        next = (next + 1) % size;
        for (const auto& [first, last] : spans) {
            const int count = last - first + 1;
            if (index < count) {
                if (BindsAt(socketType, first + index)) return first + index;
                break;
            }
            index -= count;
        }
    }
    return 0;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& logFile) {
    const pid_t pid =
        StartBackground(argv, {.Output = logFile, .Append = true, .SearchPath = true});
    if (pid < 0) return -1;
    int status = 0;
    // A waitpid interrupted by a signal is retried, so the status is not lost.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // done is checked before the deadline, so a state that is reached just at the deadline
        // still counts.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Thread ids come from gettid, because they name the /proc/self/task entries, unlike pthread ids.
pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool WaitThreadBlocked(pid_t tid, std::chrono::milliseconds timeout) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    return WaitFor(
        [&] {
            std::ifstream stat(task + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return false;
            const auto close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size()) return false;
            // 'S' is an interruptible sleep. The syscall file then gives the number of the call
            // the thread sleeps in; text such as "running" fails to parse, giving false.
            if (line[close + 2] != 'S') return false;
            // Sleeping, and inside a system call that waits (not a page
            // fault or the scheduler's own business).
            std::ifstream call(task + "/syscall");
            long number = -1;
            if (!(call >> number)) return false;
            switch (number) {
#ifdef SYS_poll
                case SYS_poll:
#endif
#ifdef SYS_select
                case SYS_select:
#endif
#ifdef SYS_epoll_wait
                case SYS_epoll_wait:
#endif
                case SYS_ppoll:
                case SYS_pselect6:
                case SYS_epoll_pwait:
                case SYS_futex:
                case SYS_read:
                case SYS_recvfrom:
                case SYS_accept4:
                    return true;
                default:
                    return false;
            }
        },
        timeout);
}

int FreeTcpPort() { return FreeLoopbackPort(SOCK_STREAM); }

int FreeUdpPort() { return FreeLoopbackPort(SOCK_DGRAM); }

bool WaitForTcpPort(int port, std::chrono::milliseconds timeout, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A WNOHANG waitpid that returns pid has also reaped the process, so the caller cannot
        // wait for it again.
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) return false;
        // A fresh socket for each attempt, since a socket whose connect failed is not reused.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

namespace {

// The unprivileged user's ids: nobody's when running as root, else our own.
bool UnprivilegedIds(uid_t& uid, gid_t& gid) {
    if (::geteuid() != 0) {
        uid = ::geteuid();
        gid = ::getegid();
        return true;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return false;
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    return true;
}

bool Give(const std::string& path, unsigned mode, uid_t uid, gid_t gid) {
    // Only root may change owners. lchown changes a symbolic link itself rather than its target.
    if (::geteuid() == 0 && ::lchown(path.c_str(), uid, gid) != 0) return false;
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

std::string RunForked(const std::function<std::string()>& body, std::chrono::milliseconds timeout,
                      bool unprivileged) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (unprivileged && !UnprivilegedIds(uid, gid)) return "no unprivileged user";
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
            out = "cannot change the user";
        } else {
            out = body();
        }
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // WaitProcessEnded counts a zombie as ended, and waitpid then reaps it. A killed child is
    // reaped too.
    const bool ended = WaitProcessEnded(pid, timeout);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string out;
    char buf[512];
    // The pipe is read only after a normal end; a timed-out child's partial output is dropped.
    for (ssize_t n; ended && (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    if (!ended) return "timed out";
    // The child itself always calls _exit(0), so this note shows that body ended the process
    // another way, for example by a crash.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (the child process failed)";
    return out;
}

}  // namespace

std::string RunInChild(const std::function<std::string()>& body,
                       std::chrono::milliseconds timeout) {
    return RunForked(body, timeout, false);
}

std::string RunUnprivileged(const std::function<std::string()>& body) {
    return RunForked(body, std::chrono::seconds(60), true);
}

bool GiveToUnprivileged(const std::string& path, unsigned mode, bool recursive) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!UnprivilegedIds(uid, gid) || !Give(path, mode, uid, gid)) return false;
    if (!recursive) return true;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const bool folder = it->is_directory(ec) && !it->is_symlink(ec);
        // mode & 0666 clears the execute bits, so 0755 gives files 0644. A symbolic link to a
        // folder counts as a file, and the iterator does not descend into it.
        if (!Give(it->path().string(), folder ? mode : mode & 0666, uid, gid)) return false;
    }
    // An error while walking the tree also gives false.
    return !ec;
}

}  // namespace testsupport
