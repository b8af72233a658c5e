#include "core/xqvRules/RulesUpdate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/xqvEngine/RulesGate.h"
#include "core/xqvEngine/xqvEngine.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvRules/RulesUpdateThread.h"
#include "core/xqvRules/Sensitivity.h"
#include "platform/messages/EventLoop.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/xqvUtils/xqvUtils.h"
#include "support/EventPump.h"
#include "support/HttpServer.h"
#include "support/RulesFolder.h"
#include "support/TestEnv.h"

namespace xqvRules {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RegistryCalls::HKEY_CURRENT_USER;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;
using xqvOptions::kOptionsKey;
using xqvOptions::TOptions;
using TEntries = testsupport::TZipEntries;
using TSnapshot = std::map<std::string, std::string>;

constexpr const char* kStatusLine = "120|0|105|2560|101|1000";

// A rule that makes one odd word spam, and a message that carries the word.
constexpr const char* kWordRule =
    "body QUILLON_UPDATE_WORD /\\bzorbleflux\\b/i\n"
    "describe QUILLON_UPDATE_WORD The word of the rules update test\n"
    "score QUILLON_UPDATE_WORD 20.0\n";

constexpr const char* kWordMessage =
    "Message-ID: <20261215090000.777@mail.example.org>\n"
    "Date: Tue, 15 Dec 2026 09:00:00 +0000\n"
    "From: Alice Example <alice@example.org>\n"
    "To: Bob Example <bob@example.net>\n"
    "Subject: Notes from the meeting\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "Hi Bob,\n\nthe zorbleflux is ready for Thursday.\n\nAlice\n";

// Waits until the rules gate is in the state the test needs (a thread has
// reached it); false, with a test failure, when it still is not after 20 s.
bool WaitForGate(const std::function<bool(const xqvEngine::TRulesGateState&)>& ready) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!ready(xqvEngine::RulesGateState())) {
        if (std::chrono::steady_clock::now() >= end) {
            ADD_FAILURE() << "the rules gate never reached the awaited state";
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string StageFolder() { return std::string(QUILLON_BINARY_DIR) + "/stage/"; }

// Every entry below the folder: a file's bytes, a link's target, or a
// folder's mode.
TSnapshot Snapshot(const std::string& folder) {
    TSnapshot entries;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            entries[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[name] = "folder " + std::to_string(static_cast<int>(
                                            fs::status(it->path()).permissions() & fs::perms::all));
        else
            entries[name] = ReadFile(it->path().string());
    }
    return entries;
}

// The names whose entries differ between two snapshots (readable on failure,
// unlike two whole rules folders).
std::vector<std::string> Differences(const TSnapshot& a, const TSnapshot& b) {
    std::vector<std::string> names;
    for (const auto& [name, value] : a) {
        auto it = b.find(name);
        if (it == b.end() || it->second != value) names.push_back(name);
    }
    for (const auto& [name, value] : b)
        if (!a.count(name)) names.push_back(name);
    return names;
}

std::vector<std::string> TempLeftovers() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(xqvUtils::GetTempFolder(), ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// Each entry of the temporary folder as its kind, a file's first three
// letters, and its mode, sorted.
std::vector<std::string> TempModes() {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(xqvUtils::GetTempFolder())) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o",
                      static_cast<unsigned>(entry.symlink_status().permissions()));
        const std::string name = entry.path().filename().string();
        entries.push_back(entry.is_directory() ? std::string("folder ") + mode
                                               : "file " + name.substr(0, 3) + " " + mode);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The archive the tests install: a rule for the word in a file that the
// archive's own rules include, a local configuration of its own with another
// threshold, and files at the top that must never reach the program folder.
TEntries WordArchive(const std::string& localConfig) {
    std::string archiveConfig = localConfig;
    const std::string line = "required_hits 5.0";
    archiveConfig.replace(archiveConfig.find(line), line.size(), "required_hits 3.0");
    archiveConfig += "# from the 105 rules\n";
    return {{"rules/72_quillon_word.cf", "include extra/word.cf\n"},
            {"rules/extra/word.cf", kWordRule},
            {"rules/local.cf", archiveConfig},
            {"quillon", "not the program\n"},
            {"spamassassin", "#!/bin/sh\necho replaced\n"},
            {"readme.txt", "a file at the top of the archive\n"}};
}

// A program folder of the test's own: the staged scoring program, a copy of
// the staged rules with a learning database, a program file for the dispatch
// address, and a dispatch server answering from the test's folder.
class ProgramFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = env_.Path("program") + "/";
        programFile_ = testsupport::MakeProgramFolder(folder_, StageFolder());
        WriteFile(folder_ + "rules/bayes/bayes_seen", "the user's training: seen\n");
        WriteFile(folder_ + "rules/bayes/bayes_toks", "the user's training: tokens\n");
        localConfig_ = ReadFile(folder_ + "rules/local.cf");
        ASSERT_NE(localConfig_.find("required_hits 5.0"), std::string::npos);

        fs::create_directories(env_.Path("dispatch"));
        server_.emplace(env_.Root());
        ASSERT_TRUE(server_->Running()) << server_->Error();
        ASSERT_TRUE(RegistryCalls::SetRegistryValue(
            HKEY_CURRENT_USER, Affiliates::kDispatchOptionsKey, true,
            RegistryCalls::TRegKind::String, Affiliates::kDispatchHostValue, server_->Base()));
        InetDownloads::SetConnectionTest([] { return true; });
        TOptions::SetEngineVersion(100);
    }

    void TearDown() override { InetDownloads::SetConnectionTest({}); }

    void Offer(const std::string& statusLine) { WriteFile(env_.Path("dispatch/13"), statusLine); }
    void Serve(const TEntries& entries, const std::string& name = "35") {
        testsupport::MakeZipArchive(env_.Path("dispatch/" + name), entries);
    }
    // The page codes the server was asked for, one a line.
    std::string Requests() {
        const std::string path = env_.Path("dispatch/requests");
        return fs::exists(path) ? ReadFile(path) : std::string();
    }
    void ClearRequests() { fs::remove(env_.Path("dispatch/requests")); }

    bool ScoredAsSpam(const std::string& message) {
        const std::string path = env_.Path("message.eml");
        WriteFile(path, message);
        xqvEngine::TEngine engine(folder_);
        std::vector<std::string> failures;
        engine.OnFailure = [&](const std::string& text) { failures.push_back(text); };
        const bool spam = engine.IsSpam(path);
        EXPECT_EQ(failures, std::vector<std::string>{});
        return spam;
    }

    TestEnv env_;
    std::string folder_;
    std::string programFile_;
    std::string localConfig_;
    std::optional<testsupport::HttpServer> server_;
};

