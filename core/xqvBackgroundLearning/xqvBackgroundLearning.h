// The background learner: trains the scoring program's learning database from
// the user's corrections. The Quarantine and Delivery Log pages drop plain
// copies of the messages the user reported or released into two queue folders
// (SPAM and HAM, one "*.msg" file per message); the learner feeds them one at a
// time to the learning tool of the program folder, pauses while any POP3
// session is busy, keeps ".lcp" backups of the database files and puts them
// back when a run had to be killed. While the tool runs it holds the lock file
// "lock.lrn" that the scoring runner waits for; while it runs the tool or
// copies the database files it holds a use of the rules folder, which a rules
// update waits for before it swaps the folder (core/xqvEngine/RulesGate.h).
//
// Threads: TLearner is created and destroyed on the main thread, which owns
// it (the options store). Its own thread, one step below normal priority, runs
// the cycles; the busy state is read only through the main-thread dispatcher.
// Destroying the learner (or Stop()) ends a running tool at once, rolls the
// database back and waits for the thread. Call it on the owner's thread (the
// main thread, never the learner's own): a busy query the learner is waiting
// on is cancelled, so the two threads never wait for each other.
//
// With StartThread off there is no thread: the owner drives Cycle() and the
// other steps itself, on one thread (tests and tools).
//
// Writers of the queues write another name first and rename the finished file
// to its ".msg" name; only ".msg" names are ever picked up.
//
// The first learning failure in a learner's life (one run of the program) is
// also told to the user, once: a message box posted to the main thread that
// says what went wrong and that the filter goes on with what it had learned.
// Later failures go to the program log (and OnFailure) only, so a tool that
// fails on every message does not bury the user in boxes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/messages/Dispatcher.h"
#include "platform/process/Process.h"

namespace xqvBackgroundLearning {

// The user's notice of a failed learning run; %s is what went wrong.
inline constexpr const char* kLearningFailedNotice =
    "Quillon could not learn from the messages you reported or released: %s.\r\n\r\n"
    "The spam filter goes on with what it had learned before. Further learning failures in "
    "this run of Quillon are written to the system journal only.";

// The notice's text for one failure.
std::string LearningFailedText(const std::string& reason);

struct TLearnerLimits {
    // A queued file is learned only when it is smaller than this; larger ones
    // are deleted unlearned.
    std::uintmax_t MaxFileSize = 102400;
    // One pass over a queue goes on to a next file only within this time.
    std::chrono::milliseconds FolderPass{10000};
    // Longest run of the learning tool; past it the tool is killed.
    std::chrono::milliseconds RunLimit{30000};
    // Wait after a cycle that learned nothing.
    std::chrono::milliseconds IdleWait{60000};
    // Step of the idle wait, in which a stop is noticed.
    std::chrono::milliseconds IdleStep{1000};
    // Pause when a session is busy, before the next look.
    std::chrono::milliseconds BusyPause{1000};
    // The timed backup runs when more than this has passed since the last one.
    std::chrono::milliseconds BackupInterval{60000};
};

// The learner's sense of time, so that tests can drive the time rules.
class ILearnerClock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    ILearnerClock() = default;
    virtual ~ILearnerClock() = default;
    ILearnerClock(const ILearnerClock&) = delete;
    ILearnerClock& operator=(const ILearnerClock&) = delete;

    virtual TimePoint Now() = 0;
    // Sleeps for span, or less when stop is requested.
    virtual void Sleep(std::chrono::milliseconds span, std::stop_token stop) = 0;
};

// The steady clock with real sleeps. Any thread.
ILearnerClock& SteadyLearnerClock();

// Runs the learning tool; platform::process::Run unless a test wraps it. The
// request carries the learner's stop token.
using TToolRunner =
    std::function<platform::process::TRunResult(const platform::process::TRunRequest&)>;

// How one learning run ended.
enum class TLearnOutcome {
    Finished,    // the tool ended by itself within the limit (whatever its status)
    Killed,      // past the run limit, or ended by a signal: database rolled back
    Stopped,     // the learner was stopped: killed, database rolled back
    NotStarted,  // the tool could not be started; database rolled back
};

struct TLearnerSetup {
    TLearnerLimits Limits;
    // Borrowed, must outlive the learner; null gives SteadyLearnerClock().
    ILearnerClock* Clock = nullptr;
    // Empty gives platform::process::Run.
    TToolRunner Runner;
    // Receives one line for each learning failure (a tool that cannot start
    // only once until it starts again), on the learner's thread. May be empty;
    // failures also go to the program log.
    std::function<void(const std::string& text)> OnFailure;
    // False: no thread is started (see the header's opening).
    bool StartThread = true;
};

