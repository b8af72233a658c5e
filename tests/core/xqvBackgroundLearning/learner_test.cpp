#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/xqvBackgroundLearning/xqvBackgroundLearning.h"
#include "core/xqvEngine/RulesGate.h"
#include "core/xqvEngine/xqvEngine.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvPrompt/Prompt.h"
#include "gtest/gtest.h"
#include "platform/messages/EventLoop.h"
#include "platform/process/Process.h"
#include "shared/xqvUtils/Cipher.h"
#include "shared/xqvUtils/xqvUtils.h"
#include "support/EventPump.h"
#include "support/LearningTool.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::messages::EventLoop;
using platform::process::TRunRequest;
using platform::process::TRunResult;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;
using xqvBackgroundLearning::ILearnerClock;
using xqvBackgroundLearning::TLearner;
using xqvBackgroundLearning::TLearnerSetup;
using xqvBackgroundLearning::TLearnOutcome;

namespace {

std::string StageFolder() { return std::string(QUILLON_BINARY_DIR) + "/stage/"; }

// Time that moves only when the learner sleeps or a test says so. The learner's
// thread and the test may both use it.
class FakeClock final : public ILearnerClock {
  public:
    TimePoint Now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void Sleep(std::chrono::milliseconds span, std::stop_token) override {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(span);
        now_ += span;
    }
    void Advance(std::chrono::milliseconds span) {
        std::lock_guard lock(mutex_);
        now_ += span;
    }
    std::vector<std::chrono::milliseconds> TakeSleeps() {
        std::lock_guard lock(mutex_);
        return std::exchange(sleeps_, {});
    }

  private:
    std::mutex mutex_;
    TimePoint now_{};
    std::vector<std::chrono::milliseconds> sleeps_;
};

std::vector<std::chrono::milliseconds> Repeat(std::chrono::milliseconds span, int times) {
    return std::vector<std::chrono::milliseconds>(static_cast<size_t>(times), span);
}

std::string Message(const std::string& id, const std::string& subject, const std::string& body) {
    return "Message-ID: <" + id +
           "@example.org>\n"
           "Date: Tue, 15 Dec 2026 09:00:00 +0000\n"
           "From: Sender <sender@example.org>\n"
           "To: Recipient <recipient@example.net>\n"
           "Subject: " +
           subject +
           "\n"
           "MIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=us-ascii\n"
           "\n" +
           body + "\n";
}

std::string QueueFile(bool spam, const std::string& name) {
    return TLearner::QueueFolder(spam) + "/" + name;
}

// Names in a folder, sorted.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the tasks of the test thread's loop until done() holds; false when it
// never did within a generous bound.
bool PumpUntil(EventLoop& loop, const std::function<bool()>& done) {
    return testsupport::PumpUntil(loop, done, 60s);
}

// A test's own program folder and data folder. The learning tool is either a
// shell stub or (for the real-tool tests) a link to the distribution's one.
class LearnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = env_.Path("program") + "/";
        fs::create_directories(folder_ + "rules/bayes");
        fs::create_directories(TLearner::QueueFolder(true));
        fs::create_directories(TLearner::QueueFolder(false));
        setup_.Clock = &clock_;
        setup_.StartThread = false;
        setup_.OnFailure = [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            failures_.push_back(text);
        };
        setup_.Runner = [this](const TRunRequest& request) {
            {
                std::lock_guard lock(mutex_);
                runs_.push_back(request);
            }
            // The idle class is checked once, where the test waits as long as
            // it takes; elsewhere a busy machine must not starve the tool
            // past a short limit.
            TRunRequest run = request;
            run.Idle = run.Idle && runIdle_;
            TRunResult result = platform::process::Run(run);
            clock_.Advance(runCost_);
            return result;
        };
    }

    void StubTool(const std::string& body) {
        const std::string path = folder_ + "sa-learn";
        fs::remove(path);
        WriteFile(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
    }

    std::string Bayes(const std::string& name) const { return folder_ + "rules/bayes/" + name; }

    std::unique_ptr<TLearner> Learner(std::function<bool()> isBusy = [] { return false; }) {
        return std::make_unique<TLearner>(folder_, loop_, std::move(isBusy), setup_);
    }

    std::vector<std::string> Failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    size_t Runs() {
        std::lock_guard lock(mutex_);
        return runs_.size();
    }

    TestEnv env_;
    EventLoop loop_;
    FakeClock clock_;
    std::chrono::milliseconds runCost_{0};
    bool runIdle_ = false;
    std::string folder_;
    TLearnerSetup setup_;
    std::mutex mutex_;  // guards failures_ and runs_
    std::vector<std::string> failures_;
    std::vector<TRunRequest> runs_;
};

