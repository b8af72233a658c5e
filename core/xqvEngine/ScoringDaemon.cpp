/*
 * Runs the scoring daemon under a watch thread and ends daemons left behind by earlier runs. The
 * constructor first ends any daemon recorded for the socket, then adds itself to a process-wide
 * list and starts Watch. Watch loops: it clears leftovers, forks the daemon into its own process
 * group, records its pid and start time, and sleeps on a pidfd (or polls waitid) until the daemon
 * ends or a stop or reload is flagged. It then kills the whole group, reaps the daemon and, after
 * a failure, pauses with a doubling backoff. stop_, reload_ and starts_ are shared with callers
 * under mutex_, and the eventfd wake_ cuts the watch thread's sleeps short.
 */
#include "core/xqvEngine/ScoringDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/xqvEngine/ScorerSocket.h"
#include "core/xqvEngine/xqvEngine.h"
#include "platform/log/ProgramLog.h"
#include "platform/process/Process.h"
#include "platform/shell/Xdg.h"

#ifndef QUILLON_SPAMD
// Build-time default, used when the settings name no program.
#define QUILLON_SPAMD "/usr/sbin/spamd"
#endif

// Handed to execve so that the daemon inherits this process's environment unchanged.
extern char** environ;

namespace xqvEngine {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Function-local statics are built on first use, so a daemon made during static initialisation
// still finds the mutex and the list ready.
std::mutex& RunningMutex() {
    static std::mutex m;
    return m;
}
// Every live TScoringDaemon, guarded by RunningMutex; ReloadRunning walks it while holding that
// lock.
std::vector<TScoringDaemon*>& RunningDaemons() {
    static std::vector<TScoringDaemon*> daemons;
    return daemons;
}

// An empty folder stays empty rather than becoming "/".
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// On a filesystem error the path is returned as given, not normalised.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// The command line of a process, its arguments joined by spaces.
std::string CommandLine(pid_t pid) {
    // A missing or unreadable /proc entry yields an empty string, which matches no search below.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each argument ends in a NUL, so the last one also gets a trailing space; the
    // "--socketpath=... " searches rely on that space to tell one socket path from a longer one it
    // prefixes.
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Pid plus start time, which together name one process even after the pid is reused.
struct TProcess {
    pid_t Pid;
    unsigned long long StartTime;
};

// A started daemon: its pid, or an errno value when it could not be started.
struct TSpawned {
    pid_t Pid = -1;
    int Error = 0;
};

// Starts the daemon in a process group of its own that gets SIGTERM when the
// calling thread ends, so that no end of the program leaves it behind.
TSpawned SpawnDaemon(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& output, const std::string& errors,
                     const std::string& folder) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    // The report pipe is close-on-exec: a successful exec closes the child's write end, so the
    // parent reads end-of-file, while a failed exec sends errno through it.
    if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return {-1, error};
    }
    // Both the child and the parent call setpgid, so the group exists before either side goes on,
    // whichever runs first.
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The program may have ended before the line above.
        if (::getppid() != parent) ::_exit(1);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        // Handlers and the signal mask are inherited across fork; resetting them lets the daemon
        // see SIGTERM and other signals normally.
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        int error = 0;
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Any failing open, dup2 or chdir leaves its errno in error, which is sent through the
        // pipe instead of running the program.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0) {
            error = errno;
        } else {
            // Whatever the program has open (sockets, mail files, locks) stays with it.
            ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
            ::execve(program.c_str(), argv.data(), environ);
            error = errno;
        }
        // Reached only when the program did not start; the parent reads this int as the cause.
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    ::setpgid(pid, pid);
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A full int means the child failed before or at exec; it is reaped here so it does not linger
    // as a zombie. A read of zero bytes counts as a start.
    if (n == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {-1, error};
    }
    return {pid, 0};
}

