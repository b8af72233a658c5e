#include "platform/process/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/log/ProgramLog.h"

extern char** environ;

namespace platform::process {

namespace {

using Clock = std::chrono::steady_clock;

class FileActions {
  public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&fa_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

  private:
    posix_spawn_file_actions_t fa_;
    bool ok_ = false;
};

class SpawnAttr {
  public:
    SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttr() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

// Builds the child's descriptors and attributes; 0 or an errno value.
int Prepare(const TRunRequest& request, FileActions& fa, SpawnAttr& attr) {
    if (!fa.ok() || !attr.ok()) return ENOMEM;
    // The opens come before the change of folder, so relative paths mean what
    // they mean to the caller.
    const std::string in = request.StdinFile.empty() ? "/dev/null" : request.StdinFile;
    const std::string out = request.StdoutFile.empty() ? "/dev/null" : request.StdoutFile;
    int rc = posix_spawn_file_actions_addopen(fa.get(), 0, in.c_str(), O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(fa.get(), 1, out.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (rc == 0 && !request.StderrFile.empty())
        rc = posix_spawn_file_actions_addopen(fa.get(), 2, request.StderrFile.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (rc == 0 && !request.WorkingFolder.empty())
        rc = posix_spawn_file_actions_addchdir_np(fa.get(), request.WorkingFolder.c_str());
    // Whatever the caller has open (sockets, mail files, lock files) stays
    // with the caller.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
    if (rc != 0) return rc;

    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    rc = posix_spawnattr_setpgroup(attr.get(), 0);
    sigset_t none;
    sigemptyset(&none);
    if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &none);
    // Signals the caller ignores (SIGPIPE for sockets) must not stay ignored in
    // the child.
    sigset_t all;
    sigfillset(&all);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &all);
    if (rc == 0) rc = posix_spawnattr_setflags(attr.get(), flags);
    return rc;
}

// posix_spawn only sets the FIFO, round-robin and normal classes, but a child
// inherits the class of the thread that starts it; so an idle child is started
// from a short-lived thread that has put itself in the idle class.
int Spawn(pid_t* pid, const TRunRequest& request, FileActions& fa, SpawnAttr& attr,
          char* const* argv) {
    if (!request.Idle)
        return posix_spawn(pid, request.Program.c_str(), fa.get(), attr.get(), argv, environ);
    int rc = 0;
    std::thread starter([&] {
        sched_param param{};
        param.sched_priority = 0;
        rc = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
        if (rc == 0)
            rc = posix_spawn(pid, request.Program.c_str(), fa.get(), attr.get(), argv, environ);
    });
    starter.join();
    return rc;
}

// Longest single wait while a stop request may come, so that one is noticed
// at once.
constexpr std::chrono::milliseconds kStopPoll{20};

// Waits until the child has ended, without reaping it, or the deadline has
// passed, or a stop was requested; true when it ended.
bool WaitForEnd(pid_t pid, Clock::time_point deadline, const std::stop_token& stop) {
    const bool stoppable = stop.stop_possible();
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        bool ended = false;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            int timeout = left.count() <= 0
                              ? 0
                              : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
            if (stoppable) timeout = std::min(timeout, static_cast<int>(kStopPoll.count()));
            pollfd p{pidfd, POLLIN, 0};
            const int rc = poll(&p, 1, timeout);
            if (rc > 0) {
                ended = true;
                break;
            }
            if (rc == 0 && (Clock::now() >= deadline || stop.stop_requested())) break;
            if (rc < 0 && errno != EINTR) break;
        }
        close(pidfd);
        if (ended) return true;
        // A failed poll falls through to the plain check below.
    }
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0)
            return true;
        const auto now = Clock::now();
        if (now >= deadline || stop.stop_requested()) return false;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
    }
}

void Reap(pid_t pid, TRunResult& result) {
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != pid) return;
    if (WIFEXITED(status)) {
        result.ExitCode = WEXITSTATUS(status);
        if (result.Status == TRunStatus::Exited || result.Status == TRunStatus::Signalled)
            result.Status = TRunStatus::Exited;
    } else if (WIFSIGNALED(status)) {
        result.Signal = WTERMSIG(status);
        if (result.Status == TRunStatus::Exited || result.Status == TRunStatus::Signalled)
            result.Status = TRunStatus::Signalled;
    }
}

// Starts the child of the request; 0 and its pid, or an errno value.
int Start(const TRunRequest& request, pid_t* pid) {
    FileActions fa;
    SpawnAttr attr;
    if (int rc = Prepare(request, fa, attr); rc != 0) return rc;
    std::vector<char*> argv;
    argv.reserve(request.Arguments.size() + 2);
    argv.push_back(const_cast<char*>(request.Program.c_str()));
    for (const auto& a : request.Arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return Spawn(pid, request, fa, attr, argv.data());
}

// Starts the child: true with the status Exited until it is known better, or
// false with the result of a failed start.
bool Begin(const TRunRequest& request, pid_t& pid, TRunResult& result) {
    if (const int rc = Start(request, &pid); rc != 0) {
        result.Error = rc;
        return false;
    }
    result.Status = TRunStatus::Exited;
    return true;
}

}  // namespace

TRunResult Run(const TRunRequest& request) {
    TRunResult result;
    pid_t pid = -1;
    const auto started = Clock::now();
    if (!Begin(request, pid, result)) return result;

    const bool limited = request.Deadline.count() > 0;
    if ((limited || request.Stop.stop_possible()) &&
        !WaitForEnd(pid, limited ? started + request.Deadline : Clock::time_point::max(),
                    request.Stop)) {
        result.Status = request.Stop.stop_requested() ? TRunStatus::Stopped : TRunStatus::TimedOut;
        // The child leads its own group, and an unreaped child keeps the group
        // id taken, so this reaches the child and everything it started. The
        // child itself is also named, in case it left the group.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    Reap(pid, result);
    return result;
}

std::optional<TRunResult> Launch(const TRunRequest& request, TLateEnd lateEnd) {
    TRunResult result;
    pid_t pid = -1;
    const auto started = Clock::now();
    if (!Begin(request, pid, result)) return result;
    if (!WaitForEnd(pid, started + std::max(request.Deadline, std::chrono::milliseconds(0)),
                    request.Stop)) {
        // Left running; a thread of its own reaps it so that it leaves no zombie.
        try {
            std::thread([pid, lateEnd = std::move(lateEnd)] {
                TRunResult late;
                late.Status = TRunStatus::Exited;
                Reap(pid, late);
                if (!lateEnd) return;
                try {
                    lateEnd(late);
                } catch (...) {
                    platform::log::LogCurrentException("platform/process", "Launch");
                    // Only the caller's news of the end is lost.
                }
            }).detach();
        } catch (...) {
            platform::log::LogCurrentException("platform/process", "Launch");
            // Without a thread the child is reaped by init once this process ends.
        }
        return std::nullopt;
    }
    Reap(pid, result);
    return result;
}

std::string TRunResult::Describe() const {
    switch (Status) {
        case TRunStatus::Exited:
            return "exited with status " + std::to_string(ExitCode);
        case TRunStatus::Signalled: {
            const char* name = sigdescr_np(Signal);
            return "ended by signal " + std::to_string(Signal) +
                   (name ? std::string(" (") + name + ")" : std::string());
        }
        case TRunStatus::TimedOut:
            return "did not finish in time and was killed";
        case TRunStatus::Stopped:
            return "was stopped and killed";
        case TRunStatus::StartFailed:
            return "could not be started: " + std::generic_category().message(Error);
    }
    return "unknown outcome";
}

}  // namespace platform::process