// --- The real learning tool -------------------------------------------------

class RealLearningTool : public LearnerTest {
  protected:
    void SetUp() override {
        LearnerTest::SetUp();
        // Staged like the build's program folder, with a database of its own.
        fs::remove_all(folder_ + "rules");
        fs::copy(StageFolder() + "rules", folder_ + "rules", fs::copy_options::recursive);
        fs::remove_all(folder_ + "rules/bayes");
        fs::create_directories(folder_ + "rules/bayes");
        fs::create_symlink(fs::read_symlink(StageFolder() + "sa-learn"), folder_ + "sa-learn");
    }

    // nspam and nham of the learning database, as the tool itself reports them.
    std::map<std::string, long> Magic() {
        return testsupport::LearnedCounts(folder_, xqvEngine::RulesFolderOnlyOptions(),
                                          env_.Root());
    }
};

TEST_F(RealLearningTool, LearnsSpamThenHamInTwoCyclesAndDropsOversizedFiles) {
    const char* spamWords[] = {"cheap pills casino lottery winner", "viagra discount pharmacy now",
                               "wire transfer million dollars prince"};
    for (int i = 0; i < 3; ++i)
        WriteFile(QueueFile(true, "spam" + std::to_string(i) + ".msg"),
                  Message("spam" + std::to_string(i), "Offer", spamWords[i]));
    WriteFile(QueueFile(false, "ham0.msg"),
              Message("ham0", "Minutes", "the notes from the project meeting are attached"));
    WriteFile(QueueFile(false, "ham1.msg"),
              Message("ham1", "Lunch", "shall we meet for lunch on thursday at noon"));
    // Too big to learn; it goes all the same.
    WriteFile(QueueFile(false, "big.msg"), Message("big", "Big", std::string(200 * 1024, 'x')));
    // Not finished yet (written under another name first), and a folder.
    WriteFile(QueueFile(true, "pending.msg.tmp"), Message("pending", "Pending", "half"));
    fs::create_directories(QueueFile(true, "folder.msg"));

    auto learner = Learner();
    learner->Cycle();
    // The SPAM queue first; a cycle that learned goes on without an idle wait,
    // and leaves the HAM queue for the next one.
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)),
              (std::vector<std::string>{"folder.msg", "pending.msg.tmp"}));
    EXPECT_EQ(Listing(TLearner::QueueFolder(false)),
              (std::vector<std::string>{"big.msg", "ham0.msg", "ham1.msg"}));
    EXPECT_EQ(Runs(), 3u);
    EXPECT_TRUE(clock_.TakeSleeps().empty());
    EXPECT_TRUE(fs::exists(Bayes("bayes_toks")));

    learner->Cycle();
    EXPECT_EQ(Listing(TLearner::QueueFolder(false)), std::vector<std::string>{});
    EXPECT_EQ(Runs(), 5u);
    EXPECT_TRUE(clock_.TakeSleeps().empty());
    EXPECT_EQ(Failures(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(xqvEngine::LearnerLockFile()));
    // The second batch backed up what the first one had learned.
    EXPECT_TRUE(fs::exists(Bayes("bayes_seen.lcp")));
    EXPECT_TRUE(fs::exists(Bayes("bayes_toks.lcp")));

    // The tool is started directly from the program folder, at idle priority,
    // with its limit, on the queue file itself.
    const TRunRequest& run = runs_.front();
    EXPECT_EQ(run.Program, folder_ + "sa-learn");
    EXPECT_EQ(run.WorkingFolder, folder_);
    EXPECT_TRUE(run.Idle);
    EXPECT_EQ(run.Deadline, setup_.Limits.RunLimit);
    ASSERT_GE(run.Arguments.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(run.Arguments.begin(), run.Arguments.begin() + 4),
              (std::vector<std::string>{"-L", "--showdots", "-C", folder_ + "rules"}));
    EXPECT_EQ(std::vector<std::string>(run.Arguments.end() - 2, run.Arguments.end()),
              (std::vector<std::string>{"--spam", QueueFile(true, "spam0.msg")}));
    EXPECT_EQ(runs_.back().Arguments.end()[-2], "--ham");

    const auto magic = Magic();
    EXPECT_EQ(magic.at("nspam"), 3);
    EXPECT_EQ(magic.at("nham"), 2);
}

