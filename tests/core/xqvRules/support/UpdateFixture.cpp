#include "core/xqvRules/support/UpdateFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/xqvEngine/xqvEngine.h"
#include "core/xqvOptions/xqvOptions.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvRules::updatetest {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RegistryCalls::HKEY_CURRENT_USER;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::string StageFolder() { return std::string(QUILLON_BINARY_DIR) + "/stage/"; }

}  // namespace

const char* const kWordRule =
    "body QUILLON_UPDATE_WORD /\\bzorbleflux\\b/i\n"
    "describe QUILLON_UPDATE_WORD The word of the rules update test\n"
    "score QUILLON_UPDATE_WORD 20.0\n";

const char* const kWordMessage =
    "Message-ID: <20261215090000.777@mail.example.org>\n"
    "Date: Tue, 15 Dec 2026 09:00:00 +0000\n"
    "From: Alice Example <alice@example.org>\n"
    "To: Bob Example <bob@example.net>\n"
    "Subject: Notes from the meeting\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "Hi Bob,\n\nthe zorbleflux is ready for Thursday.\n\nAlice\n";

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

void ProgramFolderTest::SetUp() {
    folder_ = env_.Path("program") + "/";
    programFile_ = testsupport::MakeProgramFolder(folder_, StageFolder());
    WriteFile(folder_ + "rules/bayes/bayes_seen", "the user's training: seen\n");
    WriteFile(folder_ + "rules/bayes/bayes_toks", "the user's training: tokens\n");
    localConfig_ = ReadFile(folder_ + "rules/local.cf");
    ASSERT_NE(localConfig_.find("required_hits 5.0"), std::string::npos);

    fs::create_directories(env_.Path("dispatch"));
    server_.emplace(env_.Root());
    ASSERT_TRUE(server_->Running()) << server_->Error();
    ASSERT_TRUE(RegistryCalls::SetRegistryValue(HKEY_CURRENT_USER, Affiliates::kDispatchOptionsKey,
                                                true, RegistryCalls::TRegKind::String,
                                                Affiliates::kDispatchHostValue, server_->Base()));
    InetDownloads::SetConnectionTest([] { return true; });
    xqvOptions::TOptions::SetEngineVersion(100);
}

void ProgramFolderTest::TearDown() { InetDownloads::SetConnectionTest({}); }

void ProgramFolderTest::Offer(const std::string& statusLine) {
    WriteFile(env_.Path("dispatch/13"), statusLine);
}

void ProgramFolderTest::Serve(const TEntries& entries, const std::string& name,
                              const std::vector<std::string>& links) {
    testsupport::MakeZipArchive(env_.Path("dispatch/" + name), entries, links);
}

std::string ProgramFolderTest::Requests() {
    const std::string path = env_.Path("dispatch/requests");
    return fs::exists(path) ? ReadFile(path) : std::string();
}

void ProgramFolderTest::ClearRequests() { fs::remove(env_.Path("dispatch/requests")); }

bool ProgramFolderTest::ScoredAsSpam(const std::string& message) {
    const std::string path = env_.Path("message.eml");
    WriteFile(path, message);
    xqvEngine::TEngine engine(folder_);
    std::vector<std::string> failures;
    engine.OnFailure = [&](const std::string& text) { failures.push_back(text); };
    const bool spam = engine.IsSpam(path);
    EXPECT_EQ(failures, std::vector<std::string>{});
    return spam;
}

}  // namespace xqvRules::updatetest