// If waitpid fails, a default-constructed result is returned with neither status set.
platform::process::TRunResult Reap(pid_t pid) {
    platform::process::TRunResult result;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != pid) return result;
    if (WIFEXITED(status)) {
        result.Status = platform::process::TRunStatus::Exited;
        result.ExitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.Status = platform::process::TRunStatus::Signalled;
        result.Signal = WTERMSIG(status);
    }
    return result;
}

// A process counts as gone when /proc has no live entry for it, or when the pid now belongs to a
// process with another start time.
bool Gone(const TProcess& process) {
    const auto info = ProcessInfo(process.Pid);
    return !info || info->StartTime != process.StartTime;
}

}  // namespace

std::string DefaultDaemonProgram() { return QUILLON_SPAMD; }

// Example: 1 core gives {2, 0, 2}, and 8 cores give {8, 0, 8}, so the minimum and maximum child
// counts are always equal.
TDaemonChildren ChildrenFor(int cores) {
    // One child per core, all started at once and kept: no spare child is
    // forked when all are busy, and none is killed when they are idle.
    const int children = std::max(2, cores);
    return {children, 0, children};
}

int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts only the CPUs in this process's affinity mask; hardware_concurrency may return 0,
    // which is raised to 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

bool EndRecordedDaemon(const std::string& socketPath) {
    const auto record = ReadDaemonRecord(socketPath);
    // No record means nothing to end, which counts as success.
    if (!record) return true;
    std::vector<TProcess> daemon;
    const auto leader = ProcessInfo(record->Pid);
    if (leader) {
        if (leader->StartTime != record->StartTime) {
            // The pid is someone else's now, and so is its process group.
            RemoveDaemonRecord(socketPath);
            return true;
        }
        // One that is ending has no command line any more; its children do.
        if (CommandLine(record->Pid).find("--socketpath=" + socketPath + " ") != std::string::npos)
            daemon.push_back({record->Pid, record->StartTime});
    }
    // Its children keep its process group (and so its pid) while they run,
    // also when it has gone itself.
    std::error_code ec;
    // Walks every process, because the daemon's children stay in the leader's process group even
    // after the leader has been reaped.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries in /proc are processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == record->Pid) continue;
        const auto info = ProcessInfo(pid);
        // A process started before the leader cannot be one of its children, even if it shares the
        // group id.
        if (!info || info->Group != record->Pid || info->StartTime < record->StartTime) continue;
        const std::string command = CommandLine(pid);
        // A child is claimed by a command line beginning "spamd" or by one naming this socket.
        if (command.starts_with("spamd") ||
            command.find("--socketpath=" + socketPath + " ") != std::string::npos)
            daemon.push_back({pid, info->StartTime});
    }
    // SIGKILL goes only to processes whose pid and start time still match, so a reused pid is
    // spared.
    for (const TProcess& process : daemon) {
        if (!Gone(process)) ::kill(process.Pid, SIGKILL);
    }
    // Polls every 10 ms for up to 5 s; an empty list counts as all gone at once.
    const auto end = Clock::now() + std::chrono::seconds(5);
    bool allGone = false;
    while (!(allGone = std::all_of(daemon.begin(), daemon.end(), Gone)) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code removed;
    // The socket and the record are removed even when some process outlived the wait.
    fs::remove(socketPath, removed);
    RemoveDaemonRecord(socketPath);
    return allGone;
}

// Members are built in declaration order: rules_ and socket_ derive from programFolder_.
// outputFile_ replaces the socket path's last five characters with ".out", and stays empty when
// there is no socket.
TScoringDaemon::TScoringDaemon(const std::string& programFolder, TDaemonSettings settings)
    : programFolder_(WithSlash(Absolute(programFolder))),
      rules_(programFolder_ + "rules"),
      socket_(ScorerSocketPath(rules_)),
      outputFile_(socket_.empty() ? std::string() : socket_.substr(0, socket_.size() - 5) + ".out"),
      settings_(std::move(settings)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // A failed eventfd leaves wake_ at -1; WaitFor then falls back to short polls.
    if (settings_.Program.empty()) settings_.Program = DefaultDaemonProgram();
    // A daemon left by a killed run goes before anyone takes this one for up.
    if (!socket_.empty()) EndRecordedDaemon(socket_);
    {
        std::lock_guard lock(RunningMutex());
        RunningDaemons().push_back(this);
    }
    // The thread starts last, once every member it reads is set.
    thread_ = std::thread([this] { Watch(); });
}

