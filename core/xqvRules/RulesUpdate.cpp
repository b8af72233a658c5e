/*
 * Runs one rules update from start to end. RunRulesUpdate builds a TUpdate and turns any exception
 * into a result. Run checks the connection, waits for the process-wide turn and compares the
 * offered version with the stored one; only a newer version of the same major goes on to Install.
 * Install downloads and unpacks into private temporary places, vets the archive's rules, builds
 * rules.new, runs the lint and test-message checks and hands over to SwapInCandidate. The TUpdate
 * destructor removes the temporary archive, the unpack folder and the candidate, so each early
 * return cleans up.
 */
#include "core/xqvRules/RulesUpdate.h"

#include <sys/stat.h>

#include <charconv>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <utility>

#include "core/xqvRules/CandidateCheck.h"
#include "core/xqvRules/RulesArchive.h"
#include "core/xqvRules/RulesFolder.h"
#include "core/xqvRules/RulesSwap.h"
#include "core/xqvRules/RulesVersion.h"
#include "core/xqvRules/Sensitivity.h"
#include "platform/files/MoveFiles.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvRules {

namespace {

namespace fs = std::filesystem;

// Offered version when the status line's field cannot be read. With Current 250, an Offered of 100
// is not newer and gives UpToDate.
constexpr int32_t kFallbackVersion = 100;

// As the options store names it: the program file's folder, with '/'.
std::string ProgramFolderOf(const std::string& programFile) {
    // Example: "a/b/prog" gives "a/b/"; "prog" with no '/' gives "./".
    const size_t slash = programFile.find_last_of('/');
    return slash == std::string::npos ? "./" : programFile.substr(0, slash + 1);
}

// One update at a time; a second one waits for its turn.
class TUpdateTurn {
  public:
    // The waiting callback runs only when the turn was taken on entry, and without the lock held,
    // so it may block without stalling the turn's release.
    TUpdateTurn(std::stop_token stop, const std::function<void()>& waiting) {
        std::unique_lock<std::mutex> hold(Lock());
        if (Taken() && waiting) {
            hold.unlock();
            waiting();
            hold.lock();
        }
        // The stop_token overload returns the predicate's value, so held_ is false when a stop
        // request ended the wait before the turn came free.
        held_ = Free().wait(hold, std::move(stop), [] { return !Taken(); });
        if (held_) Taken() = true;
    }
    // Only the holder clears Taken; notify_all wakes every waiter, and the predicate, checked
    // under the lock, lets just one take the turn.
    ~TUpdateTurn() {
        if (!held_) return;
        std::lock_guard<std::mutex> hold(Lock());
        Taken() = false;
        Free().notify_all();
    }
    TUpdateTurn(const TUpdateTurn&) = delete;
    TUpdateTurn& operator=(const TUpdateTurn&) = delete;
    bool Held() const { return held_; }

  private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::condition_variable_any& Free() {
        static std::condition_variable_any free;
        return free;
    }
    static bool& Taken() {  // guarded by Lock()
        static bool taken = false;
        return taken;
    }
    bool held_ = false;
};

int32_t OfferedVersion(const std::string& statusLine) {
    return StatusLineNumber(statusLine, 2).value_or(kFallbackVersion);
}

class TUpdate {
  public:
    // setup_ is a reference, so the setup must outlive the TUpdate; RunRulesUpdate keeps both
    // alive for the whole run.
    TUpdate(const std::string& programFile, const TRulesUpdateSetup& setup)
        : programFile_(programFile),
          folder_(ProgramFolderOf(programFile)),
          live_(folder_ + kRules),
          candidate_(folder_ + kCandidate),
          setup_(setup) {}

    // Runs on every way out of Run, exceptions included; the candidate goes only while
    // candidateMade_ is set, which a successful swap clears.
    ~TUpdate() {
        std::error_code ec;
        if (!archive_.empty()) fs::remove(archive_, ec);
        if (!unpacked_.empty()) xqvUtils::DeleteTree(unpacked_);
        if (candidateMade_) RemoveLeftover(candidate_);
    }
    TUpdate(const TUpdate&) = delete;
    TUpdate& operator=(const TUpdate&) = delete;