// --- Busy sessions ------------------------------------------------------------

TEST_F(LearnerTest, WhileASessionIsBusyTheQueuesAreLeftAlone) {
    StubTool("exit 0\n");
    WriteFile(QueueFile(true, "a.msg"), Message("a", "A", "spam"));
    WriteFile(QueueFile(false, "b.msg"), Message("b", "B", "ham"));

    auto learner = Learner([] { return true; });
    learner->Cycle();
    // Two short pauses, then the whole idle wait before the next look.
    auto expected = Repeat(1000ms, 2);
    for (auto s : Repeat(1000ms, 60)) expected.push_back(s);
    EXPECT_EQ(clock_.TakeSleeps(), expected);
    EXPECT_EQ(Runs(), 0u);
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)), std::vector<std::string>{"a.msg"});
    EXPECT_EQ(Listing(TLearner::QueueFolder(false)), std::vector<std::string>{"b.msg"});
}

TEST_F(LearnerTest, TheThreadAsksTheMainThreadAndStopsWhileWaitingForIt) {
    StubTool("exit 0\n");
    WriteFile(QueueFile(true, "a.msg"), Message("a", "A", "spam"));
    setup_.StartThread = true;
    std::mutex calls;
    std::vector<std::thread::id> askedOn;
    auto learner = Learner([&] {
        std::lock_guard lock(calls);
        askedOn.push_back(std::this_thread::get_id());
        return true;
    });
    auto asked = [&] {
        std::lock_guard lock(calls);
        return askedOn.size();
    };
    // A few whole cycles, each answered by this thread's loop.
    ASSERT_TRUE(PumpUntil(loop_, [&] { return asked() >= 5; }));
    // The learner is now waiting for this thread, which stops it without
    // answering: the pending question is cancelled instead of deadlocking.
    learner.reset();
    for (auto id : askedOn) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(Runs(), 0u);
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)), std::vector<std::string>{"a.msg"});
}

// --- Time rules -------------------------------------------------------------

TEST_F(LearnerTest, AFolderPassTakesNoNewFileAfterItsTimeIsUp) {
    StubTool("exit 0\n");
    for (int i = 0; i < 5; ++i)
        WriteFile(QueueFile(true, std::to_string(i) + ".msg"), Message("m", "M", "x"));
    // Each run takes 4 s: after the third the pass has used 12 s of its 10.
    runCost_ = 4000ms;
    auto learner = Learner();
    EXPECT_TRUE(learner->LearnFolder(true));
    EXPECT_EQ(Runs(), 3u);
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)), (std::vector<std::string>{"3.msg", "4.msg"}));
    EXPECT_FALSE(learner->LearnFolder(false));
}

TEST_F(LearnerTest, IdleCyclesWaitAMinuteAndBackUpOnceAMinuteHasPassed) {
    WriteFile(Bayes("bayes_seen"), "seen");
    WriteFile(Bayes("bayes_toks"), "toks");
    auto learner = Learner();

    learner->Cycle();
    EXPECT_EQ(clock_.TakeSleeps(), Repeat(1000ms, 60));
    // Exactly a minute is not more than a minute.
    EXPECT_FALSE(fs::exists(Bayes("bayes_toks.lcp")));

    learner->Cycle();
    EXPECT_EQ(clock_.TakeSleeps(), Repeat(1000ms, 60));
    EXPECT_EQ(ReadFile(Bayes("bayes_seen.lcp")), "seen");
    EXPECT_EQ(ReadFile(Bayes("bayes_toks.lcp")), "toks");

    // The next timed backup is a minute after this one.
    WriteFile(Bayes("bayes_toks"), "toks 2");
    learner->Cycle();
    EXPECT_EQ(ReadFile(Bayes("bayes_toks.lcp")), "toks");
    learner->Cycle();
    EXPECT_EQ(ReadFile(Bayes("bayes_toks.lcp")), "toks 2");
    EXPECT_EQ(Runs(), 0u);
}

// --- Killed, stopped and missing tools --------------------------------------

