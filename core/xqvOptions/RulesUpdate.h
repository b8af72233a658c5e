// The scoring program's own files in the program folder: the rules update and
// the filter sensitivity (the "required_hits" line of rules/local.cf).
//
// A rules update asks the dispatch service for the newest rules version and,
// when a newer one of the program's major version exists (FLQNEV, major =
// version / 100), downloads the rules archive and installs its "rules" folder:
//   1. the archive (at most ArchiveLimit bytes, fetched within the download's
//      deadline) is unpacked into a fresh private folder (0700) beside the
//      private temporary archive (0600), to at most UnpackedLimit bytes; both
//      go on every path out;
//   2. the archive's rules are refused when they could make the scoring
//      program run code (a ".pre" file, a "loadplugin" or "tryplugin" line,
//      an "include" of a path outside the rules folder) or replace the
//      learning database ("rules/bayes"); files at the top of the archive are
//      never installed;
//   3. a candidate folder "rules.new" in the program folder gets a copy of the
//      current rules (without the learning database), the archive's rules on
//      top, and the user's threshold line;
//   4. the candidate must pass the scoring program's "--lint" and still mark
//      the standard test message (GTUBE) as spam;
//   5. with scoring held off (RulesGate.h; listeners keep running) the current
//      learning database moves into the candidate and the candidate takes the
//      place of "rules" by renames; the after-swap hook runs; FLQNEV is stored.
// On any failure the old rules stay as they were and FLQNEV is unchanged. A
// process killed on the way leaves "rules.new" / "rules.old" behind, which
// RecoverRulesFolder puts right at the next start (the old rules come back,
// with their learning database).
//
// Threads: RunRulesUpdate blocks its caller for the whole update (download,
// checks, swap) and may run on any thread but the main one; callers with
// windows use TRulesUpdateThread. One update runs at a time: a second one waits
// for the first. WriteRequiredHits and ReadSensitivity may be called on any
// thread; they wait only for the swap's renames.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/messages/Dispatcher.h"
#include "shared/InetDownloads/InetDownloads.h"

namespace xqvOptions {

// How an update ended. The first four install nothing and change nothing.
enum class TRulesUpdateKind {
    NoConnection,     // no way to the Internet: nothing was asked
    NoAnswer,         // no status line: an empty reply, or none (Detail says why)
    UpToDate,         // the rules offered are not newer than FLQNEV
    NewMajorVersion,  // the rules offered need a newer program
    Installed,        // the new rules are in place and FLQNEV holds their version
    Failed,           // refused or failed on the way; the old rules stay
    Cancelled,        // stopped before the swap; the old rules stay
};

struct TRulesUpdateResult {
    TRulesUpdateKind Kind = TRulesUpdateKind::Failed;
    int32_t Current = 0;  // FLQNEV before the update
    int32_t Offered = 0;  // the version the status line offered (100 when unreadable)
    std::string Detail;   // why it failed, for the user; empty otherwise

