/*
 * Drives RunRulesUpdate end to end against the fixture's fake update service, which answers the
 * status line request (page 13) and the archive request (page 35) from files in its dispatch
 * folder. A newer archive must be installed while the learning database and the user's threshold
 * survive, and a scoring session that arrives mid-swap must wait and then see the new rules.
 * Concurrent updates must run one after another, only some offered versions may start an attempt,
 * and hostile servers must be cut off within set limits. The options store must report whether an
 * update was attempted. Each test compares folder snapshots, FLQNEV and the temporary folder
 * before and after.
 */
#include "core/xqvRules/RulesUpdate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/xqvEngine/RulesGate.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvRules/Sensitivity.h"
#include "core/xqvRules/support/UpdateFixture.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "shared/RegistryCalls/RegistryCalls.h"

namespace xqvRules {
namespace {

using namespace updatetest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RegistryCalls::HKEY_CURRENT_USER;
using testsupport::ReadFile;
using testsupport::WriteFile;
using xqvOptions::kOptionsKey;
using xqvOptions::TOptions;

using RulesUpdate = ProgramFolderTest;

TEST_F(RulesUpdate, InstallsTheArchivesRulesKeepingTheDatabaseAndTheThreshold) {
    // The user's own sensitivity, which the archive's local.cf must not change.
    WriteRequiredHits(folder_, 9);
    Offer(kStatusLine);
    Serve(WordArchive(localConfig_));
    const TSnapshot before = Snapshot(folder_);
    // Before the update the word message is not spam, so a later true can only come from the new
    // rules.
    EXPECT_FALSE(ScoredAsSpam(kWordMessage));

    std::vector<TRulesUpdateStep> steps;
    int progressCalls = 0;
    std::string swapped;
    std::optional<std::jthread> session;
    std::atomic<bool> scored{false};
    bool scoredDuringSwap = true;
    bool spam = false;
    TRulesUpdateSetup setup;
    setup.Progress = [&] { ++progressCalls; };
    setup.AfterSwap = [&](const std::string& rules) { swapped = rules; };
    std::vector<std::string> temporary;
    // OnStep runs on the updating thread at each step; at DatabaseMoved it starts a scoring
    // session on another thread and holds the update until that session is parked at the rules
    // gate.
    setup.OnStep = [&](TRulesUpdateStep step) {
        steps.push_back(step);
        // Records the temporary folder's entries and their modes while the downloaded archive and
        // its unpacked copy are in place.
        if (step == TRulesUpdateStep::Unpacked) temporary = TempModes();
        if (step != TRulesUpdateStep::DatabaseMoved) return;
        // A session scoring now waits for the swap and is scored by the new rules.
        session.emplace([&] {
            spam = ScoredAsSpam(kWordMessage);
            scored = true;
        });
        // Held back at the gate, not scored yet.
        WaitForGate([](const xqvEngine::TRulesGateState& s) { return s.UsesWaiting == 1; });
        // Still false here: the session is waiting at the gate, so it has scored with neither set
        // of rules.
        scoredDuringSwap = scored;
    };
    const TRulesUpdateResult result = RunRulesUpdate(programFile_, setup);
    // Resetting the optional joins the jthread, so spam and scored are final before they are
    // checked.
    session.reset();

    EXPECT_EQ(result.Kind, TRulesUpdateKind::Installed) << result.Detail;
    EXPECT_TRUE(result.Attempted());
    // Offered comes from the status line; once installed, the stored version follows it.
    EXPECT_EQ(result.Current, 100);
    EXPECT_EQ(result.Offered, 105);
    EXPECT_EQ(TOptions::GetEngineVersion(), 105);
    // One status request, then one archive request.
    EXPECT_EQ(Requests(), "13\n35\n");
    EXPECT_EQ(steps, (std::vector<TRulesUpdateStep>{
                         TRulesUpdateStep::Unpacked, TRulesUpdateStep::CandidateBuilt,
                         TRulesUpdateStep::Checked, TRulesUpdateStep::DatabaseMoved,
                         TRulesUpdateStep::OldRulesAside, TRulesUpdateStep::Swapped}));
    EXPECT_GE(progressCalls, 2);
    // The archive and the folder it was unpacked into were private.
    EXPECT_EQ(temporary, (std::vector<std::string>{"file tdb 600", "folder 700"}));
    EXPECT_EQ(swapped, folder_ + "rules");
    EXPECT_FALSE(scoredDuringSwap);
    EXPECT_TRUE(spam);
    EXPECT_TRUE(ScoredAsSpam(kWordMessage));

    // Only the rules changed: the new files, and local.cf with the archive's
    // text and the user's threshold line. The learning database, the program
    // folder's own files and the folder modes are as they were.
    const TSnapshot after = Snapshot(folder_);
    EXPECT_EQ(Differences(before, after),
              (std::vector<std::string>{"rules/local.cf", "rules/72_quillon_word.cf", "rules/extra",
                                        "rules/extra/word.cf"}));
    const std::string config = after.at("rules/local.cf");
    EXPECT_NE(config.find("# from the 105 rules"), std::string::npos);
    // The user's threshold of 9, level 2, has replaced the archive's 3.0 and is written with one
    // decimal.
    EXPECT_NE(config.find("\nrequired_hits 9.0\n"), std::string::npos);
    EXPECT_EQ(config.find("required_hits 3.0"), std::string::npos);
    EXPECT_EQ(ReadSensitivity(folder_), 2);
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
}

// The level set at the Checked step, after the candidate was built and checked, must still be the
// level once the archive's local.cf is in place.
TEST_F(RulesUpdate, TheSensitivitySetDuringTheChecksIsTheOneKept) {
    Offer(kStatusLine);
    Serve(WordArchive(localConfig_));
    TOptions options(programFile_);
    TRulesUpdateSetup setup;
    setup.OnStep = [&](TRulesUpdateStep step) {
        if (step == TRulesUpdateStep::Checked) options.SetSensitivity(1);
    };
    const TRulesUpdateResult result = RunRulesUpdate(programFile_, setup);
    EXPECT_EQ(result.Kind, TRulesUpdateKind::Installed) << result.Detail;
    EXPECT_EQ(options.GetSensitivity(), 1);
    EXPECT_NE(ReadFile(folder_ + "rules/local.cf").find("# from the 105 rules"), std::string::npos);
}

TEST_F(RulesUpdate, OneUpdateAtATimeAndTheNextOneFindsItsVersion) {
    Offer(kStatusLine);
    Serve(WordArchive(localConfig_));
    std::promise<void> go;
    std::shared_future<void> proceed = go.get_future().share();
    std::promise<void> unpacked;
    std::future<void> firstUnpacked = unpacked.get_future();
    TRulesUpdateSetup first;
    // The first update blocks at Unpacked until go is set; unpacked tells the test thread it got
    // there, after both of its requests were made.
    first.OnStep = [&](TRulesUpdateStep step) {
        if (step != TRulesUpdateStep::Unpacked) return;
        unpacked.set_value();
        proceed.wait();
    };
    std::future<TRulesUpdateResult> one =
        std::async(std::launch::async, [&] { return RunRulesUpdate(programFile_, first); });
    EXPECT_EQ(firstUnpacked.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(Requests(), "13\n35\n");
    std::promise<void> waiting;
    std::future<void> secondWaiting = waiting.get_future();
    TRulesUpdateSetup second;
    // Fires when the second update finds another one running and starts waiting for its turn.
    second.WaitingForTurn = [&] { waiting.set_value(); };
    std::future<TRulesUpdateResult> two =
        std::async(std::launch::async, [&] { return RunRulesUpdate(programFile_, second); });
    EXPECT_EQ(secondWaiting.wait_for(60s), std::future_status::ready);
    // The second has not even asked for the version yet.
    EXPECT_EQ(Requests(), "13\n35\n");
    // Releasing the first lets it install; the second then asks for the status line once, finds
    // 105 stored and stops as UpToDate without fetching the archive.
    go.set_value();
    EXPECT_EQ(one.get().Kind, TRulesUpdateKind::Installed);
    const TRulesUpdateResult secondResult = two.get();
    EXPECT_EQ(secondResult.Kind, TRulesUpdateKind::UpToDate);
    EXPECT_EQ(secondResult.Current, 105);
    EXPECT_EQ(Requests(), "13\n35\n13\n");
}

// The version rules, with no archive to install: an attempt asks for page 35,
// finds the server's echo instead of a ZIP archive, and changes nothing.
TEST_F(RulesUpdate, InstallsOnlyNewerRulesOfTheSameMajorVersion) {
    struct Case {
        const char* name;
        std::optional<int32_t> stored;  // FLQNEV; none: missing
        // The text served for page 13; its third |-separated field is the offered version.
        std::string answer;
        TRulesUpdateKind kind;
        int32_t offered;
    };
    // Versions share a major when they share the hundreds: 199 to 200 is a new major, 250 to 260
    // is not. Only a newer version of the same major is attempted. An unreadable or absent third
    // field gives Offered 100, which is never newer here. An empty answer is NoAnswer.
    const Case cases[] = {
        {"newer", 100, "120|0|105|2560", TRulesUpdateKind::Failed, 105},
        {"missing counts as 100", std::nullopt, "120|0|105|2560", TRulesUpdateKind::Failed, 105},
        {"missing, offered 100", std::nullopt, "120|0|100|2560", TRulesUpdateKind::UpToDate, 100},
        {"same", 100, "120|0|100|2560", TRulesUpdateKind::UpToDate, 100},
        {"older", 105, "120|0|104|2560", TRulesUpdateKind::UpToDate, 104},
        {"new major", 100, "120|0|200|2560", TRulesUpdateKind::NewMajorVersion, 200},
        {"new major from 199", 199, "120|0|200", TRulesUpdateKind::NewMajorVersion, 200},
        {"within major 2", 250, "120|0|260", TRulesUpdateKind::Failed, 260},
        {"not a number", 100, "120|0|1O5|2560", TRulesUpdateKind::UpToDate, 100},
        {"no field 2", 100, "120|0", TRulesUpdateKind::UpToDate, 100},
        {"line end after it", 100, "120|0|105\r\n", TRulesUpdateKind::Failed, 105},
        {"empty answer", 100, "", TRulesUpdateKind::NoAnswer, 0},
    };
    const TSnapshot before = Snapshot(folder_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRequests();
        if (c.stored)
            TOptions::SetEngineVersion(*c.stored);
        else
            RegistryCalls::DeleteRegistryValue(HKEY_CURRENT_USER, kOptionsKey, "FLQNEV");
        Offer(c.answer);

        const TRulesUpdateResult result = RunRulesUpdate(programFile_);
        EXPECT_EQ(result.Kind, c.kind) << result.Detail;
        EXPECT_EQ(result.Offered, c.offered);
        // Page 35 serves the fake server's echo, so every attempt ends Failed, and Failed marks
        // exactly the attempted cases.
        const bool attempted = c.kind == TRulesUpdateKind::Failed;
        EXPECT_EQ(result.Attempted(), attempted);
        EXPECT_EQ(Requests(), attempted ? "13\n35\n" : "13\n");
        // A missing FLQNEV stays missing: reading it as 100 writes nothing back.
        EXPECT_EQ(RegistryCalls::RegistryValueExists(HKEY_CURRENT_USER, kOptionsKey, "FLQNEV"),
                  c.stored.has_value());
        EXPECT_EQ(TOptions::GetEngineVersion(), c.stored.value_or(100));
        EXPECT_EQ(Differences(before, Snapshot(folder_)), std::vector<std::string>{});
        EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
    }
}

// Servers that would keep the update going, or fill the temporary folder: each
// ends the update within its bounds, with its own reason, leaving nothing.
TEST_F(RulesUpdate, HostileServersEndItWithTheirOwnReason) {
    struct Case {
        const char* what;
        const char* statusPath;   // what the status line's request gets instead
        const char* archivePath;  // what the archive's request gets instead
        bool bomb;                // the archive is a ZIP bomb
        TRulesUpdateKind kind;
        std::string detail;
    };
    const Case cases[] = {
        {"status line redirects in a loop", "/loop", nullptr, false, TRulesUpdateKind::NoAnswer,
         "the update service could not be asked: the server redirected more than 10 times"},
        {"over-long status line", "/longstatus/200000", nullptr, false, TRulesUpdateKind::NoAnswer,
         "no valid HTTP reply"},
        {"status line drips", "/drip/150", nullptr, false, TRulesUpdateKind::NoAnswer,
         "the server took too long"},
        {"archive drips", nullptr, "/drip/150", false, TRulesUpdateKind::Failed,
         "the rules archive could not be downloaded (the server took too long"},
        {"archive announces 10 GB", nullptr, "/huge", false, TRulesUpdateKind::Failed,
         "the rules archive could not be downloaded (the reply is larger than 1048576 bytes"},
        {"archive without end", nullptr, "/endless", false, TRulesUpdateKind::Failed,
         "the rules archive could not be downloaded (the reply is larger than 1048576 bytes)"},
        {"archive is a ZIP bomb", nullptr, nullptr, true, TRulesUpdateKind::Failed,
         "the rules archive would unpack to more than 4194304 bytes"},
    };
    TRulesUpdateSetup setup;
    // Two-second deadlines for the status line and the archive keep each dripping reply well
    // inside the ten seconds allowed per case.
    setup.Limits.TextDeadline = setup.Limits.FileDeadline = 2s;
    // These caps appear in the expected details as 1048576 and 4194304 bytes.
    setup.ArchiveLimit = 1024 * 1024;
    setup.UnpackedLimit = 4 * 1024 * 1024;
    const TSnapshot before = Snapshot(folder_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's replies and path overrides, so each case starts from the
        // plain fake server.
        for (const char* name : {"13", "13.path", "35", "35.path"})
            fs::remove(env_.Path(std::string("dispatch/") + name));
        if (c.statusPath)
            WriteFile(env_.Path("dispatch/13.path"), c.statusPath);
        else
            Offer(kStatusLine);
        if (c.archivePath) WriteFile(env_.Path("dispatch/35.path"), c.archivePath);
        // 32 MiB of zero bytes compresses into a small archive but unpacks to eight times the 4
        // MiB cap.
        if (c.bomb)
            Serve({{"rules/72_quillon_word.cf", kWordRule},
                   {"rules/73_bomb.cf", std::string(32 * 1024 * 1024, '\0')}});

        const auto started = std::chrono::steady_clock::now();
        const TRulesUpdateResult result = RunRulesUpdate(programFile_, setup);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(result.Kind, c.kind);
        EXPECT_NE(result.Detail.find(c.detail), std::string::npos) << result.Detail;
        // Every case ends before installing, so FLQNEV stays at the fixture's 100.
        EXPECT_EQ(TOptions::GetEngineVersion(), 100);
        EXPECT_EQ(Differences(before, Snapshot(folder_)), std::vector<std::string>{});
        EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
    }
}

// UpdateRules answers whether an update was attempted: true for an offered 105 over the stored
// 100, false for an offered 100.
TEST_F(RulesUpdate, TheOptionsStoreSaysWhetherAnUpdateWasAttempted) {
    TOptions options(programFile_);
    Offer("120|0|105|2560");
    EXPECT_TRUE(options.UpdateRules());
    Offer("120|0|100|2560");
    EXPECT_FALSE(options.UpdateRules());

    // Without a connection nothing is asked, and the answer is true.
    ClearRequests();
    // Replaces the connection test, so every later update in this test sees no connection.
    InetDownloads::SetConnectionTest([] { return false; });
    Offer("120|0|105|2560");
    EXPECT_TRUE(options.UpdateRules());
    EXPECT_EQ(RunRulesUpdate(programFile_).Kind, TRulesUpdateKind::NoConnection);
    EXPECT_EQ(Requests(), "");
    EXPECT_EQ(TOptions::GetEngineVersion(), 100);
}

}  // namespace
}  // namespace xqvRules