// A tool that damages the database, takes its own locks and then hangs.
std::string HangingTool(const std::string& folder, const std::string& notes) {
    const std::string bayes = folder + "rules/bayes/";
    return "echo $$ > '" + notes +
           "pid'\n"
           "if [ -e '" +
           xqvEngine::LearnerLockFile() + "' ]; then echo held > '" + notes +
           "lock'; fi\n"
           "awk '{print $41}' /proc/$$/stat > '" +
           notes +
           "policy'\n"
           "echo damaged > '" +
           bayes +
           "bayes_toks'\n"
           "rm -f '" +
           bayes +
           "bayes_seen'\n"
           "touch '" +
           bayes + "bayes.lock' '" + bayes +
           "bayes.lock.host.4242'\n"
           "exec sleep 600\n";
}

TEST_F(LearnerTest, ARunPastItsLimitIsKilledAndTheDatabaseRolledBack) {
    WriteFile(Bayes("bayes_seen"), "seen v1");
    WriteFile(Bayes("bayes_toks"), "toks v1");
    StubTool(HangingTool(folder_, env_.Path("")));
    setup_.Limits.RunLimit = 500ms;
    WriteFile(QueueFile(true, "a.msg"), Message("a", "A", "spam"));

    auto learner = Learner();
    EXPECT_TRUE(learner->LearnFolder(true));
    EXPECT_TRUE(testsupport::WaitProcessEnded(std::stoi(ReadFile(env_.Path("pid")))));
    EXPECT_EQ(ReadFile(env_.Path("lock")), "held\n");
    // The pass's backup came first, so the roll-back restores the state before it.
    EXPECT_EQ(ReadFile(Bayes("bayes_seen")), "seen v1");
    EXPECT_EQ(ReadFile(Bayes("bayes_toks")), "toks v1");
    EXPECT_EQ(ReadFile(Bayes("bayes_toks.lcp")), "toks v1");
    EXPECT_EQ(
        Listing(folder_ + "rules/bayes"),
        (std::vector<std::string>{"bayes_seen", "bayes_seen.lcp", "bayes_toks", "bayes_toks.lcp"}));
    EXPECT_FALSE(fs::exists(xqvEngine::LearnerLockFile()));
    // The killed file is not tried again.
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)), std::vector<std::string>{});
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_NE(Failures()[0].find("killed"), std::string::npos) << Failures()[0];
}

TEST_F(LearnerTest, WithoutABackupAKilledRunLeavesTheDatabaseInPlace) {
    WriteFile(Bayes("bayes_toks"), "toks v1");
    StubTool(HangingTool(folder_, env_.Path("")));
    setup_.Limits.RunLimit = 500ms;
    WriteFile(QueueFile(true, "a.msg"), Message("a", "A", "spam"));

    auto learner = Learner();
    EXPECT_EQ(learner->LearnMessage(QueueFile(true, "a.msg"), true), TLearnOutcome::Killed);
    EXPECT_TRUE(testsupport::WaitProcessEnded(std::stoi(ReadFile(env_.Path("pid")))));
    EXPECT_EQ(ReadFile(Bayes("bayes_toks")), "damaged\n");
    EXPECT_EQ(Listing(folder_ + "rules/bayes"), std::vector<std::string>{"bayes_toks"});
    EXPECT_TRUE(fs::exists(QueueFile(true, "a.msg")));
}