    // The options store's boolean: false only when there was nothing newer to
    // install (empty answer, not newer, new major version).
    bool Attempted() const;
};

// The points an update passes, in order (for the progress display and tests).
enum class TRulesUpdateStep {
    Unpacked,        // the archive is unpacked and its rules were accepted
    CandidateBuilt,  // "rules.new" holds the rules to install
    Checked,         // the candidate passed the checks
    DatabaseMoved,   // swap: the learning database is in the candidate
    OldRulesAside,   // swap: the old rules are "rules.old"
    Swapped,         // swap: the candidate is "rules"
};

// The largest rules archive fetched, and the most its entries may unpack to
// (the rules folder is a few megabytes).
inline constexpr int64_t kMaxRulesArchive = 32 * 1024 * 1024;
inline constexpr uint64_t kMaxUnpackedRules = 128 * 1024 * 1024;

struct TRulesUpdateSetup {
    // Runs on the updating thread before the archive's address is opened and
    // after each block of it; InetDownloads::DownloadByteCount tells how far.
    InetDownloads::TProgressCallback Progress;
    // Bounds of both downloads (deadlines, time-outs; the archive's size is
    // ArchiveLimit); Limits.Stop cancels the update (until the swap).
    InetDownloads::TDownloadLimits Limits;
    int64_t ArchiveLimit = kMaxRulesArchive;
    uint64_t UnpackedLimit = kMaxUnpackedRules;
    // Longest run of each check of the candidate.
    std::chrono::milliseconds CheckLimit{180000};
    // Longest wait for the scoring and learning runs in progress to end before
    // the swap (longer than either program's own run limit).
    std::chrono::milliseconds SwapWait{300000};
    // Called after every swap, while scoring is still held off: the place where
    // a resident scoring program is told to read its rules again.
    std::function<void(const std::string& rulesFolder)> AfterSwap;
    // Called at each step, on the updating thread.
    std::function<void(TRulesUpdateStep step)> OnStep;
    // Called on the updating thread when another update holds the turn and
    // this one starts to wait for it.
    std::function<void()> WaitingForTurn;
};

// Field index (from 0) of the dispatch service's status line, split at '|',
// as a whole number: blanks and line ends around it are ignored; nothing when
// the field is missing, empty or not a number.
std::optional<int32_t> StatusLineNumber(std::string_view statusLine, int index);

// The update for the program file (its folder is the program folder; its
// version goes into the dispatch requests). Never throws.
TRulesUpdateResult RunRulesUpdate(const std::string& programFile,
                                  const TRulesUpdateSetup& setup = {});

// Puts the rules folder right after a process was killed during an update:
// an interrupted swap is rolled back, the learning database returns to
// "rules/bayes", and "rules.new" / "rules.old" are removed (a folder that
// still holds a learning database is kept and reported instead). Does nothing
// when there is nothing to put right. Never throws.
void RecoverRulesFolder(const std::string& programFolder);

// Moves what source names into the folder destination, as the shell's move
// does: source is a file or folder whose last part may hold the wildcards '*'
// and '?' ("*.*" stands for every name). A folder that meets a folder of the
// same name is merged into it; a file replaces a file of the same name. Works
// across file systems; symbolic links are moved as links. True when something
// matched and all of it was moved (what was moved stays moved).
bool MoveFiles(const std::string& source, const std::string& destination);

// Sets the threshold in programFolder + "rules/local.cf": every line holding
// "required_hits" (commented ones too) becomes "required_hits <n>.0", or the
// line is appended when there is none. The file is replaced atomically, with
// LF line ends. Throws std::runtime_error when the file cannot be read or
// written (nothing is changed then).
void WriteRequiredHits(const std::string& programFolder, uint8_t threshold);

// The thresholds written for the levels 1 to 5 (15, 9, 7, 5, 3); 0 for other levels.
uint8_t SensitivityThreshold(int level);

// The level (1 to 5) of the last "required_hits" line of the local
// configuration: its text between the first and the second blank is the
// threshold; 3 when that is not a number, 5 without such a line or file.
int ReadSensitivity(const std::string& programFolder);

// RunRulesUpdate on a thread of its own, for callers that own windows:
// progress (the byte count of the archive download, coalesced) and the result
// are posted to the dispatcher and run on its thread. Create and destroy it on
// the dispatcher's thread. Destroying it cancels the update (a swap already
// under way still finishes), waits for the thread and drops the tasks that
// have not run yet, so no callback runs afterwards. The dispatcher is borrowed.
class TRulesUpdateThread {
  public:
    using TOnProgress = std::function<void(int64_t bytes)>;
    using TOnDone = std::function<void(const TRulesUpdateResult& result)>;

    TRulesUpdateThread(platform::messages::IDispatcher& dispatcher, std::string programFile,
                       TOnProgress onProgress, TOnDone onDone, TRulesUpdateSetup setup = {});
    ~TRulesUpdateThread();
    TRulesUpdateThread(const TRulesUpdateThread&) = delete;
    TRulesUpdateThread& operator=(const TRulesUpdateThread&) = delete;

  private:
    struct TShared;
    std::shared_ptr<TShared> shared_;
    std::jthread thread_;
};

}  // namespace xqvOptions