    TRulesUpdateResult Run() {
        // Checked before the turn is taken, so a run with no connection never waits for another
        // update.
        if (!InetDownloads::IsInternetConnected()) return Done(TRulesUpdateKind::NoConnection);
        TUpdateTurn turn(setup_.Limits.Stop, setup_.WaitingForTurn);
        if (!turn.Held()) return Done(TRulesUpdateKind::Cancelled);
        // Read after the turn: an update that just ran counts.
        result_.Current = StoredRulesVersion();
        std::string why;
        const std::string status = InetDownloads::DownloadURL(
            Address(Affiliates::PageCode::StatusLine), "", false, {}, setup_.Limits, &why);
        if (status.empty()) {
            return Done(TRulesUpdateKind::NoAnswer,
                        why.empty() ? std::string("the update service sent an empty reply")
                                    : "the update service could not be asked: " + why);
        }
        result_.Offered = OfferedVersion(status);
        // Example: Current 205 and Offered 207 share major 2 and go on to Install; Offered 301
        // gives 2 < 3 and NewMajorVersion; Offered 205 gives UpToDate.
        if (result_.Offered <= result_.Current) return Done(TRulesUpdateKind::UpToDate);
        if (result_.Current / 100 < result_.Offered / 100)
            return Done(TRulesUpdateKind::NewMajorVersion);
        return Install();
    }

  private:
    std::string Address(std::string_view pageCode) const {
        return Affiliates::BuildDispatchURL(Affiliates::kCodesKey, pageCode, programFile_);
    }

    TRulesUpdateResult Done(TRulesUpdateKind kind, std::string detail = {}) {
        result_.Kind = kind;
        result_.Detail = std::move(detail);
        return result_;
    }
    TRulesUpdateResult Failed(std::string detail) {
        return Done(TRulesUpdateKind::Failed, std::move(detail));
    }
    bool StopRequested() const { return setup_.Limits.Stop.stop_requested(); }
    void Step(TRulesUpdateStep step) const {
        if (setup_.OnStep) setup_.OnStep(step);
    }

    TRulesUpdateResult Install() {
        // Each temporary is stored in a member as soon as it exists, so the destructor removes it
        // on every later return.
        archive_ = xqvUtils::MakeTempFileName("tdb");
        if (archive_.empty()) return Failed("no temporary file could be made");
        // The unpack folder is named by fresh GUID text beside the archive; on failure the member
        // is cleared so the destructor deletes nothing it did not make.
        unpacked_ = fs::path(archive_).parent_path().string() + "/" + xqvUtils::NewGUIDText();
        if (::mkdir(unpacked_.c_str(), 0700) != 0) {
            const std::string why = LastError();
            unpacked_.clear();
            return Failed("no temporary folder could be made: " + why);
        }

        const bool progress = static_cast<bool>(setup_.Progress);
        InetDownloads::TDownloadLimits limits = setup_.Limits;
        limits.FileLimit = setup_.ArchiveLimit;
        std::string why;
        const std::string download =
            InetDownloads::DownloadURL(Address(Affiliates::PageCode::RulesUpdate), archive_,
                                       progress, setup_.Progress, limits, &why);
        // A stop request counts as Cancelled whatever the download itself returned.
        if (download == InetDownloads::kCancelRequest || StopRequested())
            return Done(TRulesUpdateKind::Cancelled);
        if (download != InetDownloads::kDownloadDone)
            return Failed("the rules archive could not be downloaded (" +
                          (why.empty() ? download : why) + ")");

        if (auto failure = UnpackRulesArchive(archive_, unpacked_, setup_.UnpackedLimit))
            return Failed(std::move(*failure));
        const fs::path rules = fs::path(unpacked_) / kRules;
        // Only the archive's rules folder is used; entries at the archive's top level are never
        // looked at.
        if (!IsFolder(rules)) return Failed("the rules archive holds no rules folder");
        if (auto refusal = RulesArchiveRefusal(rules.string()))
            return Failed("the rules archive was refused: " + *refusal);
        Step(TRulesUpdateStep::Unpacked);

        if (std::string why = BuildCandidate(rules); !why.empty()) return Failed(why);
        Step(TRulesUpdateStep::CandidateBuilt);

        // A lint failure while a stop was requested is taken as the stop cutting the check short,
        // so it is reported as Cancelled.
        if (std::string why =
                LintFailure(folder_, candidate_, setup_.CheckLimit, setup_.Limits.Stop);
            !why.empty())
            return StopRequested() ? Done(TRulesUpdateKind::Cancelled) : Failed(why);
        if (StopRequested()) return Done(TRulesUpdateKind::Cancelled);
        // This check takes no stop token, so a stop request is looked at only before and after it.
        if (std::string why = TestMessageFailure(folder_, candidate_, setup_.CheckLimit);
            !why.empty())
            return Failed(why);
        Step(TRulesUpdateStep::Checked);
        if (StopRequested()) return Done(TRulesUpdateKind::Cancelled);

        std::string detail;
        const TRulesUpdateKind swapped = SwapInCandidate(folder_, setup_, detail);
        // Failed or Cancelled from the swap passes through with its detail; Current and Offered
        // stay filled in.
        if (swapped != TRulesUpdateKind::Installed) return Done(swapped, std::move(detail));
        // The candidate is now the live folder, so the destructor must no longer remove rules.new.
        candidateMade_ = false;
        // Stored only after a successful swap, so every failure leaves the stored version
        // unchanged.
        StoreRulesVersion(result_.Offered);
        return Done(TRulesUpdateKind::Installed);
    }

