/*
 * Tests for TEngine, which scores a message file by running the scoring program in a program
 * folder and calls it spam when its output holds the marker. Most tests use a fixture whose scorer
 * is a shell stub written per test. The stub controls what is printed, the exit status and the run
 * time, and it leaves side files that the test reads back. The tests cover the arguments and
 * working folder, marker matching, failures reported through OnFailure, temporary-file cleanup,
 * the run limit, the learner's lock and the rules swap. The last tests run the staged real scorer.
 */
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/xqvEngine/RulesGate.h"
#include "core/xqvEngine/support/ScoringMessages.h"
#include "core/xqvEngine/xqvEngine.h"
#include "gtest/gtest.h"
#include "shared/xqvUtils/xqvUtils.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using testsupport::kGtubeMessage;
using testsupport::PlainMessage;
using testsupport::ReadFile;
using testsupport::StageFolder;
using testsupport::TestEnv;
using testsupport::WriteFile;
using xqvEngine::TEngine;
using xqvEngine::TEngineLimits;
using namespace std::chrono_literals;

namespace {

// Permissions are replaced with owner read, write and execute only, so the stub can be started as
// a program.
void WriteExecutable(const std::string& path, const std::string& text) {
    WriteFile(path, text);
    fs::permissions(path, fs::perms::owner_all);
}

// The files left in this process's private temporary folder.
std::vector<std::string> TempLeftovers() {
    std::vector<std::string> names;
    const std::string folder = xqvUtils::GetTempFolder();
    std::error_code ec;
    // The error_code overload turns a missing or unreadable folder into an empty list rather than
    // an exception.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// A program folder of the test's own whose scoring program is a shell stub.
class StubScorer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Blanks and quotes in the path must reach the scorer unchanged.
        folder_ = env_.Path("Quillon 's $(program) folder") + "/";
        // The scorer's arguments name this rules subfolder, so it must exist before any run.
        fs::create_directories(folder_ + "rules");
        WriteFile(env_.Path("message.eml"), PlainMessage("nothing special"));
        // The learner's lock file lives in the data folder, so the folder must exist for the lock
        // tests to create it.
        fs::create_directories(xqvUtils::GetDataFolder());
    }

    // Each call overwrites the previous stub, and the body runs under /bin/sh.
    void Stub(const std::string& body) {
        WriteExecutable(folder_ + "spamassassin", "#!/bin/sh\n" + body);
    }

    std::unique_ptr<TEngine> Engine(TEngineLimits limits = {}) {
        auto engine = std::make_unique<TEngine>(folder_, limits);
        // Every engine from this fixture appends to the same failures_, which is never cleared
        // automatically, so a test that loops must clear it itself.
        engine->OnFailure = [this](const std::string& text) { failures_.push_back(text); };
        return engine;
    }

    TestEnv env_;
    std::string folder_;
    std::vector<std::string> failures_;
};

}  // namespace

