// The resident scoring daemon: SpamAssassin's spamd, started at the program's
// start on a private Unix socket in the runtime folder (ScorerSocket.h) with
// the program folder's rules folder only: no site files, no user preferences,
// no network tests, the learning database the rules name. The scoring program
// of the program folder asks it and runs the script itself whenever it is
// not up, so the daemon only ever makes scoring faster, never different.
//
// A daemon that fails to start or dies is started again after a pause that
// doubles with every quick failure (up to a limit); each failure goes to
// the program log with the end of the daemon's own output. Reload (after a
// rules update has swapped the rules folder) takes the socket away at once,
// so that no message is scored with the old rules, and restarts the daemon.
//
// The daemon lives and dies with the program: it gets SIGTERM when the thread
// that started it ends (however the program ends), it leads a process group
// of its own with its children, and its record beside the socket lets the
// next start end a daemon (and children) that outlived a killed program
// before it starts its own. Its children are sized from the machine's cores
// and fixed (no forking and killing as the load changes); each ends after a
// number of messages, giving back what a huge message took.
//
// Threads: create, Reload and destroy on any thread; the daemon is watched by
// a thread of its own ("scorer-watch"), which sleeps until the daemon ends or
// it is told to stop or reload. The process-wide Running() is what a rules update
// reloads; the program makes one daemon at start-up.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xqvEngine {

struct TDaemonSettings {
    // The daemon program.
    std::string Program;
    // Pause before the first restart, doubled for each failure that follows
    // a run shorter than StableRun, up to MaxBackoff.
    std::chrono::milliseconds FirstBackoff{1000};
    std::chrono::milliseconds MaxBackoff{60000};
    std::chrono::milliseconds StableRun{60000};
    // How many children score at once; zero sizes them from the cores.
    int Children = 0;
    // Messages a child scores before it ends and a fresh one takes its place.
    int MessagesPerChild = 25;
    // Receives each failure text besides the program log; may be empty.
    std::function<void(const std::string& text)> OnFailure;
};

// The distribution's spamd, as configured at build time.
std::string DefaultDaemonProgram();

// The daemon's children for a machine of that many cores.
struct TDaemonChildren {
    int Children = 2;
    int MinSpare = 0;
    int MaxSpare = 2;
};
TDaemonChildren ChildrenFor(int cores);
// The cores this process may run on (at least 1).
int UsableCores();

// Ends the daemon recorded for the socket when it still runs, with the
// children it left, and removes its record and socket. Only processes proven
// to be that daemon's are ended: the recorded pid with its start time and a
// command line naming the socket, and members of its process group started
// after it whose command line is the daemon's. True when none is left.
bool EndRecordedDaemon(const std::string& socketPath);

class TScoringDaemon {
  public:
    // programFolder: the folder of the scoring program and its rules folder.
    // Starts the daemon on its own thread at once.
    explicit TScoringDaemon(const std::string& programFolder, TDaemonSettings settings = {});
    // Stops the daemon and removes its socket.
    ~TScoringDaemon();
    TScoringDaemon(const TScoringDaemon&) = delete;
    TScoringDaemon& operator=(const TScoringDaemon&) = delete;

    // The daemon's socket; empty when it can have none.
    const std::string& SocketPath() const { return socket_; }
    // The daemon's argument list (after its name).
    std::vector<std::string> Arguments() const;
    // Makes the daemon read the rules folder again: its socket goes at once,
    // the daemon is restarted. Scoring falls back to the script meanwhile.
    void Reload();
    // How many times the daemon has been started.
    int Starts() const;
    // Waits until the socket takes connections (or the time passes).
    bool WaitUntilUp(std::chrono::milliseconds limit) const;

    // The daemons of that rules folder, when one runs: a rules update
    // reloads them after its swap.
    static void ReloadRunning(const std::string& rulesFolder);

  private:
    void Watch();
    // Sleeps until the descriptor is readable (zero timeout: without end) or
    // the wake event comes; true when the descriptor is readable.
    bool WaitFor(int fd, int timeoutMs);
    bool Stopping() const;
    void Report(const std::string& text) const;

    const std::string programFolder_;
    const std::string rules_;
    const std::string socket_;
    const std::string outputFile_;
    TDaemonSettings settings_;

    const int wake_;  // eventfd: a stop or a reload
    mutable std::mutex mutex_;
    bool stop_ = false;
    bool reload_ = false;
    int starts_ = 0;
    std::thread thread_;  // last: it uses everything above
};

}  // namespace xqvEngine