// Leaving the list first means ReloadRunning, which holds the same lock while it calls Reload, can
// no longer reach this object once it is being torn down.
TScoringDaemon::~TScoringDaemon() {
    {
        std::lock_guard lock(RunningMutex());
        auto& all = RunningDaemons();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The eventfd write cuts short any poll in WaitFor, so join does not wait for a timeout.
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) ::close(wake_);
    std::error_code ec;
    if (!socket_.empty()) fs::remove(socket_, ec);
}

// Setting Children pins the count; otherwise it is sized from the usable cores. MessagesPerChild
// is raised to at least 1.
std::vector<std::string> TScoringDaemon::Arguments() const {
    const TDaemonChildren children =
        settings_.Children > 0 ? TDaemonChildren{settings_.Children, 0, settings_.Children}
                               : ChildrenFor(UsableCores());
    // The script's "-L -C <rules> -x" with no site files and no user
    // preferences; in the foreground, so that the watch sees it end.
    return {"--socketpath=" + socket_,
            "--socketmode=0600",
            "-C",
            rules_,
            "--siteconfigpath=/dev/null",
            "-x",
            "-L",
            "--min-children=" + std::to_string(children.Children),
            "--max-children=" + std::to_string(children.Children),
            "--min-spare=" + std::to_string(children.MinSpare),
            "--max-spare=" + std::to_string(children.MaxSpare),
            "--max-conn-per-child=" + std::to_string(std::max(1, settings_.MessagesPerChild)),
            "-s",
            "null"};
}

// Exceptions from the callback are logged and swallowed, so they cannot end the watch thread.
void TScoringDaemon::Report(const std::string& text) const {
    platform::log::LogFailure("xqvEngine", text);
    if (!settings_.OnFailure) return;
    try {
        settings_.OnFailure(text);
    } catch (...) {
        platform::log::LogCurrentException("xqvEngine", "TScoringDaemon::Report");
    }
}

bool TScoringDaemon::Stopping() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool TScoringDaemon::WaitFor(int fd, int timeoutMs) {
    // When wake_ is -1, poll ignores that entry, and only the timeout can end the wait.
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    // Without a wake event, a stop is looked for now and then.
    if (wake_ < 0 && (timeoutMs < 0 || timeoutMs > 200)) timeoutMs = 200;
    const int rc = ::poll(fds, count, timeoutMs);
    // Reading the eventfd resets its counter; without this, every later poll would return at once.
    if (rc > 0 && (fds[0].revents & POLLIN)) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_, &value, sizeof value);
    }
    // A pidfd becomes readable when its process ends; hang-up and error also count as an end.
    return rc > 0 && count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
}