using RulesUpdate = ProgramFolderTest;

TEST_F(RulesUpdate, InstallsTheArchivesRulesKeepingTheDatabaseAndTheThreshold) {
    // The user's own sensitivity, which the archive's local.cf must not change.
    WriteRequiredHits(folder_, 9);
    Offer(kStatusLine);
    Serve(WordArchive(localConfig_));
    const TSnapshot before = Snapshot(folder_);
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
    setup.OnStep = [&](TRulesUpdateStep step) {
        steps.push_back(step);
        if (step == TRulesUpdateStep::Unpacked) temporary = TempModes();
        if (step != TRulesUpdateStep::DatabaseMoved) return;
        // A session scoring now waits for the swap and is scored by the new rules.
        session.emplace([&] {
            spam = ScoredAsSpam(kWordMessage);
            scored = true;
        });
        // Held back at the gate, not scored yet.
        WaitForGate([](const xqvEngine::TRulesGateState& s) { return s.UsesWaiting == 1; });
        scoredDuringSwap = scored;
    };
    const TRulesUpdateResult result = RunRulesUpdate(programFile_, setup);
    session.reset();

    EXPECT_EQ(result.Kind, TRulesUpdateKind::Installed) << result.Detail;
    EXPECT_TRUE(result.Attempted());
    EXPECT_EQ(result.Current, 100);
    EXPECT_EQ(result.Offered, 105);
    EXPECT_EQ(TOptions::GetEngineVersion(), 105);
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
    EXPECT_NE(config.find("\nrequired_hits 9.0\n"), std::string::npos);
    EXPECT_EQ(config.find("required_hits 3.0"), std::string::npos);
    EXPECT_EQ(ReadSensitivity(folder_), 2);
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
}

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
    second.WaitingForTurn = [&] { waiting.set_value(); };
    std::future<TRulesUpdateResult> two =
        std::async(std::launch::async, [&] { return RunRulesUpdate(programFile_, second); });
    EXPECT_EQ(secondWaiting.wait_for(60s), std::future_status::ready);
    // The second has not even asked for the version yet.
    EXPECT_EQ(Requests(), "13\n35\n");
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
        std::string answer;
        TRulesUpdateKind kind;
        int32_t offered;
    };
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
        const bool attempted = c.kind == TRulesUpdateKind::Failed;
        EXPECT_EQ(result.Attempted(), attempted);
        EXPECT_EQ(Requests(), attempted ? "13\n35\n" : "13\n");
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
    setup.Limits.TextDeadline = setup.Limits.FileDeadline = 2s;
    setup.ArchiveLimit = 1024 * 1024;
    setup.UnpackedLimit = 4 * 1024 * 1024;
    const TSnapshot before = Snapshot(folder_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"13", "13.path", "35", "35.path"})
            fs::remove(env_.Path(std::string("dispatch/") + name));
        if (c.statusPath)
            WriteFile(env_.Path("dispatch/13.path"), c.statusPath);
        else
            Offer(kStatusLine);
        if (c.archivePath) WriteFile(env_.Path("dispatch/35.path"), c.archivePath);
        if (c.bomb)
            Serve({{"rules/72_quillon_word.cf", kWordRule},
                   {"rules/73_bomb.cf", std::string(32 * 1024 * 1024, '\0')}});

        const auto started = std::chrono::steady_clock::now();
        const TRulesUpdateResult result = RunRulesUpdate(programFile_, setup);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(result.Kind, c.kind);
        EXPECT_NE(result.Detail.find(c.detail), std::string::npos) << result.Detail;
        EXPECT_EQ(TOptions::GetEngineVersion(), 100);
        EXPECT_EQ(Differences(before, Snapshot(folder_)), std::vector<std::string>{});
        EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
    }
}

