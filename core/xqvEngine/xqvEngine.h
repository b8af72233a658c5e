// The scoring runner: asks the external rule-based scoring program whether one
// message file is spam. The program is started directly (no shell) from the
// program folder with the rules folder as its only configuration, the message
// on its standard input and its output in a private temporary file that is
// then searched for the spam marker.
//
// A proxy session makes one TEngine per message and calls IsSpam on its own
// thread, which the call blocks for the whole run; engines of different
// sessions may run at the same time. A run waits first (for a bounded time)
// while the background learner holds its lock file, and while a rules update
// swaps the rules folder (RulesGate.h).
//
// A scoring failure (the program cannot start, fails, writes nothing, or runs
// past its time limit and is killed) never loses mail: the message counts as
// not spam, and the failure goes to the program log and to the OnFailure hook
// (the session log), so a broken scorer is noticed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace xqvEngine {

// The text the scoring program's output holds when the message is spam.
inline constexpr std::string_view SpamMarker = "FLQNP_SPAM";

struct TEngineLimits {
    // Longest wait for the learner's lock file to go away.
    std::chrono::milliseconds LockWait{15000};
    // Pause between two looks at the lock file.
    std::chrono::milliseconds LockPoll{1000};
    // Longest scoring run; past it the run is killed.
    std::chrono::milliseconds RunLimit{120000};
};

// The lock file the learner holds while its learning tool runs.
std::string LearnerLockFile();

// Options that keep the scoring program and the learning tool to the rules
// folder: no site configuration and no user preferences elsewhere may change
// the threshold or the database.
std::vector<std::string> RulesFolderOnlyOptions();

// The scoring program's whole argument list (after its name), with the
// program folder's rules folder or with another one.
std::vector<std::string> ScorerArguments(const std::string& programFolder);
std::vector<std::string> ScorerArgumentsFor(const std::string& rulesFolder);

// The end of a program's error output (at most maxBytes of it) on one line,
// for failure texts; empty when there is none.
std::string ErrorTail(const std::string& path, std::size_t maxBytes = 400);

class TEngine {
  public:
    // programFolder: the folder of the scoring program and its rules folder; a
    // trailing '/' is added when missing. rulesFolder: another rules folder to
    // score with (a rules update checks its new rules so); empty gives the
    // program folder's own.
    explicit TEngine(std::string programFolder, TEngineLimits limits = {},
                     std::string rulesFolder = {});
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    // True when the scoring program's output for the message holds the spam
    // marker. Throws std::runtime_error only when its temporary files cannot
    // be made; none of them remains after any outcome.
    bool IsSpam(const std::string& messageFile);

    const std::string& ProgramFolder() const { return programFolder_; }

    // Receives one line of text for each scoring failure; called on the
    // thread that runs IsSpam. May be empty.
    std::function<void(const std::string& text)> OnFailure;
    // Called once when a run finds the learner's lock file and starts to wait
    // for it to go away; on the thread that runs IsSpam. May be empty.
    std::function<void()> OnWaitingForLearner;

  private:
    void WaitForLearner() const;
    void ReportFailure(const std::string& text) const;

    std::string programFolder_;
    std::string rulesFolder_;
    TEngineLimits limits_;
};

}  // namespace xqvEngine