TEST_F(LearnerTest, StoppingEndsARunningToolAtOnceAndKeepsItsFile) {
    WriteFile(Bayes("bayes_seen"), "seen v1");
    WriteFile(Bayes("bayes_toks"), "toks v1");
    StubTool(HangingTool(folder_, env_.Path("")));
    // Only the stop can end this run.
    setup_.Limits.RunLimit = std::chrono::hours(1);
    setup_.StartThread = true;
    setup_.Clock = nullptr;
    runIdle_ = true;
    int threadNice = 0;
    auto runner = setup_.Runner;
    setup_.Runner = [&](const TRunRequest& request) {
        threadNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        return runner(request);
    };
    WriteFile(QueueFile(true, "a.msg"), Message("a", "A", "spam"));

    const int ownNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    auto learner = Learner();
    ASSERT_TRUE(PumpUntil(loop_, [&] {
        return !ReadFile(env_.Path("pid")).empty() && fs::exists(Bayes("bayes.lock.host.4242"));
    }));
    learner.reset();

    const pid_t tool = std::stoi(ReadFile(env_.Path("pid")));
    EXPECT_TRUE(testsupport::WaitProcessEnded(tool));
    if (!testsupport::ProcessEnded(tool)) ::kill(tool, SIGKILL);
    EXPECT_EQ(ReadFile(Bayes("bayes_seen")), "seen v1");
    EXPECT_EQ(ReadFile(Bayes("bayes_toks")), "toks v1");
    EXPECT_FALSE(fs::exists(Bayes("bayes.lock")));
    EXPECT_FALSE(fs::exists(Bayes("bayes.lock.host.4242")));
    EXPECT_FALSE(fs::exists(xqvEngine::LearnerLockFile()));
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)), std::vector<std::string>{"a.msg"});
    EXPECT_EQ(Failures(), std::vector<std::string>{});
    // The learner's thread one step below this one, the tool in the idle class.
    EXPECT_EQ(threadNice, std::min(ownNice + 1, 19));
    EXPECT_EQ(ReadFile(env_.Path("policy")), std::to_string(SCHED_IDLE) + "\n");
}

TEST_F(LearnerTest, AToolThatCannotStartIsReportedOnceAndTheQueueStays) {
    WriteFile(QueueFile(true, "a.msg"), Message("a", "A", "spam"));
    WriteFile(QueueFile(false, "b.msg"), Message("b", "B", "ham"));
    auto learner = Learner();

    learner->Cycle();
    learner->Cycle();
    // Each cycle tried both queues and then waited before trying again.
    EXPECT_EQ(clock_.TakeSleeps(), Repeat(1000ms, 120));
    EXPECT_EQ(Runs(), 4u);
    EXPECT_EQ(Failures(), std::vector<std::string>{"Unable to start engine, err: 2"});
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)), std::vector<std::string>{"a.msg"});
    EXPECT_EQ(Listing(TLearner::QueueFolder(false)), std::vector<std::string>{"b.msg"});
    EXPECT_FALSE(fs::exists(xqvEngine::LearnerLockFile()));

    // Once the tool is there the queue is learned; a later loss is news again.
    StubTool("exit 0\n");
    learner->Cycle();
    learner->Cycle();
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)), std::vector<std::string>{});
    EXPECT_EQ(Listing(TLearner::QueueFolder(false)), std::vector<std::string>{});
    fs::remove(folder_ + "sa-learn");
    WriteFile(QueueFile(true, "c.msg"), Message("c", "C", "spam"));
    learner->Cycle();
    EXPECT_EQ(Failures().size(), 2u);
    EXPECT_TRUE(fs::exists(QueueFile(true, "c.msg")));
}

// The message boxes shown on the test's thread, recorded.
class RecordingPrompt final : public xqvPrompt::IPrompt {
  public:
    RecordingPrompt() { xqvPrompt::SetPrompt(this); }
    ~RecordingPrompt() override { xqvPrompt::SetPrompt(nullptr); }
    xqvPrompt::TPromptResult MessageBox(const std::string&, const std::string& text,
                                        xqvPrompt::TPromptKind kind,
                                        xqvPrompt::TPromptButtons) override {
        shown.emplace_back(text, kind);
        return xqvPrompt::TPromptResult::OK;
    }
    std::vector<std::pair<std::string, xqvPrompt::TPromptKind>> shown;
};