    // The current rules without the learning database, the archive's rules on
    // top, and the user's threshold.
    std::string BuildCandidate(const fs::path& rules) {
        // Recovery comes first: an earlier killed update may have left rules.new, which would make
        // the mkdir below fail, or moved the live folder aside.
        RecoverRulesFolder(folder_);
        if (!IsFolder(live_)) return "there is no rules folder to update";
        if (::mkdir(candidate_.c_str(), 0700) != 0)
            return "the folder " + candidate_ + " cannot be made: " + LastError();
        candidateMade_ = true;
        // The database is left out here; it moves over only during the swap, under the lock.
        for (const auto& entry : Children(live_)) {
            if (entry.filename() == kDatabase) continue;
            if (!platform::files::CopyEntry(entry.string(),
                                            (fs::path(candidate_) / entry.filename()).string()))
                return "the current rules could not be copied (" + entry.string() + ")";
        }
        // An empty rules folder in the archive is skipped, leaving the candidate a plain copy of
        // the current rules.
        if (!Children(rules).empty() &&
            !platform::files::MoveFiles((rules / "*").string(), candidate_))
            return "the new rules could not be put beside the current ones";
        // The threshold is copied under the lock so it is never read while the sensitivity is
        // being rewritten; the swap copies it again later.
        std::lock_guard<std::mutex> files(RulesFileLock());
        std::string why;
        KeepUserThreshold(live_, candidate_, why);
        return why;
    }

    const std::string programFile_;
    const std::string folder_;  // the program folder, with '/'
    const std::string live_;
    const std::string candidate_;
    const TRulesUpdateSetup& setup_;

    TRulesUpdateResult result_;
    std::string archive_;   // the private temporary archive, once made
    std::string unpacked_;  // its private unpack folder, once made
    bool candidateMade_ = false;
};

}  // namespace

// Example: a field " 207\r\n" gives 207; "20x", an empty field or a missing one gives nothing.
// from_chars also rejects a leading '+' and values outside int32_t.
std::optional<int32_t> StatusLineNumber(std::string_view statusLine, int index) {
    std::string field = xqvUtils::ExtractField(statusLine, '|', index);
    const size_t first = field.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    // first was found, so the last non-blank is found too and the length is at least 1.
    field = field.substr(first, field.find_last_not_of(" \t\r\n") - first + 1);
    int32_t value = 0;
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Every other kind counts as attempted, NoConnection included.
bool TRulesUpdateResult::Attempted() const {
    return Kind != TRulesUpdateKind::NoAnswer && Kind != TRulesUpdateKind::UpToDate &&
           Kind != TRulesUpdateKind::NewMajorVersion;
}

TRulesUpdateResult RunRulesUpdate(const std::string& programFile, const TRulesUpdateSetup& setup) {
    try {
        TUpdate update(programFile, setup);
        return update.Run();
    } catch (const std::exception& e) {
        // A default result has Kind Failed with both versions 0, so an exception ends as Failed
        // with its text as Detail, and any other throw as Failed with no Detail.
        TRulesUpdateResult result;
        result.Detail = e.what();
        return result;
    } catch (...) {
        return {};
    }
}

}  // namespace xqvRules
