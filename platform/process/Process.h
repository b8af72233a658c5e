// Starts a program and waits for it: the replacement for running helper
// programs through a command interpreter. The program is started directly from
// its path with an argument vector, so no path or argument is ever parsed by a
// shell. Standard input and output can come from and go to files, the child
// gets its own process group, and only descriptors 0 to 2 reach it. When the
// deadline passes, the whole process group is killed.
//
// Run() blocks the calling thread until the child has ended (or was killed and
// reaped); it may be called from any thread, several at a time. It never throws
// for a failure of the child: every outcome is in the returned TRunResult.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::process {

struct TRunRequest {
    // Path of the program file; never looked up in $PATH.
    std::string Program;
    // Arguments after the program name; argv[0] is Program.
    std::vector<std::string> Arguments;
    // File for standard input; empty gives /dev/null.
    std::string StdinFile;
    // File for standard output, created (0600) or truncated; empty gives /dev/null.
    std::string StdoutFile;
    // File for standard error, created (0600) or truncated; empty keeps the caller's.
    std::string StderrFile;
    // Current folder of the child; empty keeps the caller's.
    std::string WorkingFolder;
    // Runs the child in the idle scheduling class (it gets the CPU only when
    // nothing else wants it).
    bool Idle = false;
    // Longest run; zero or negative waits without limit.
    std::chrono::milliseconds Deadline{0};
    // A stop request ends the run at once: the process group is killed as if
    // the deadline had passed, and the status is Stopped.
    std::stop_token Stop;
};

// How a run ended.
enum class TRunStatus {
    Exited,       // ended by itself; ExitCode holds its status
    Signalled,    // ended by a signal it did not catch; Signal holds it
    TimedOut,     // the deadline passed and the process group was killed
    Stopped,      // a stop request came first and the process group was killed
    StartFailed,  // never ran: the program or a redirection file could not be used
};

struct TRunResult {
    TRunStatus Status = TRunStatus::StartFailed;
    int ExitCode = -1;
    int Signal = 0;
    // errno of a failed start.
    int Error = 0;

    bool Succeeded() const { return Status == TRunStatus::Exited && ExitCode == 0; }
    // A short English description of the outcome, for logs.
    std::string Describe() const;
};

TRunResult Run(const TRunRequest& request);

// How a program that Launch left running ended, told on the thread that
// reaped it.
using TLateEnd = std::function<void(const TRunResult& result)>;

// Starts a program and waits for it at most request.Deadline (or until a stop
// request): for launchers such as xdg-open, which may stay in the foreground
// with the program they started. A program still running then is never
// killed; it is reaped in the background (lateEnd, when given, is told how it
// ended) and the result is empty. Otherwise the result says how it ended (or
// that it could not start), and lateEnd is never called.
std::optional<TRunResult> Launch(const TRunRequest& request, TLateEnd lateEnd = {});

}  // namespace platform::process
