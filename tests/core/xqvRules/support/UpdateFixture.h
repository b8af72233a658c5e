// What the rules update's tests share: a program folder of the test's own
// with the staged scoring program and rules, a dispatch server answering from
// the test's folder, the archive they install, and views of the program and
// temporary folders to compare before and after.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/xqvEngine/RulesGate.h"
#include "support/HttpServer.h"
#include "support/RulesFolder.h"
#include "support/TestEnv.h"

namespace xqvRules::updatetest {

using TEntries = testsupport::TZipEntries;
using TSnapshot = std::map<std::string, std::string>;

inline constexpr const char* kStatusLine = "120|0|105|2560|101|1000";

// A rule that makes one odd word spam, and a message that carries the word.
extern const char* const kWordRule;
extern const char* const kWordMessage;

// Waits until the rules gate is in the state the test needs (a thread has
// reached it); false, with a test failure, when it still is not after 20 s.
bool WaitForGate(const std::function<bool(const xqvEngine::TRulesGateState&)>& ready);

// Every entry below the folder: a file's bytes, a link's target, or a
// folder's mode.
TSnapshot Snapshot(const std::string& folder);

// The names whose entries differ between two snapshots (readable on failure,
// unlike two whole rules folders).
std::vector<std::string> Differences(const TSnapshot& a, const TSnapshot& b);

// The names in the temporary folder.
std::vector<std::string> TempLeftovers();

// Each entry of the temporary folder as its kind, a file's first three
// letters, and its mode, sorted.
std::vector<std::string> TempModes();

// The archive the tests install: a rule for the word in a file that the
// archive's own rules include, a local configuration of its own with another
// threshold, and files at the top that must never reach the program folder.
TEntries WordArchive(const std::string& localConfig);

// A program folder of the test's own: the staged scoring program, a copy of
// the staged rules with a learning database, a program file for the dispatch
// address, and a dispatch server answering from the test's folder. FLQNEV is
// 100 at the start.
class ProgramFolderTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void Offer(const std::string& statusLine);
    // links: entries stored as symbolic links (testsupport::MakeZipArchive).
    void Serve(const TEntries& entries, const std::string& name = "35",
               const std::vector<std::string>& links = {});
    // The page codes the server was asked for, one a line.
    std::string Requests();
    void ClearRequests();
    bool ScoredAsSpam(const std::string& message);

    testsupport::TestEnv env_;
    std::string folder_;
    std::string programFile_;
    std::string localConfig_;
    std::optional<testsupport::HttpServer> server_;
};

}  // namespace xqvRules::updatetest