void TScoringDaemon::Watch() {
    ::pthread_setname_np(::pthread_self(), "scorer-watch");
    if (socket_.empty()) {
        Report("SCORING DAEMON NOT STARTED: no runtime folder for its socket; the script scores");
        return;
    }
    platform::shell::ForceFolders(fs::path(socket_).parent_path().string(), 0700);
    // backoff survives loop passes and is reset only by a reload or a run lasting at least
    // StableRun.
    auto backoff = settings_.FirstBackoff;
    while (!Stopping()) {
        {
            std::lock_guard lock(mutex_);
            // Clearing reload_ before the start means a Reload arriving during the start restarts
            // the daemon again.
            reload_ = false;
            ++starts_;
        }
        // One daemon serves the socket: what is left of the last one goes
        // first (it would also remove the new one's socket as it ends).
        EndRecordedDaemon(socket_);
        std::error_code ec;
        fs::remove(socket_, ec);
        const auto started = Clock::now();
        // The rules name the learning database relative to the program folder.
        const TSpawned daemon = SpawnDaemon(settings_.Program, Arguments(), outputFile_,
                                            outputFile_ + ".err", programFolder_);
        platform::process::TRunResult result;
        if (daemon.Pid < 0) {
            result.Error = daemon.Error;
        } else {
            // The record is written only when /proc can still give the new process's start time.
            if (const auto info = ProcessInfo(daemon.Pid))
                WriteDaemonRecord(socket_, {daemon.Pid, info->StartTime});
            const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, daemon.Pid, 0));
            bool ended = false;
            if (pidfd >= 0) {
                // Sleeps on the pidfd until the daemon ends, waking only to check stop_ and
                // reload_.
                while (!(ended = WaitFor(pidfd, -1))) {
                    std::lock_guard lock(mutex_);
                    if (stop_ || reload_) break;
                }
                ::close(pidfd);
            } else {
                // Without a pidfd, it checks once a second with WNOWAIT, which leaves the child
                // unreaped so that its pid and group stay valid for the kills below.
                for (;;) {
                    siginfo_t info{};
                    if (::waitid(P_PID, static_cast<id_t>(daemon.Pid), &info,
                                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid != 0) {
                        ended = true;
                        break;
                    }
                    WaitFor(-1, 1000);
                    std::lock_guard lock(mutex_);
                    if (stop_ || reload_) break;
                }
            }
            // Unreaped, it keeps its pid and group: this reaches its children
            // and no one else, also when it has ended by itself.
            ::kill(-daemon.Pid, SIGKILL);
            // A daemon that has already ended needs no second signal.
            if (!ended) ::kill(daemon.Pid, SIGKILL);
            result = Reap(daemon.Pid);
            RemoveDaemonRecord(socket_);
        }
        fs::remove(socket_, ec);
        bool reloading = false;
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
            reloading = reload_;
        }
        // A reload restarts at once, with no failure report and no pause.
        if (reloading) {
            backoff = settings_.FirstBackoff;
            continue;
        }
        // Checked before the message is built, so a run of 90 s with StableRun at 60 s reports a
        // pause of FirstBackoff.
        if (Clock::now() - started >= settings_.StableRun) backoff = settings_.FirstBackoff;
        std::string text = "SCORING DAEMON FAILED: " + settings_.Program + " " + result.Describe();
        if (const std::string tail = ErrorTail(outputFile_ + ".err"); !tail.empty())
            text += ": " + tail;
        Report(text + "; the script scores until it is restarted in " +
               std::to_string(backoff.count()) + " ms");
        // The pause is split into waits that a stop or reload can cut short.
        const auto until = Clock::now() + backoff;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stop_ || reload_) break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) break;
            WaitFor(-1, static_cast<int>(left.count()));
        }
        // With FirstBackoff 1000 and MaxBackoff 60000, pauses after quick failures go 1000, 2000,
        // 4000 up to 32000, then stay at 60000.
        backoff = std::min(backoff * 2, settings_.MaxBackoff);
    }
}

// The socket goes before reload_ is set, so scorers fall back to the script at once, even before
// the watch thread wakes.
void TScoringDaemon::Reload() {
    std::error_code ec;
    // No new message reaches the daemon with the old rules.
    if (!socket_.empty()) fs::remove(socket_, ec);
    {
        std::lock_guard lock(mutex_);
        reload_ = true;
    }
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

int TScoringDaemon::Starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

// Checks every 50 ms and once more after the deadline, so a limit of zero still tests the socket
// once.
bool TScoringDaemon::WaitUntilUp(std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (SocketTakesConnections(socket_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return SocketTakesConnections(socket_);
}

// Matches by exact string against each daemon's rules_, which was built from a normalised absolute
// path.
void TScoringDaemon::ReloadRunning(const std::string& rulesFolder) {
    const std::string rules = Absolute(rulesFolder);
    std::lock_guard lock(RunningMutex());
    for (TScoringDaemon* daemon : RunningDaemons()) {
        if (daemon->rules_ == rules) daemon->Reload();
    }
}

}  // namespace xqvEngine
