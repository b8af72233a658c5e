/*
 * Swaps the checked candidate folder in for the live rules folder, and repairs a swap that a
 * killed process left half done. SwapInCandidate first holds off scoring through a TRulesSwap.
 * Then, under RulesFileLock(), it moves the learning database and does two renames, undoing each
 * rename already done when a later one fails. After the lock is released it reloads the resident
 * scoring program, runs AfterSwap, lets scoring resume and removes the old folder.
 * RecoverRulesFolder tells how far an interrupted swap got from which of the three folders exist.
 */
#include "core/xqvRules/RulesSwap.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/xqvEngine/RulesGate.h"
#include "core/xqvEngine/ScoringDaemon.h"
#include "core/xqvRules/RulesFolder.h"
#include "core/xqvRules/Sensitivity.h"
#include "platform/files/AtomicFile.h"

namespace xqvRules {

namespace fs = std::filesystem;

TRulesUpdateKind SwapInCandidate(const std::string& programFolder, const TRulesUpdateSetup& setup,
                                 std::string& detail) {
    const std::string live = programFolder + kRules;
    const std::string candidate = programFolder + kCandidate;
    const std::string old = programFolder + kOldRules;
    const auto failed = [&detail](std::string why) {
        detail = std::move(why);
        return TRulesUpdateKind::Failed;
    };
    const auto step = [&setup](TRulesUpdateStep s) {
        if (setup.OnStep) setup.OnStep(s);
    };

    // An optional, so the hold can be ended by reset() before the old folder is deleted: scoring
    // resumes without waiting for that deletion.
    std::optional<xqvEngine::TRulesSwap> scoringHeld;
    scoringHeld.emplace(setup.SwapWait, setup.Limits.Stop);
    // A hold that was not granted is Cancelled only when the stop token ended the wait; running
    // out of SwapWait is a failure.
    if (!scoringHeld->Held()) {
        if (setup.Limits.Stop.stop_requested()) return TRulesUpdateKind::Cancelled;
        return failed("the scoring program kept running; try again later");
    }
    {
        std::lock_guard<std::mutex> files(RulesFileLock());
        // The user may have set the sensitivity while the checks ran.
        std::string why;
        if (!KeepUserThreshold(live, candidate, why)) return failed(why);
        std::error_code ec;
        // Gives the candidate, made 0700, the live folder's mode; errors go into ec and are not
        // acted on.
        fs::permissions(candidate, fs::status(live, ec).permissions(), ec);

        const fs::path database = fs::path(live) / kDatabase;
        const fs::path moved = fs::path(candidate) / kDatabase;
        // Without a database nothing moves, and the rollbacks below move nothing back.
        const bool hasDatabase = Exists(database);
        if (hasDatabase && !Rename(database, moved))
            return failed("the learning database could not be moved: " + LastError());
        step(TRulesUpdateStep::DatabaseMoved);
        if (!Rename(live, old)) {
            const std::string error = LastError();
            // The live folder is still in place, so the database simply returns into it.
            if (hasDatabase) Rename(moved, database);
            return failed("the rules folder could not be moved aside: " + error);
        }
        step(TRulesUpdateStep::OldRulesAside);
        if (!Rename(candidate, live)) {
            const std::string error = LastError();
            // Rollback in reverse order: the old rules return to "rules" first, then the database
            // into them; these renames' results are not checked.
            Rename(old, live);
            if (hasDatabase) Rename(moved, database);
            return failed("the new rules folder could not be put in place: " + error);
        }
        platform::files::SyncFolder(programFolder);
        step(TRulesUpdateStep::Swapped);
    }
    // The one place after a swap: a resident scoring program reloads its
    // rules here, before scoring resumes.
    xqvEngine::TScoringDaemon::ReloadRunning(live);
    if (setup.AfterSwap) {
        // The swap is already done, so what AfterSwap throws is only logged and the result stays
        // Installed.
        try {
            setup.AfterSwap(live);
        } catch (const std::exception& e) {
            Report(std::string("after the rules update: ") + e.what());
        }
    }
    scoringHeld.reset();
    // Runs after scoring resumes; if rules.old holds a bayes folder it is kept and reported
    // instead.
    RemoveLeftover(old);
    return TRulesUpdateKind::Installed;
}

void RecoverRulesFolder(const std::string& programFolder) {
    try {
        // WithSlash lets this take the program folder with or without a trailing '/'.
        const std::string folder = WithSlash(programFolder);
        const fs::path live = folder + kRules;
        const fs::path candidate = folder + kCandidate;
        const fs::path old = folder + kOldRules;
        std::lock_guard<std::mutex> files(RulesFileLock());
        // Neither leftover exists: no update was interrupted, and nothing is touched.
        if (!Exists(candidate) && !Exists(old)) return;
        // Killed between moving the old rules aside and putting the new ones
        // in place: the old ones come back.
        if (!Exists(live) && IsFolder(old) && Rename(old, live))
            Report("the rules folder of an interrupted update was put back");
        // The database is looked for in the candidate first, where the swap's first step puts it,
        // then in rules.old; the first one found is moved back.
        if (IsFolder(live) && !Exists(live / kDatabase)) {
            for (const fs::path& from : {candidate / kDatabase, old / kDatabase}) {
                if (IsFolder(from) && Rename(from, live / kDatabase)) break;
            }
        }
        // With the candidate still there the swap never finished, so the old
        // rules are the last ones known to be whole: they stay.
        const bool swapFinished = !Exists(candidate);
        // RemoveLeftover keeps a candidate that still holds a bayes folder, so a database that
        // could not be moved back is not lost.
        RemoveLeftover(candidate);
        if (swapFinished)
            RemoveLeftover(old);
        else if (Exists(old))
            Report("kept " + old.string() + ": the update before was interrupted in its swap");
    } catch (const std::exception& e) {
        Report(std::string("the rules folder could not be checked: ") + e.what());
    }
}

}  // namespace xqvRules