TEST_F(StubScorer, RunsTheScorerFromTheProgramFolderWithTheMessageOnStandardInput) {
    // The stub records its arguments one per line, its working folder and the modes of its stdout
    // and stderr files and their folders. It then copies the message through unchanged, so no
    // marker appears.
    Stub("printf '%s\\n' \"$@\" > \"" + env_.Path("args") + "\"\npwd > \"" + env_.Path("cwd") +
         "\"\n"
         // The output files hold mail: owner only, in an owner-only folder.
         "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
         "stat -c %a \"$out\" \"${out%/*}\" \"$err\" \"${err%/*}\" > \"" +
         env_.Path("modes") + "\"\ncat\n");
    auto engine = Engine();
    EXPECT_FALSE(engine->IsSpam(env_.Path("message.eml")));
    EXPECT_TRUE(failures_.empty());

    std::string expected;
    // Building the expected text from ScorerArguments shows the engine passes exactly that list,
    // and the next check pins what the list holds.
    for (const auto& a : xqvEngine::ScorerArguments(folder_)) expected += a + "\n";
    EXPECT_EQ(ReadFile(env_.Path("args")), expected);
    EXPECT_EQ(expected,
              "-L\n-C\n" + folder_ + "rules\n-x\n--siteconfigpath=/dev/null\n-p\n/dev/null\n");
    EXPECT_EQ(ReadFile(env_.Path("cwd")), fs::canonical(folder_).string() + "\n");
    // The four modes are, in order: the stdout file, its folder, the stderr file and its folder.
    EXPECT_EQ(ReadFile(env_.Path("modes")), "600\n700\n600\n700\n");
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(StubScorer, TheMarkerAnywhereInTheOutputMeansSpam) {
    // The stub passes the message through, as the real scorer does.
    Stub("cat\n");
    struct Case {
        std::string message;
        bool spam;
    };
    // A match needs the exact upper-case marker in one piece, in either a header or the body. A
    // marker broken by a CRLF does not count, so the search runs over the raw output rather than
    // over unfolded lines.
    const Case cases[] = {
        {"X-Spam-Flag: FLQNP_SPAM\r\n" + PlainMessage("nothing special"), true},
        {PlainMessage("the text FLQNP_SPAM in the body"), true},
        {PlainMessage("a marker split FLQNP_\r\nSPAM over two lines"), false},
        {PlainMessage("lower case flqnp_spam"), false},
        {PlainMessage("nothing special"), false},
    };
    for (const auto& c : cases) {
        WriteFile(env_.Path("case.eml"), c.message);
        // A fresh engine and a cleanup check for each case show that every single run removes its
        // own temporary files.
        auto engine = Engine();
        EXPECT_EQ(engine->IsSpam(env_.Path("case.eml")), c.spam) << c.message;
        EXPECT_TRUE(TempLeftovers().empty());
    }
    EXPECT_TRUE(failures_.empty());
}

TEST_F(StubScorer, ScoringFailuresCountAsNotSpamAndAreReported) {
    struct Case {
        const char* what;
        const char* stub;  // nullptr: no scoring program at all
        const char* reported;
    };
    // The second and third stubs print the marker but still yield not spam, so a failed run
    // outweighs the marker. The reported text carries the status or signal and the scorer's
    // stderr.
    const Case cases[] = {
        {"missing scorer", nullptr, "could not be started"},
        {"failing scorer that printed the marker",
         "echo FLQNP_SPAM\necho 'rules broken' >&2\nexit 2\n",
         "exited with status 2: rules broken"},
        {"scorer killed by a signal", "echo FLQNP_SPAM\nkill -TERM $$\n", "ended by signal 15"},
        {"scorer that writes nothing", "cat > /dev/null\n", "wrote nothing"},
    };
    for (const auto& c : cases) {
        // The scorer is removed first so the nullptr case really has no program left over from the
        // case before.
        fs::remove(folder_ + "spamassassin");
        if (c.stub) Stub(c.stub);
        // Clearing here lets the size check count only this case's report.
        failures_.clear();
        auto engine = Engine();
        EXPECT_FALSE(engine->IsSpam(env_.Path("message.eml"))) << c.what;
        ASSERT_EQ(failures_.size(), 1u) << c.what;
        EXPECT_NE(failures_[0].find(c.reported), std::string::npos)
            << c.what << ": " << failures_[0];
        EXPECT_NE(failures_[0].find("SCORING FAILED"), std::string::npos) << failures_[0];
        EXPECT_TRUE(TempLeftovers().empty()) << c.what;
    }
}

TEST_F(StubScorer, NoRoomForTemporaryFilesIsRaisedBeforeScoring) {
    const std::string ran = env_.Path("ran");
    Stub("touch '" + ran + "'\ncat\n");
    // A temporary folder that cannot be made.
    WriteFile(env_.Path("not-a-folder"), "");
    // TMPDIR names a regular file, so no temporary folder can be made there. That failure is
    // thrown as runtime_error instead of going to OnFailure, and the missing ran file shows the
    // scorer never started.
    env_.Set("TMPDIR", env_.Path("not-a-folder"));
    auto engine = Engine();
    EXPECT_THROW(engine->IsSpam(env_.Path("message.eml")), std::runtime_error);
    EXPECT_FALSE(fs::exists(ran));
}

TEST_F(StubScorer, AScorerPastItsLimitIsKilledWithEverythingItStarted) {
    const std::string pidFile = env_.Path("grandchild.pid");
    // The shell prints the marker, starts a 300-second sleep in the background, records its pid
    // and waits. This keeps it running past the 1500 ms limit.
    Stub("echo FLQNP_SPAM\nsleep 300 & echo $! > '" + pidFile + "'\nwait\n");
    TEngineLimits limits;
    limits.RunLimit = 1500ms;
    auto engine = Engine(limits);

    EXPECT_FALSE(engine->IsSpam(env_.Path("message.eml")));
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_NE(failures_[0].find("killed"), std::string::npos) << failures_[0];
    EXPECT_TRUE(TempLeftovers().empty());

    const std::string pidText = ReadFile(pidFile);
    ASSERT_FALSE(pidText.empty());
    const pid_t grandchild = std::stoi(pidText);
    // The background sleep must end as well, so the kill reaches the processes the scorer started
    // and not only the shell.
    const bool ended = testsupport::WaitProcessEnded(grandchild);
    EXPECT_TRUE(ended);
    // This keeps a failed check from leaving the sleep running after the test.
    if (!ended) ::kill(grandchild, SIGKILL);
}

TEST_F(StubScorer, TheLearnersLockFileHoldsTheRunBack) {
    const std::string lock = xqvEngine::LearnerLockFile();
    EXPECT_EQ(lock, xqvUtils::GetDataFolder() + "/lock.lrn");
    // The stub notes whether the lock was there when scoring began.
    const std::string seen = env_.Path("lock-seen");
    Stub("if [ -e '" + lock + "' ]; then echo present; else echo absent; fi > '" + seen +
         "'\ncat\n");

    {
        // No lock: the first look lets the run go. A wait of any length
        // would hold this test for an hour.
        TEngineLimits limits;
        limits.LockPoll = std::chrono::hours(1);
        limits.LockWait = std::chrono::hours(1);
        auto engine = Engine(limits);
        // The lock is absent, so the run goes ahead at once and the stub sees no lock.
        EXPECT_FALSE(engine->IsSpam(env_.Path("message.eml")));
        EXPECT_EQ(ReadFile(seen), "absent\n");
    }
    {
        // The learner finishes while the run waits: scoring starts after it.
        WriteFile(lock, "");
        // OnWaitingForLearner fulfils this promise, and the learner thread removes the lock only
        // after that. The test therefore exercises the waiting path instead of racing it, and the
        // 60 s bound stops a run that never waits from hanging the thread.
        std::promise<void> waiting;
        std::future<void> runWaiting = waiting.get_future();
        std::thread learner([&] {
            EXPECT_EQ(runWaiting.wait_for(60s), std::future_status::ready);
            fs::remove(lock);
        });
        TEngineLimits limits;
        limits.LockPoll = 20ms;
        limits.LockWait = std::chrono::hours(1);
        auto engine = Engine(limits);
        engine->OnWaitingForLearner = [&] { waiting.set_value(); };
        EXPECT_FALSE(engine->IsSpam(env_.Path("message.eml")));
        learner.join();
        // Absent here shows that scoring began only after the lock was removed.
        EXPECT_EQ(ReadFile(seen), "absent\n");
    }
    {
        // A lock that stays (a learner that died) only delays the run.
        WriteFile(lock, "");
        TEngineLimits limits;
        limits.LockPoll = 20ms;
        // A LockWait of 100 ms caps the delay. After it the scorer runs while the lock is still
        // present, and the engine leaves the lock file in place.
        limits.LockWait = 100ms;
        auto engine = Engine(limits);
        EXPECT_FALSE(engine->IsSpam(env_.Path("message.eml")));
        EXPECT_EQ(ReadFile(seen), "present\n");
        EXPECT_TRUE(fs::exists(lock));
    }
    // None of the three lock cases counts as a scoring failure.
    EXPECT_TRUE(failures_.empty());
}

TEST_F(StubScorer, ARulesSwapWaitsUntilTheScorerHasEnded) {
    // The scorer runs until the test lets it end.
    const std::string started = env_.Path("started");
    const std::string release = env_.Path("release");
    Stub("touch '" + started + "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.01; done\ncat\n");
    auto engine = Engine();
    // The jthread also joins when the scope ends, so the session thread cannot outlive the engine
    // it uses.
    std::jthread session([&] { engine->IsSpam(env_.Path("message.eml")); });
    const auto end = std::chrono::steady_clock::now() + 60s;
    // This polls for up to 60 s for the stub's started file.
    while (!fs::exists(started) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(fs::exists(started));
    // With a zero timeout, the swap cannot be held while the scorer is running. Each temporary
    // guard ends with its statement, so the later check starts from scratch.
    EXPECT_FALSE(xqvEngine::TRulesSwap(0ms).Held());
    WriteFile(release, "");
    session.join();
    // Once IsSpam has returned, a swap can be held at once.
    EXPECT_TRUE(xqvEngine::TRulesSwap(0ms).Held());
}

TEST(Stage, HoldsTheProgramsAndTheRulesFolder) {
    const std::string stage = StageFolder();
    for (const char* program : {"spamassassin", "sa-learn"}) {
        // Both programs must be symlinks whose targets the owner can execute.
        EXPECT_TRUE(fs::is_symlink(stage + program)) << program;
        EXPECT_NE(fs::status(stage + program).permissions() & fs::perms::owner_exec,
                  fs::perms::none)
            << program;
    }
    EXPECT_GT(fs::file_size(stage + "spamassassin.license"), 0u);
    EXPECT_TRUE(fs::is_directory(stage + "rules/bayes"));
    EXPECT_TRUE(fs::exists(stage + "rules/init.pre"));
    EXPECT_TRUE(fs::exists(stage + "rules/50_scores.cf"));

    // The Options page rewrites every line that mentions the threshold and
    // reads the last one, so there must be exactly one.
    std::ifstream cf(stage + "rules/local.cf");
    std::string line;
    std::vector<std::string> thresholds;
    // Every line that mentions the threshold is collected, so a second mention or a changed value
    // fails the check.
    while (std::getline(cf, line))
        if (line.find("required_hits") != std::string::npos) thresholds.push_back(line);
    EXPECT_EQ(thresholds, std::vector<std::string>{"required_hits 5.0"});
}

// The real scoring program from the staged program folder.
TEST(RealScorer, GtubeIsSpamAndAPlainMessageIsNot) {
    TestEnv env;
    std::vector<std::string> failures;
    WriteFile(env.Path("gtube.eml"), kGtubeMessage);
    WriteFile(env.Path("plain.eml"), PlainMessage("nothing special"));

    TEngine engine(StageFolder());
    engine.OnFailure = [&](const std::string& text) { failures.push_back(text); };
    // The GTUBE test message is one that SpamAssassin always flags, while the plain message has no
    // reason to score.
    EXPECT_TRUE(engine.IsSpam(env.Path("gtube.eml")));
    EXPECT_FALSE(engine.IsSpam(env.Path("plain.eml")));
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_TRUE(TempLeftovers().empty());
}

TEST(RealScorer, OnlyTheRulesFolderSetsTheThreshold) {
    TestEnv env;
    // A copy of the staged folder with one extra rule worth 6 points, so the
    // threshold can be moved without touching the stage.
    const std::string folder = env.Path("program") + "/";
    fs::create_directories(folder);
    // The copy links to the same target as the stage's scorer, and the rules are copied so that
    // rewriting local.cf leaves the stage alone.
    fs::create_symlink(fs::read_symlink(StageFolder() + "spamassassin"), folder + "spamassassin");
    fs::copy(StageFolder() + "rules", folder + "rules", fs::copy_options::recursive);
    WriteFile(folder + "rules/zz_six_points.cf",
              "body QUILLON_TEST_SIX /\\bquillon six points\\b/\nscore QUILLON_TEST_SIX 6.0\n");
    WriteFile(env.Path("six.eml"), PlainMessage("quillon six points"));
    // User preferences that would flag it if they were read.
    env.Set("HOME", env.Path("home"));
    WriteFile(env.Path("home/.spamassassin/user_prefs"), "required_score 3\n");

    const std::string localCf = ReadFile(folder + "rules/local.cf");
    const std::string threshold = "required_hits 5.0";
    ASSERT_NE(localCf.find(threshold), std::string::npos);
    std::vector<std::string> failures;
    // Each call starts from the original local.cf text, swaps its single threshold line and scores
    // with a new engine. With a value of 15.0, the 6 points stay below it and the message is not
    // spam. With 5.0, the 6 points reach it and the message is spam.
    auto withThreshold = [&](const char* value) {
        std::string text = localCf;
        text.replace(text.find(threshold), threshold.size(), std::string("required_hits ") + value);
        WriteFile(folder + "rules/local.cf", text);
        TEngine engine(folder);
        engine.OnFailure = [&](const std::string& text) { failures.push_back(text); };
        return engine.IsSpam(env.Path("six.eml"));
    };
    EXPECT_FALSE(withThreshold("15.0"));
    EXPECT_TRUE(withThreshold("5.0"));
    EXPECT_EQ(failures, std::vector<std::string>{});
}
