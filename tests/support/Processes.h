// Small helpers that tests share for processes and loopback ports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// True once the process is gone or only a zombie waiting for its parent.
bool ProcessEnded(pid_t pid);
// Polls ProcessEnded until timeout; false when the process still runs then.
bool WaitProcessEnded(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// How StartBackground starts a program.
struct TStartOptions {
    // Standard output and error go here (mode 0600); empty: /dev/null.
    std::string Output;
    bool Append = false;      // add to Output instead of replacing it
    bool SearchPath = false;  // args[0] is looked up in $PATH, else a full path
    bool OwnGroup = false;    // leads a new process group, to be ended with all it starts
    int PassFd = -1;          // handed to the program as its descriptor 3 when >= 0
};
// The one way tests start a program: args[0] with args, standard input from
// /dev/null, the environment of the test. The pid, or -1 with *error set
// (error may be null).
pid_t StartBackground(const std::vector<std::string>& args, const TStartOptions& options = {},
                      std::string* error = nullptr);
// Ends a process this test started: SIGTERM, up to 3 s to go, then SIGKILL;
// reaps it either way.
void EndStarted(pid_t pid);
// Starts a daemon that writes one line on its descriptor 3 once it is ready
// (an address, a display number), as StartBackground does but for PassFd,
// and reads that line (without its end) into line. The pid, or -1 with
// *error set when it did not start or wrote no line within 20 s (it is ended).
pid_t StartWhenReady(const std::vector<std::string>& args, TStartOptions options, std::string& line,
                     std::string* error = nullptr);

// Runs a program (looked up in $PATH) with its output added to logFile (or
// /dev/null when empty) and waits for it; its exit status, -1 when it could not
// run or ended by a signal.
int RunProgram(const std::vector<std::string>& argv, const std::string& logFile = {});

// A port on 127.0.0.1 that was free a moment ago (bound and closed again), for
// a listener the test starts: SOCK_STREAM for TCP, SOCK_DGRAM for UDP. It lies
// outside the kernel's ephemeral range (ip_local_port_range), where no
// outgoing connection can take it meanwhile, and outside the program's
// listener ranges; successive calls give different ports. 0 when none could
// be had.
int FreeLoopbackPort(int socketType);
int FreeTcpPort();
int FreeUdpPort();
// A listening socket on 127.0.0.1 at a port the system picked, closed with the
// object: a port another program holds.
class TakenPort {
  public:
    TakenPort();
    ~TakenPort();
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    // 0 when no port could be taken.
    uint16_t Port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};
// True once something accepts TCP connections at 127.0.0.1:port, polled until
// timeout; false also when pid (when > 0) has ended in the meantime.
bool WaitForTcpPort(int port, std::chrono::milliseconds timeout, pid_t pid = -1);

// Polls done until it is true (true) or timeout has passed (false): for a
// test that waits for a state instead of sleeping a fixed while.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The calling thread's kernel id, for WaitThreadBlocked.
pid_t CurrentThreadId();
// True once the thread of this process with kernel id tid sleeps in a wait
// of the kernel (poll, a futex, a read), polled until timeout: for a test
// that must act only once another thread really waits.
bool WaitThreadBlocked(pid_t tid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs body in a forked child process and returns the text it returned, or
// "timed out" when the child had not ended within timeout (it is killed
// then): for code that might hang. body must not use the test framework's
// checks.
std::string RunInChild(const std::function<std::string()>& body,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Runs body in a forked child process as a user who owns none of the test's
// files: nobody when the tests run as root (who may read and write anything),
// the test's own user otherwise. Returns the text body returned; body must
// not use the test framework's checks.
std::string RunUnprivileged(const std::function<std::string()>& body);
// Hands path (with recursive, everything below it too) to the user of
// RunUnprivileged with the given mode (files and folders alike when not
// recursive; recursively, folders get mode and files mode without x bits).
// False on failure.
bool GiveToUnprivileged(const std::string& path, unsigned mode, bool recursive = false);

}  // namespace testsupport