// A failed run is told to the user once per run of the program (the
// learner's life), whatever fails after it; the program log gets every one.
TEST_F(LearnerTest, TheUserIsToldOfTheFirstFailedRunOnce) {
    RecordingPrompt prompt;
    WriteFile(Bayes("bayes_seen"), "seen v1");
    WriteFile(Bayes("bayes_toks"), "toks v1");
    StubTool(HangingTool(folder_, env_.Path("")));
    setup_.Limits.RunLimit = 500ms;
    WriteFile(QueueFile(true, "a.msg"), Message("a", "A", "spam"));
    auto learner = Learner();
    EXPECT_TRUE(learner->LearnFolder(true));
    EXPECT_TRUE(testsupport::WaitProcessEnded(std::stoi(ReadFile(env_.Path("pid")))));
    // Told on the main thread, not on the learner's.
    EXPECT_TRUE(prompt.shown.empty());
    loop_.processPendingTasks();
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].first,
              xqvBackgroundLearning::LearningFailedText(
                  "the learning tool did not finish within 500 ms and was stopped, and the "
                  "learning database was put back as it was before"));
    EXPECT_EQ(prompt.shown[0].second, xqvPrompt::TPromptKind::Warning);
    EXPECT_EQ(ReadFile(Bayes("bayes_toks")), "toks v1");

    // Further failures of any kind: the program log only.
    StubTool("echo 'config broken' >&2\nexit 3\n");
    WriteFile(QueueFile(false, "b.msg"), Message("b", "B", "ham"));
    EXPECT_TRUE(learner->LearnFolder(false));
    fs::remove(folder_ + "sa-learn");
    WriteFile(QueueFile(true, "c.msg"), Message("c", "C", "spam"));
    learner->LearnFolder(true);
    loop_.processPendingTasks();
    EXPECT_EQ(Failures().size(), 3u);
    EXPECT_EQ(prompt.shown.size(), 1u);

    // The next run of the program tells again.
    learner.reset();
    learner = Learner();
    learner->LearnFolder(true);
    loop_.processPendingTasks();
    ASSERT_EQ(prompt.shown.size(), 2u);
    EXPECT_NE(prompt.shown[1].first.find("the learning tool could not be started"),
              std::string::npos)
        << prompt.shown[1].first;
}

TEST_F(LearnerTest, AFailingToolIsReportedAndItsFileDropped) {
    StubTool("echo 'config broken' >&2\nexit 3\n");
    WriteFile(QueueFile(false, "a.msg"), Message("a", "A", "ham"));
    auto learner = Learner();
    EXPECT_TRUE(learner->LearnFolder(false));
    EXPECT_EQ(Listing(TLearner::QueueFolder(false)), std::vector<std::string>{});
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_NE(Failures()[0].find("exited with status 3: config broken"), std::string::npos)
        << Failures()[0];
}

TEST_F(LearnerTest, ARulesSwapWaitsWhileTheToolRuns) {
    StubTool("exit 0\n");
    WriteFile(QueueFile(true, "a.msg"), Message("a", "A", "spam"));
    auto swapPossible = [] {
        return std::async(std::launch::async, [] { return xqvEngine::TRulesSwap(0ms).Held(); })
            .get();
    };
    bool duringRun = true;
    auto run = setup_.Runner;
    setup_.Runner = [&](const TRunRequest& request) {
        duringRun = swapPossible();
        return run(request);
    };
    auto learner = Learner();
    EXPECT_EQ(learner->LearnMessage(QueueFile(true, "a.msg"), true), TLearnOutcome::Finished);
    EXPECT_FALSE(duringRun);
    EXPECT_TRUE(swapPossible());
}

TEST_F(LearnerTest, QueuedMessagesAreLearnedWholeAndUnfinishedOnesNever) {
    // The stub keeps what it was given to learn.
    StubTool("for last; do :; done\ncat \"$last\" >> '" + env_.Path("learned") + "'\n");
    fs::remove_all(TLearner::QueueFolder(false));
    const std::string first = xqvBackgroundLearning::QueueMessage(false, "first message\n");
    const std::string second = xqvBackgroundLearning::QueueMessage(false, "second message\n");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadFile(first), "first message\n");
    auto learner = Learner();
    // What a writer still copying (or killed mid-copy) has written so far.
    WriteFile(TLearner::QueueFolder(false) + "/x.msg.tmp-Ab12Cd", "half a mess");
    EXPECT_TRUE(learner->LearnFolder(false));
    const std::string learned = ReadFile(env_.Path("learned"));
    EXPECT_NE(learned.find("first message\n"), std::string::npos) << learned;
    EXPECT_NE(learned.find("second message\n"), std::string::npos) << learned;
    EXPECT_EQ(learned.find("half"), std::string::npos) << learned;
    EXPECT_EQ(Listing(TLearner::QueueFolder(false)), std::vector<std::string>{"x.msg.tmp-Ab12Cd"});
}

