// The swap that puts a checked candidate ("rules.new") in the place of the
// live rules folder, and the recovery of a swap a killed process left half
// done. The learning database ("rules/bayes") is the user's training: it
// always moves with the live rules and is never deleted.
//
// Threads: any but the main one for SwapInCandidate, which waits for the
// scoring and learning runs in progress (core/xqvEngine/RulesGate.h); the
// renames hold RulesFileLock() (RulesFolder.h). RecoverRulesFolder may run on
// any thread.
#pragma once

#include <string>

#include "core/xqvRules/RulesUpdate.h"

namespace xqvRules {

// With scoring held off (listeners keep running; at most setup.SwapWait) the
// live folder's threshold line goes into the candidate again (the user may
// have set it during the checks), the candidate gets the live folder's mode,
// the learning database moves into the candidate, and the candidate takes the
// place of "rules" by renames (setup.OnStep: DatabaseMoved, OldRulesAside,
// Swapped). Then a resident scoring program reloads its rules, setup.AfterSwap
// runs (what it throws is logged), scoring resumes and "rules.old" goes.
// Installed when swapped; Cancelled when setup.Limits.Stop ended the wait for
// the scoring runs; Failed, with detail set, when anything failed: every
// rename done is then undone. programFolder ends in '/'. Does not store FLQNEV.
TRulesUpdateKind SwapInCandidate(const std::string& programFolder, const TRulesUpdateSetup& setup,
                                 std::string& detail);

// Puts the rules folder right after a process was killed during an update:
// an interrupted swap is rolled back, the learning database returns to
// "rules/bayes", and "rules.new" / "rules.old" are removed (a folder that
// still holds a learning database is kept and reported instead). Does nothing
// when there is nothing to put right. Never throws.
void RecoverRulesFolder(const std::string& programFolder);

}  // namespace xqvRules