TEST_F(RulesUpdate, TheOptionsStoreSaysWhetherAnUpdateWasAttempted) {
    TOptions options(programFile_);
    Offer("120|0|105|2560");
    EXPECT_TRUE(options.UpdateRules());
    Offer("120|0|100|2560");
    EXPECT_FALSE(options.UpdateRules());

    // Without a connection nothing is asked, and the answer is true.
    ClearRequests();
    InetDownloads::SetConnectionTest([] { return false; });
    Offer("120|0|105|2560");
    EXPECT_TRUE(options.UpdateRules());
    EXPECT_EQ(RunRulesUpdate(programFile_).Kind, TRulesUpdateKind::NoConnection);
    EXPECT_EQ(Requests(), "");
    EXPECT_EQ(TOptions::GetEngineVersion(), 100);
}

// Every failure leaves the program folder, FLQNEV and the temporary folder as
// they were.
struct FailureCase {
    const char* name;
    std::function<TEntries(const std::string& localConfig)> archive;  // none: Serve itself
    std::string detail;                                               // part of the result's text
    std::string serveAs = "35";
    bool holdScoring = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateFailure : public ProgramFolderTest,
                      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailure, LeavesEverythingAsItWas) {
    const FailureCase& c = GetParam();
    Offer(kStatusLine);
    if (c.archive) {
        Serve(c.archive(localConfig_), c.serveAs);
    } else if (c.serveAs == "damaged") {
        // A whole archive with bytes in the middle of its largest entry's
        // data spoilt; that entry does not compress, so it fills the middle.
        TEntries entries = WordArchive(localConfig_);
        std::string noise(40000, ' ');
        uint32_t seed = 12345;
        for (char& ch : noise) {
            seed = seed * 1103515245u + 12345u;
            ch = static_cast<char>(seed >> 24);
        }
        entries.push_back({"rules/73_noise.dat", noise});
        Serve(entries);
        std::string bytes = ReadFile(env_.Path("dispatch/35"));
        for (size_t i = 0; i < 16; ++i) bytes[bytes.size() / 2 + i] ^= 0x5A;
        WriteFile(env_.Path("dispatch/35"), bytes);
    } else {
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
        session.emplace([&, future = release.get_future()] {
            xqvEngine::TRulesUse use;
            holding.set_value();
            future.wait();
        });
        holding.get_future().wait();
    }
    const TRulesUpdateResult result = RunRulesUpdate(programFile_, setup);
    if (session) release.set_value();

    EXPECT_EQ(result.Kind, TRulesUpdateKind::Failed);
    EXPECT_NE(result.Detail.find(c.detail), std::string::npos) << result.Detail;
    EXPECT_TRUE(result.Attempted());
    EXPECT_EQ(TOptions::GetEngineVersion(), 100);
    EXPECT_EQ(Differences(before, Snapshot(folder_)), std::vector<std::string>{});
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
}

TEntries Rules(const std::string& name, const std::string& text) {
    return {{"rules/72_quillon_word.cf", kWordRule}, {name, text}};
}