TEST_F(LearnerTest, AStoredBodyIsQueuedPlainUnderItsOwnName) {
    const std::string body = env_.Path("Contents/0A1B2C3D-0000-4000-8000-000000000001");
    WriteFile(body, "the plain message\r\n");
    ASSERT_TRUE(xqvUtils::CipherFile(body, true, "key text"));
    const std::string target =
        TLearner::QueueFolder(true) + "/" + fs::path(body).filename().string() + ".msg";
    WriteFile(target, "an older copy");
    EXPECT_EQ(xqvBackgroundLearning::QueueStoredBody(true, body, "key text"), target);
    EXPECT_EQ(ReadFile(target), "the plain message\r\n");
    // A body that cannot be read: nothing new in the queue, the old copy stays.
    fs::remove(body);
    fs::create_directory(body);
    EXPECT_EQ(xqvBackgroundLearning::QueueStoredBody(true, body, "key text"), "");
    EXPECT_EQ(xqvBackgroundLearning::QueueStoredBody(true, env_.Path("missing"), "key text"), "");
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)),
              std::vector<std::string>{fs::path(target).filename().string()});
    EXPECT_EQ(ReadFile(target), "the plain message\r\n");
}

// What a program killed in the middle of learning, or of a page's cipher run
// into a queue, leaves behind.
TEST_F(LearnerTest, StaleLocksAndHalfWrittenQueueFilesAreRemovedAtStart) {
    WriteFile(xqvEngine::LearnerLockFile(), "");
    WriteFile(Bayes("bayes_toks"), "toks");
    WriteFile(Bayes("bayes.lock"), "");
    WriteFile(Bayes("bayes.lock.host.4242"), "");
    WriteFile(Bayes("bayes.locked-by-nobody"), "not the tool's");
    const std::string queued = QueueFile(true, "a.msg");
    const std::string plain = Message("a", "A", std::string(20000, 's'));
    WriteFile(queued, plain);
    // A cipher run killed half-way: past the file-size limit SIGXFSZ ends it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        xqvUtils::CipherFile(queued, true, "key");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    ASSERT_EQ(Listing(TLearner::QueueFolder(true)).size(), 2u);

    auto learner = Learner();
    EXPECT_FALSE(fs::exists(xqvEngine::LearnerLockFile()));
    EXPECT_EQ(Listing(folder_ + "rules/bayes"),
              (std::vector<std::string>{"bayes.locked-by-nobody", "bayes_toks"}));
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)), std::vector<std::string>{"a.msg"});
    EXPECT_EQ(ReadFile(queued), plain);
}

// Ended from outside (a kill, a crash): the run did not finish, so the
// database goes back and the tool's locks go, or the next run would wait on
// them until its limit.
TEST_F(LearnerTest, AToolEndedByAnOutsideSignalIsAKilledRun) {
    WriteFile(Bayes("bayes_seen"), "seen v1");
    WriteFile(Bayes("bayes_toks"), "toks v1");
    StubTool(HangingTool(folder_, env_.Path("")));
    WriteFile(QueueFile(true, "a.msg"), Message("a", "A", "spam"));
    std::thread killer([&] {
        for (int i = 0; i < 3000 && !fs::exists(Bayes("bayes.lock.host.4242")); ++i)
            std::this_thread::sleep_for(10ms);
        const std::string pid = ReadFile(env_.Path("pid"));
        if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
    });

    auto learner = Learner();
    EXPECT_TRUE(learner->LearnFolder(true));
    killer.join();
    EXPECT_EQ(ReadFile(Bayes("bayes_seen")), "seen v1");
    EXPECT_EQ(ReadFile(Bayes("bayes_toks")), "toks v1");
    EXPECT_FALSE(fs::exists(Bayes("bayes.lock")));
    EXPECT_FALSE(fs::exists(Bayes("bayes.lock.host.4242")));
    EXPECT_FALSE(fs::exists(xqvEngine::LearnerLockFile()));
    EXPECT_EQ(Listing(TLearner::QueueFolder(true)), std::vector<std::string>{});
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_NE(Failures()[0].find("rolled back"), std::string::npos) << Failures()[0];
}

// --- Backup and restore of one database file --------------------------------

