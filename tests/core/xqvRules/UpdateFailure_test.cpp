// The update's ways to fail: every failure, and a process killed at every
// step, leave whole rules behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/xqvEngine/RulesGate.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvRules/RulesUpdate.h"
#include "core/xqvRules/support/UpdateFixture.h"

namespace xqvRules {
namespace {

using namespace updatetest;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WriteFile;
using xqvOptions::TOptions;

// Every failure leaves the program folder, FLQNEV and the temporary folder as
// they were.
struct FailureCase {
    const char* name;
    // Builds the archive's entries from the program's local.cf text; when empty, the test body
    // serves a damaged archive or a plain page instead, chosen by serveAs.
    std::function<TEntries(const std::string& localConfig)> archive;  // none: Serve itself
    std::string detail;                                               // part of the result's text
    // Passed to Serve as the page name, such as 35.cut for a download cut short; the values
    // damaged and page only steer the test body's branches.
    std::string serveAs = "35";
    // Holds a rules use open through the update, so the swap cannot happen in time.
    bool holdScoring = false;
    std::vector<std::string> links = {};  // entries stored as symbolic links
};

// Lets GoogleTest print a case by its name in failure messages instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateFailure : public ProgramFolderTest,
                      public ::testing::WithParamInterface<FailureCase> {};

// Each case gets past the version check, since the status line offers a newer version, so the
// result must count as attempted and end Failed with the case's own text.
TEST_P(UpdateFailure, LeavesEverythingAsItWas) {
    const FailureCase& c = GetParam();
    Offer(kStatusLine);
    if (c.archive) {
        Serve(c.archive(localConfig_), c.serveAs, c.links);
    } else if (c.serveAs == "damaged") {
        // A whole archive with bytes in the middle of its largest entry's
        // data spoilt; that entry does not compress, so it fills the middle.
        TEntries entries = WordArchive(localConfig_);
        // The noise comes from a fixed seed, so every run builds the same archive, and its
        // pseudo-random bytes do not compress.
        std::string noise(40000, ' ');
        uint32_t seed = 12345;
        for (char& ch : noise) {
            seed = seed * 1103515245u + 12345u;
            ch = static_cast<char>(seed >> 24);
        }
        entries.push_back({"rules/73_noise.dat", noise});
        Serve(entries);
        std::string bytes = ReadFile(env_.Path("dispatch/35"));
        // XOR with 0x5A changes each of the 16 middle bytes, which lie inside the noise entry's
        // stored data; the archive still opens, and that entry is reported damaged.
        for (size_t i = 0; i < 16; ++i) bytes[bytes.size() / 2 + i] ^= 0x5A;
        WriteFile(env_.Path("dispatch/35"), bytes);
    } else {
        // Reached for the NotAnArchive case: an HTML page where the archive should be.
        WriteFile(env_.Path("dispatch/35"), "<html>down for maintenance</html>\n");
    }
    const TSnapshot before = Snapshot(folder_);

    std::optional<std::jthread> session;
    std::promise<void> release;
    TRulesUpdateSetup setup;
    if (c.holdScoring) {
        // A scoring run that does not end within the update's patience.
        setup.SwapWait = 300ms;
        std::promise<void> holding;
        // The future is moved into the thread, and holding is set only once the use is held, so
        // the update starts with the gate already taken.
        session.emplace([&, future = release.get_future()] {
            xqvEngine::TRulesUse use;
            holding.set_value();
            future.wait();
        });
        holding.get_future().wait();
    }
    const TRulesUpdateResult result = RunRulesUpdate(programFile_, setup);
    // Ends the held use after the update has returned; the jthread is joined when session goes out
    // of scope.
    if (session) release.set_value();

    EXPECT_EQ(result.Kind, TRulesUpdateKind::Failed);
    EXPECT_NE(result.Detail.find(c.detail), std::string::npos) << result.Detail;
    // Said in words, with names as the archive holds them.
    EXPECT_EQ(result.Detail.find("code "), std::string::npos) << result.Detail;
    EXPECT_EQ(result.Detail.find('\\'), std::string::npos) << result.Detail;
    EXPECT_TRUE(result.Attempted());
    EXPECT_EQ(TOptions::GetEngineVersion(), 100);
    EXPECT_EQ(Differences(before, Snapshot(folder_)), std::vector<std::string>{});
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
}

// The word rule plus one extra entry, so each case fails only because of that entry.
TEntries Rules(const std::string& name, const std::string& text) {
    return {{"rules/72_quillon_word.cf", kWordRule}, {name, text}};
}

// Cases with a null archive and serveAs set to damaged or page take the body's own branches; the
// lambda's parameter name names each generated test.
INSTANTIATE_TEST_SUITE_P(
    RulesUpdate, UpdateFailure,
    ::testing::Values(
        FailureCase{"CutShort", WordArchive, "could not be downloaded", "35.cut"},
        FailureCase{"Damaged", nullptr, "the rules archive is damaged: rules/73_noise.dat ",
                    "damaged"},
        FailureCase{"NotAnArchive", nullptr, "the rules archive is not a valid ZIP archive",
                    "page"},
        FailureCase{"EntryOutside",
                    [](const std::string&) { return Rules("../evil.cf", kWordRule); },
                    "the rules archive was refused: ../evil.cf lies outside the rules folder"},
        FailureCase{"LinkEntry",
                    [](const std::string&) { return Rules("rules/etc", "/etc"); },
                    "the rules archive was refused: rules/etc is a symbolic link",
                    "35",
                    false,
                    {"rules/etc"}},
        FailureCase{"NoRulesFolder",
                    [](const std::string&) {
                        // One entry named like the program file and one rules file, but no rules
                        // folder at all.
                        return TEntries{{"quillon", "not the program\n"},
                                        {"72_quillon_word.cf", kWordRule}};
                    },
                    "no rules folder"},
        FailureCase{"TopLevelFilesAndAPlugin",
                    [](const std::string&) {
                        return TEntries{{"quillon", "not the program\n"},
                                        {"spamassassin", "#!/bin/sh\necho replaced\n"},
                                        {"rules/72_quillon_word.cf", kWordRule},
                                        {"rules/80_plugin.cf",
                                         "ifplugin Mail::SpamAssassin::Plugin::Check\n"
                                         "  loadplugin Evil::Plugin /tmp/evil.pm\nendif\n"}};
                    },
                    "rules/80_plugin.cf line 2 loads a plug-in"},
        FailureCase{"TryPluginInALanguage",
                    [](const std::string&) {
                        // A TryPlugin behind a lang prefix, with two blanks before it, is still
                        // caught.
                        return Rules("rules/80_plugin.cf", "lang de  TryPlugin Evil::Plugin\n");
                    },
                    "loads a plug-in"},
        FailureCase{"PluginFile",
                    [](const std::string&) { return Rules("rules/v999.PRE", "# nothing\n"); },
                    "rules/v999.PRE is a plug-in file"},
        FailureCase{"IncludeOfTheParent",
                    [](const std::string&) {
                        // From rules/extra, two levels up already leaves the rules folder.
                        return Rules("rules/extra/80.cf", "include ../../evil.cf\n");
                    },
                    "outside the rules folder"},
        FailureCase{"IncludeOfAnAbsolutePath",
                    [](const std::string&) { return Rules("rules/80.cf", "INCLUDE /etc/x.cf\n"); },
                    "outside the rules folder"},
        FailureCase{"IncludeOfTheHomeFolder",
                    [](const std::string&) { return Rules("rules/80.cf", "include ~/x.cf\n"); },
                    "outside the rules folder"},
        FailureCase{"IncludeOfANamedFolder",
                    [](const std::string&) {
                        // A path that starts with a named folder is refused like a path outside
                        // the rules folder.
                        return Rules("rules/80.cf", "include __local_state_dir__/x.cf\n");
                    },
                    "outside the rules folder"},
        FailureCase{"LearningDatabase",
                    [](const std::string&) {
                        // An entry under rules/bayes would overwrite the user's learning database.
                        return Rules("rules/bayes/bayes_toks", "someone else's training\n");
                    },
                    "replace the learning database"},
        FailureCase{
            "FailsTheCheck",
            [](const std::string&) { return Rules("rules/80_broken.cf", "bogus_directive 1\n"); },
            "fail the scoring program's check"},
        // The check itself passes this one, complaining all the same.
        FailureCase{"ConditionalThatDoesNotParse",
                    [](const std::string&) {
                        return Rules("rules/80_conditional.cf",
                                     "if (version >= \nbody QUILLON_NEVER /zzqxq/\nendif\n");
                    },
                    "fail the scoring program's check: config: error parsing conditional"},
        FailureCase{"NoLongerMarksSpam",
                    [](const std::string&) {
                        return Rules("rules/local.cf", "required_hits 5.0\nreport_safe 0\n");
                    },
                    "do not mark the test message as spam"},
        FailureCase{"ScoringKeepsRunning", WordArchive, "kept running", "35", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A process killed at each step of an update: at the next start (the options
// store is made again) the old rules are there, with their learning database,
// and nothing of the update is left; killed after the swap, the new rules are.
struct KillCase {
    const char* name;
    TRulesUpdateStep at;
    // Whether the killed update should leave the archive's rules in place.
    bool newRules;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class UpdateKilled : public ProgramFolderTest, public ::testing::WithParamInterface<KillCase> {};

// A forked child runs the update and stops at the case's step; the parent kills it there and
// checks what the next start finds.
TEST_P(UpdateKilled, TheNextStartFindsWholeRules) {
    const KillCase& c = GetParam();
    Offer(kStatusLine);
    Serve(WordArchive(localConfig_));
    const TSnapshot before = Snapshot(folder_);
    // The child writes one byte when it reaches the step; its end of the pipe
    // closes when it ends without reaching it. The programs it starts do not
    // inherit the pipe.
    int reachedPipe[2];
    ASSERT_EQ(::pipe2(reachedPipe, O_CLOEXEC), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(reachedPipe[0]);
        TRulesUpdateSetup setup;
        setup.OnStep = [&](TRulesUpdateStep step) {
            if (step != c.at) return;
            const char mark = 'r';
            // A failed write ends the child with status 4 and closes its end, so the parent reads
            // no byte.
            if (::write(reachedPipe[1], &mark, 1) != 1) ::_exit(4);
            // Parks the child at this step until SIGKILL, so the kill lands exactly after it.
            for (;;) ::pause();
        };
        // Returning means the step never came; the child then uses _exit, so none of the copied
        // test process's atexit handlers or static destructors run.
        RunRulesUpdate(programFile_, setup);
        ::_exit(3);
    }
    ::close(reachedPipe[1]);
    pollfd watch{reachedPipe[0], POLLIN, 0};
    char mark = 0;
    // Waits up to 300000 ms, five minutes; if the child ends first, poll reports the closed pipe
    // and read returns 0, so reached is false.
    const bool reached = ::poll(&watch, 1, 300000) == 1 && ::read(reachedPipe[0], &mark, 1) == 1;
    ::close(reachedPipe[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(reached) << "the update never reached the step";

    { TOptions nextStart(programFile_); }

    const TSnapshot after = Snapshot(folder_);
    // Killed after Swapped, the same four rules paths differ as after a full install; at any
    // earlier step nothing does.
    if (c.newRules) {
        EXPECT_EQ(Differences(before, after),
                  (std::vector<std::string>{"rules/local.cf", "rules/72_quillon_word.cf",
                                            "rules/extra", "rules/extra/word.cf"}));
    } else {
        EXPECT_EQ(Differences(before, after), std::vector<std::string>{});
    }
    // FLQNEV reads 100 in every case, including after the swap.
    EXPECT_EQ(TOptions::GetEngineVersion(), 100);
}

// One case per step RunRulesUpdate reports, in order; only the last expects the new rules.
INSTANTIATE_TEST_SUITE_P(
    RulesUpdate, UpdateKilled,
    ::testing::Values(KillCase{"AfterUnpacking", TRulesUpdateStep::Unpacked, false},
                      KillCase{"WithTheCandidateBuilt", TRulesUpdateStep::CandidateBuilt, false},
                      KillCase{"AfterTheChecks", TRulesUpdateStep::Checked, false},
                      KillCase{"WithTheDatabaseMoved", TRulesUpdateStep::DatabaseMoved, false},
                      KillCase{"WithTheOldRulesAside", TRulesUpdateStep::OldRulesAside, false},
                      KillCase{"AfterTheSwap", TRulesUpdateStep::Swapped, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xqvRules