INSTANTIATE_TEST_SUITE_P(
    RulesUpdate, UpdateFailure,
    ::testing::Values(
        FailureCase{"CutShort", WordArchive, "could not be downloaded", "35.cut"},
        FailureCase{"Damaged", nullptr, "damaged", "damaged"},
        FailureCase{"NotAnArchive", nullptr, "damaged", "page"},
        FailureCase{"NoRulesFolder",
                    [](const std::string&) {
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
                        return Rules("rules/80_plugin.cf", "lang de  TryPlugin Evil::Plugin\n");
                    },
                    "loads a plug-in"},
        FailureCase{"PluginFile",
                    [](const std::string&) { return Rules("rules/v999.PRE", "# nothing\n"); },
                    "rules/v999.PRE is a plug-in file"},
        FailureCase{"IncludeOfTheParent",
                    [](const std::string&) {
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
                        return Rules("rules/80.cf", "include __local_state_dir__/x.cf\n");
                    },
                    "outside the rules folder"},
        FailureCase{"LearningDatabase",
                    [](const std::string&) {
                        return Rules("rules/bayes/bayes_toks", "someone else's training\n");
                    },
                    "replace the learning database"},
        FailureCase{
            "FailsTheCheck",
            [](const std::string&) { return Rules("rules/80_broken.cf", "bogus_directive 1\n"); },
            "fail the scoring program's check"},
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
    bool newRules;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class UpdateKilled : public ProgramFolderTest, public ::testing::WithParamInterface<KillCase> {};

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
            if (::write(reachedPipe[1], &mark, 1) != 1) ::_exit(4);
            for (;;) ::pause();
        };
        RunRulesUpdate(programFile_, setup);
        ::_exit(3);
    }
    ::close(reachedPipe[1]);
    pollfd watch{reachedPipe[0], POLLIN, 0};
    char mark = 0;
    const bool reached = ::poll(&watch, 1, 300000) == 1 && ::read(reachedPipe[0], &mark, 1) == 1;
    ::close(reachedPipe[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(reached) << "the update never reached the step";

    { TOptions nextStart(programFile_); }

    const TSnapshot after = Snapshot(folder_);
    if (c.newRules) {
        EXPECT_EQ(Differences(before, after),
                  (std::vector<std::string>{"rules/local.cf", "rules/72_quillon_word.cf",
                                            "rules/extra", "rules/extra/word.cf"}));
    } else {
        EXPECT_EQ(Differences(before, after), std::vector<std::string>{});
    }
    EXPECT_EQ(TOptions::GetEngineVersion(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    RulesUpdate, UpdateKilled,
    ::testing::Values(KillCase{"AfterUnpacking", TRulesUpdateStep::Unpacked, false},
                      KillCase{"WithTheCandidateBuilt", TRulesUpdateStep::CandidateBuilt, false},
                      KillCase{"AfterTheChecks", TRulesUpdateStep::Checked, false},
                      KillCase{"WithTheDatabaseMoved", TRulesUpdateStep::DatabaseMoved, false},
                      KillCase{"WithTheOldRulesAside", TRulesUpdateStep::OldRulesAside, false},
                      KillCase{"AfterTheSwap", TRulesUpdateStep::Swapped, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Runs the test thread's loop until done() holds; false when it never did.
bool PumpUntil(platform::messages::EventLoop& loop, const std::function<bool()>& done) {
    return testsupport::PumpUntil(loop, done, 60s);
}

TEST_F(RulesUpdate, AWorkerReportsThroughTheDispatcherAndStopsWhenFreed) {
    platform::messages::EventLoop loop;
    Offer(kStatusLine);
    // Not an archive, but long enough to take many blocks.
    WriteFile(env_.Path("dispatch/35"), std::string(100000, 'x'));
    std::vector<int64_t> progress;
    bool onLoop = true;
    std::optional<TRulesUpdateResult> done;
    {
        TRulesUpdateThread worker(
            loop, programFile_,
            [&](int64_t bytes) {
                progress.push_back(bytes);
                onLoop = onLoop && loop.isDispatcherThread();
            },
            [&](const TRulesUpdateResult& result) {
                done = result;
                onLoop = onLoop && loop.isDispatcherThread();
            });
        ASSERT_TRUE(PumpUntil(loop, [&] { return done.has_value(); }));
    }
    EXPECT_EQ(done->Kind, TRulesUpdateKind::Failed);
    EXPECT_NE(done->Detail.find("damaged"), std::string::npos) << done->Detail;
    EXPECT_TRUE(onLoop);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100000);

    // Freed while the archive stalls: the download stops, nothing more is
    // reported, and nothing is left behind.
    fs::remove(env_.Path("dispatch/35"));
    WriteFile(env_.Path("dispatch/35.stall"), std::string(5000, 'x'));
    done.reset();
    progress.clear();
    const auto start = std::chrono::steady_clock::now();
    {
        TRulesUpdateThread worker(
            loop, programFile_, [&](int64_t bytes) { progress.push_back(bytes); },
            [&](const TRulesUpdateResult& result) { done = result; });
        // Progress may first show the previous download's count.
        ASSERT_TRUE(PumpUntil(loop, [&] {
            return !progress.empty() && progress.back() > 0 && progress.back() <= 5000;
        }));
    }
    loop.processPendingTasks();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(done.has_value());
    EXPECT_EQ(TOptions::GetEngineVersion(), 100);
    EXPECT_EQ(TempLeftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace xqvRules