TEST_F(LearnerTest, BackupAndRestoreOfOneFile) {
    const std::string db = Bayes("bayes_toks");
    const std::string backup = db + ".lcp";
    enum Kind { Missing, Empty, Folder, DanglingLink };
    struct Content {
        const char* text;  // nullptr: see kind
        Kind kind;
    };
    auto place = [](const std::string& path, const Content& c) {
        fs::remove_all(path);
        if (c.text) {
            WriteFile(path, c.text);
        } else if (c.kind == Empty) {
            WriteFile(path, "");
        } else if (c.kind == Folder) {
            fs::create_directories(path);
        } else if (c.kind == DanglingLink) {
            fs::create_symlink(path + ".nowhere", path);
        }
    };
    auto text = [](const std::string& path) -> std::string {
        if (fs::is_symlink(path)) return "<link>";
        if (fs::is_directory(path)) return "<folder>";
        if (!fs::exists(path)) return "<missing>";
        return ReadFile(path);
    };
    struct Case {
        const char* what;
        Content db, backup;
        bool restored;  // what RestoreBayesFile answers
        const char* dbAfterRestore;
        bool backedUp;  // what BackupBayesFile answers (from the original state)
        const char* backupAfterBackup;
    };
    const Case cases[] = {
        {"both equal", {"v1", Missing}, {"v1", Missing}, true, "v1", true, "v1"},
        {"they differ", {"v2", Missing}, {"v1", Missing}, true, "v1", true, "v2"},
        {"no backup", {"v2", Missing}, {nullptr, Missing}, false, "v2", true, "v2"},
        {"empty backup", {"v2", Missing}, {nullptr, Empty}, false, "v2", true, "v2"},
        {"unreadable backup", {"v2", Missing}, {nullptr, Folder}, false, "v2", false, "<folder>"},
        {"dangling backup", {"v2", Missing}, {nullptr, DanglingLink}, false, "v2", true, "v2"},
        {"no database", {nullptr, Missing}, {"v1", Missing}, true, "v1", false, "v1"},
        {"unreadable database", {nullptr, Folder}, {"v1", Missing}, false, "<folder>", false, "v1"},
    };
    for (const auto& c : cases) {
        place(db, c.db);
        place(backup, c.backup);
        EXPECT_EQ(xqvBackgroundLearning::RestoreBayesFile(db), c.restored) << c.what;
        EXPECT_EQ(text(db), c.dbAfterRestore) << c.what;

        place(db, c.db);
        place(backup, c.backup);
        EXPECT_EQ(xqvBackgroundLearning::BackupBayesFile(db), c.backedUp) << c.what;
        EXPECT_EQ(text(backup), c.backupAfterBackup) << c.what;
        EXPECT_EQ(text(db),
                  c.db.text ? c.db.text : (c.db.kind == Folder ? "<folder>" : "<missing>"))
            << c.what;
        // Copies go through a temporary file that never stays behind.
        for (const auto& name : Listing(folder_ + "rules/bayes"))
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << c.what << ": " << name;
    }
}

TEST_F(LearnerTest, LargeDatabaseFilesAreComparedWhole) {
    // Beyond any whole-file buffer limit, differing only in the last byte.
    const std::string db = Bayes("bayes_toks");
    std::string big(12 * 1024 * 1024, 'a');
    WriteFile(db + ".lcp", big);
    big.back() = 'b';
    WriteFile(db, big);

    EXPECT_TRUE(xqvBackgroundLearning::BackupBayesFile(db));
    EXPECT_EQ(ReadFile(db + ".lcp").back(), 'b');

    big.back() = 'c';
    WriteFile(db, big);
    EXPECT_TRUE(xqvBackgroundLearning::RestoreBayesFile(db));
    EXPECT_EQ(ReadFile(db).back(), 'b');
    EXPECT_EQ(fs::file_size(db), big.size());
}

// --- Owned by the options store -----------------------------------------------

TEST_F(LearnerTest, TheOptionsStoreRunsTheLearnerThroughTheMainDispatcher) {
    const std::string seen = env_.Path("learned");
    StubTool("echo \"$@\" >> '" + seen + "'\n");
    WriteFile(xqvEngine::LearnerLockFile(), "");
    WriteFile(QueueFile(true, "a.msg"), Message("a", "A", "spam"));
    platform::messages::SetMainDispatcher(&loop_);
    {
        xqvOptions::TOptions options(folder_ + "quillon");
        EXPECT_FALSE(fs::exists(xqvEngine::LearnerLockFile()));
        ASSERT_TRUE(PumpUntil(loop_, [&] { return !fs::exists(QueueFile(true, "a.msg")); }));
        // Freed while it waits for this thread (or idles): it ends at once.
        options.FreeLearner();
    }
    platform::messages::SetMainDispatcher(nullptr);
    EXPECT_NE(ReadFile(seen).find("--spam " + QueueFile(true, "a.msg")), std::string::npos);
}

}  // namespace
