// The rules update: asks the dispatch service for the newest rules version
// and, when a newer one of the program's major version exists (FLQNEV, major =
// version / 100; RulesVersion.h), downloads the rules archive and installs its
// "rules" folder:
//   1. the archive (at most ArchiveLimit bytes, fetched within the download's
//      deadline) is unpacked into a fresh private folder (0700) beside the
//      private temporary archive (0600), to at most UnpackedLimit bytes; both
//      go on every path out;
//   2. the archive's rules are vetted (RulesArchive.h); files at the top of
//      the archive are never installed;
//   3. a candidate folder "rules.new" in the program folder gets a copy of the
//      current rules (without the learning database), the archive's rules on
//      top, and the user's threshold line (Sensitivity.h);
//   4. the candidate must pass the checks of CandidateCheck.h;
//   5. the candidate takes the place of "rules" (RulesSwap.h); FLQNEV is stored.
// On any failure the old rules stay as they were and FLQNEV is unchanged. A
// process killed on the way leaves "rules.new" / "rules.old" behind, which
// RecoverRulesFolder (RulesSwap.h) puts right at the next start.
//
// Threads: RunRulesUpdate blocks its caller for the whole update (download,
// checks, swap) and may run on any thread but the main one; callers with
// windows use TRulesUpdateThread (RulesUpdateThread.h). One update runs at a
// time: a second one waits for the first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shared/InetDownloads/InetDownloads.h"

namespace xqvRules {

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

}  // namespace xqvRules
