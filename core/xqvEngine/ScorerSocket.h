// Where the resident scoring daemon of a rules folder listens: a Unix socket
// in the user's runtime folder, named after the rules folder, so that the
// scoring program finds the daemon of exactly the rules it was asked to use
// (a rules update checks its new rules without it) and two program folders
// never share one. Both the program and the scoring program name it here.
//
// Beside the socket lies the daemon's record: the pid and start time of the
// daemon started for it, written before the daemon binds and removed once it
// is stopped. A start reads it to end a daemon left by a run that was killed,
// and the scoring program reads it to know that a daemon is on its way.
//
// Threads: any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace xqvEngine {

// The socket's path for the rules folder (made absolute); empty when there is
// no runtime folder or the path would be too long for a socket.
std::string ScorerSocketPath(const std::string& rulesFolder);

struct TDaemonRecord {
    pid_t Pid = 0;
    // The process's start time in clock ticks after boot (/proc/<pid>/stat):
    // with the pid, it names one process and never a later one reusing the pid.
    unsigned long long StartTime = 0;
};

// The record's path for a socket path.
std::string DaemonRecordPath(const std::string& socketPath);
bool WriteDaemonRecord(const std::string& socketPath, const TDaemonRecord& record);
std::optional<TDaemonRecord> ReadDaemonRecord(const std::string& socketPath);
void RemoveDaemonRecord(const std::string& socketPath);

// What /proc says of a process; none when it is gone or only a zombie.
struct TProcessInfo {
    unsigned long long StartTime = 0;
    pid_t Group = 0;
    pid_t Parent = 0;
};
std::optional<TProcessInfo> ProcessInfo(pid_t pid);
// True while the recorded process runs (same pid, same start time).
bool RecordedProcessRuns(const TDaemonRecord& record);

// True when something takes connections on the socket.
bool SocketTakesConnections(const std::string& socketPath);
// Waits until the daemon of the socket takes connections: true then. False
// at once when no daemon is recorded as running for it (none was started, or
// it died), and false when bound passes first.
bool WaitForDaemon(const std::string& socketPath, std::chrono::milliseconds bound);

}  // namespace xqvEngine