class TLearner {
  public:
    // programFolder: the folder of the learning tool and its rules folder; a
    // trailing '/' is added when missing. dispatcher: the main-thread
    // dispatcher, borrowed for the learner's whole life. isBusy: true while a
    // POP3 session is busy; called only on the dispatcher's thread.
    // A "lock.lrn" left by a learner that died is removed here (only the
    // learner makes it), so are the learning tool's own "bayes.lock*" files
    // and the temporary files of killed writers in the queues; then the
    // thread starts.
    TLearner(std::string programFolder, platform::messages::IDispatcher& dispatcher,
             std::function<bool()> isBusy, TLearnerSetup setup = {});
    // Stop().
    ~TLearner();
    TLearner(const TLearner&) = delete;
    TLearner& operator=(const TLearner&) = delete;

    // Ends a running tool at once (rolling the database back), tells the
    // thread to end and waits for it. Owner's thread; idempotent.
    void Stop();

    // One turn of the thread body: the SPAM queue (or a busy pause), then the
    // HAM queue only when the SPAM pass learned nothing (or a busy pause),
    // then the idle wait when nothing was learned, then the timed backup.
    // Never throws.
    void Cycle();

    // Reads the busy state through the dispatcher. A call that is cancelled,
    // that finds the dispatcher closed or whose getter throws counts as busy.
    bool SessionsActive();
    // One pass over a queue (true: SPAM); true when some file was handed to
    // the tool. The database is backed up (under "lock.lrn") before the first
    // run of the pass.
    bool LearnFolder(bool spam);
    // One run of the learning tool on one file. The file is deleted when the
    // run finished; otherwise the database is rolled back. Throws
    // std::runtime_error only when "lock.lrn" cannot be made (nothing ran).
    TLearnOutcome LearnMessage(const std::string& file, bool spam);
    // Backs up both database files (only those that changed).
    void BackupBayesDatabase();
    // Puts both backups back where they differ from the database (never
    // without a backup) and removes the tool's own lock files.
    void RestoreBayesDatabase();

    // The tool's whole argument list for one file (after its name).
    std::vector<std::string> LearnerArguments(const std::string& file, bool spam) const;
    const std::string& ProgramFolder() const { return programFolder_; }
    // The queue folders: GetDataFolder() + "/FLQNDF/SPAM" or "/FLQNDF/HAM".
    static std::string QueueFolder(bool spam);
    // The two database files, bayes_seen and bayes_toks, in rules/bayes/.
    std::vector<std::string> BayesFiles() const;

  private:
    void Execute();
    // Removes "bayes.lock" and the tool's "bayes.lock.<host>.<pid>" files.
    void RemoveToolLocks() const;
    // text for the program log and OnFailure; reason for the user's notice.
    void ReportFailure(const std::string& text, const std::string& reason);

    std::string programFolder_;
    platform::messages::IDispatcher& dispatcher_;
    std::function<bool()> isBusy_;
    TLearnerLimits limits_;
    ILearnerClock& clock_;
    TToolRunner runner_;
    std::function<void(const std::string&)> onFailure_;

    // Owned by the learner's thread (or the driving thread without one).
    ILearnerClock::TimePoint lastBackup_;
    bool startFailureReported_ = false;
    bool userTold_ = false;

    std::stop_source stop_;
    std::thread thread_;  // last, so everything above exists when it starts
};

// Puts one plain message into a queue (true: SPAM) under a fresh name. The
// text is written under a temporary name and renamed to its ".msg" name only
// when it is whole, so the learner never takes a half-written file. Creates
// the queue folder when needed. The path of the new file; empty on failure.
// Any thread.
std::string QueueMessage(bool spam, std::string_view message);

// Puts a plain copy of an enciphered stored body into a queue (true: SPAM) as
// "<the body's file name>.msg", replacing a file of that name. The copy is
// deciphered into a temporary name and renamed only when whole, so neither an
// enciphered nor a half-written file is ever under a ".msg" name; a body that
// cannot be read leaves nothing in the queue (a same-named file stays as it
// was). The path of the queued file; empty on failure. Any thread.
std::string QueueStoredBody(bool spam, const std::string& bodyPath, std::string_view keyText);

// Copies a database file to its backup (path + ".lcp") through a temporary
// file renamed into place, unless both have the same CRC-32. An unreadable
// backup counts as different; a database file that cannot be read leaves the
// backup as it is. True when the backup now matches.
bool BackupBayesFile(const std::string& path);
// Copies the backup over the database file the same way when they differ or
// the database file cannot be read. A missing, empty or unreadable backup
// leaves the database file as it is. True when the database now matches it.
bool RestoreBayesFile(const std::string& path);

}  // namespace xqvBackgroundLearning
