// The stores' change record under kills: a child process changes a store and
// is killed with SIGKILL at a chosen step (through the step seam), then the
// store is opened again and must hold every row whose body is on disk, each
// once and whole, with unique ids.
#include "core/xqvXMLStorage/Journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/xqvXMLStorage/AddressList.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/files/StorageProblem.h"
#include "support/TestEnv.h"

using namespace xqvXMLStorage;
namespace fs = std::filesystem;

namespace {

// The step a child dies at: its name and which occurrence.
std::string killStep;
int killOccurrence = 1;
std::atomic<int> seen{0};
// A step of the fold's thread waits until the main thread is idle, so that
// what the main thread had done before the kill is known exactly.
std::atomic<bool> mainIdle{false};

void KillAtStep(std::string_view step) {
    if (step != killStep || ++seen != killOccurrence) return;
    if (step == "fold-written" || step == "fold-done") {
        while (!mainIdle.load()) ::usleep(100);
    }
    ::raise(SIGKILL);
}

// Runs body in a child process and waits for it; true when the child was
// killed by SIGKILL (it reached the step), false when it ended by itself.
bool RunKilled(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        detail::SetStepHook(&KillAtStep);
        try {
            body();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class Journal : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::files::ResetStorageProblems();
        seen = 0;
        mainIdle = false;
    }
    TFolderHooks Hooks() {
        TFolderHooks hooks;
        hooks.Now = [this] { return now; };
        return hooks;
    }
    std::unique_ptr<TXMLFolder> Open(uint8_t kind = TXMLFolder::kDeliveryLog) {
        return std::make_unique<TXMLFolder>(kind, env.Path("data"), Hooks());
    }
    std::string FolderPath(uint8_t kind = TXMLFolder::kDeliveryLog) const {
        return env.Path("data") +
               (kind == TXMLFolder::kDeliveryLog ? "/FLQNDF/FLQNDLF" : "/FLQNDF/FLQNQF");
    }
    std::string Message(const std::string& name) {
        std::string path = env.Path("in/" + name);
        testsupport::WriteFile(
            path, "From: " + name + "@example.com\r\nSubject: s " + name + "\r\n\r\nHello.\r\n");
        return path;
    }
    // A body stored the way a session stores it, before its row is added.
    TPreparedMessage Prepared(TXMLFolder& folder, const std::string& name) {
        TPreparedMessage m;
        m.From = name + "@example.com";
        m.To = "me@example.org";
        m.Subject = "s " + name;
        m.Date = now;
        m.AccountUID = "ACC";
        m.BodyPath = TXMLFolder::PrepareBody(folder.GetContentsFolder(), Message(name),
                                             folder.BodyKeyText());
        EXPECT_FALSE(m.BodyPath.empty());
        return m;
    }
    std::set<std::string> BodiesOnDisk(uint8_t kind = TXMLFolder::kDeliveryLog) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(FolderPath(kind) + "/Contents"))
            names.insert(e.path().filename());
        return names;
    }
    // Every body on disk has exactly one row, every id is unique, and every
    // row is whole: either as added (From, Subject and account agree) or
    // made again from its body (no account).
    void ExpectWholeRowsForEveryBody(const std::vector<TFolderRow>& rows,
                                     uint8_t kind = TXMLFolder::kDeliveryLog) {
        std::set<int32_t> ids;
        std::map<std::string, int> rowsPerBody;
        for (const TFolderRow& row : rows) {
            EXPECT_TRUE(ids.insert(row.Id).second) << "id " << row.Id << " twice";
            ASSERT_TRUE(row.HasBody) << row.Id;
            ++rowsPerBody[row.BodyFileName];
            const std::string name = row.From.substr(0, row.From.find('@'));
            EXPECT_EQ(row.Subject, "s " + name) << row.Id;
            EXPECT_TRUE(row.AccountId == "ACC" || row.AccountId.empty()) << row.AccountId;
        }
        for (const std::string& body : BodiesOnDisk(kind))
            EXPECT_EQ(rowsPerBody[body], 1) << "body " << body;
        EXPECT_EQ(rowsPerBody.size(), BodiesOnDisk(kind).size());
    }

    testsupport::TestEnv env;
    TDateTime now{46000.5};
};

// A session's batch killed at each step of its record: before any of it is
// written, half written, written but not flushed, flushed. Rows that were
// recorded come back as added; the others come back from their bodies.
TEST_F(Journal, ABatchKilledAtEachStepLosesNoRowAndHalvesNone) {
    const struct {
        const char* Step;
        bool AllRecorded;
    } kCases[] = {
        {"journal-half-written", false},
        {"journal-written", true},
        {"journal-synced", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Step);
        fs::remove_all(env.Path("data"));
        {
            auto folder = Open();
            for (int i = 0; i < 5; ++i)
                folder->AddPreparedMessages({Prepared(*folder, "old" + std::to_string(i))});
        }  // folded: Folder.nbx holds these
        killStep = c.Step;
        killOccurrence = 2;  // the first is a single add into the record
        seen = 0;
        ASSERT_TRUE(RunKilled([&] {
            auto folder = Open();
            folder->AddPreparedMessages({Prepared(*folder, "early")});
            std::vector<TPreparedMessage> batch;
            for (int i = 0; i < 40; ++i)
                batch.push_back(Prepared(*folder, "b" + std::to_string(i)));
            folder->AddPreparedMessages(batch);
        }));
        auto folder = Open();
        const auto rows = folder->GetRows();
        EXPECT_EQ(rows.size(), 46u);
        ExpectWholeRowsForEveryBody(rows);
        size_t asAdded = 0;
        for (const auto& row : rows) asAdded += row.AccountId == "ACC" ? 1 : 0;
        if (c.AllRecorded) {
            EXPECT_EQ(asAdded, 46u);
        }
        EXPECT_GE(asAdded, 6u);  // what came before the batch was recorded whole
    }
}

// Killed at each step of a fold (renamed, written, its record removed) and of
// the save at close: the store opens with exactly what was done before.
TEST_F(Journal, AFoldKilledAtEachStepKeepsEveryChange) {
    // Each step changes the quarantine once; with a tiny fold size every
    // change is followed by a fold.
    enum TOp { Add, Delete, Release, DeleteMany };
    const std::vector<std::pair<TOp, std::vector<int32_t>>> ops = {
        {Add, {}},     {Add, {}},      {Add, {}}, {Add, {}},
        {Delete, {2}}, {Release, {1}}, {Add, {}}, {DeleteMany, {3, 5}},
        {Add, {}},     {Delete, {6}},
    };
    // The rows after the first n steps: id -> released.
    auto expected = [&](size_t n) {
        std::map<int32_t, bool> rows;
        int32_t next = 1;
        for (size_t i = 0; i < n; ++i) {
            const auto& [op, ids] = ops[i];
            if (op == Add) rows[next++] = false;
            if (op == Delete || op == DeleteMany)
                for (int32_t id : ids) rows.erase(id);
            if (op == Release) rows[ids[0]] = true;
        }
        return rows;
    };
    const struct {
        const char* Step;
        int Occurrence;
        size_t StepsDone;
    } kCases[] = {
        {"fold-rotated", 3, 3}, {"fold-written", 5, 5}, {"fold-done", 6, 6},
        {"fold-written", 8, 8}, {"fold-done", 10, 10},  {"save-written", 1, 10},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.Step) + " #" + std::to_string(c.Occurrence));
        fs::remove_all(env.Path("data"));
        killStep = c.Step;
        killOccurrence = c.Occurrence;
        seen = 0;
        mainIdle = false;
        ASSERT_TRUE(RunKilled([&] {
            auto folder = Open(TXMLFolder::kQuarantine);
            folder->Storage().SetFoldBytes(1);
            int n = 0;
            for (const auto& [op, ids] : ops) {
                std::vector<std::string> texts;
                for (int32_t id : ids) texts.push_back(std::to_string(id));
                if (op == Add)
                    folder->AddMessage("m@example.com", "t", "s m", now,
                                       Message("m" + std::to_string(n++)), "ACC", "");
                if (op == Delete) folder->DeleteById(texts[0], false);
                if (op == Release) folder->ReleaseForDelivery(texts[0], false);
                if (op == DeleteMany) folder->DeleteByIds(texts);
                mainIdle = true;
                folder->Storage().WaitForFold();
                mainIdle = false;
            }
            mainIdle = true;
        }));
        TDataPacketTable stored(TXMLFolder::DefineFields());
        ASSERT_EQ(TXMLFolder::ReadStored(FolderPath(TXMLFolder::kQuarantine), stored),
                  TLoadResult::Loaded);
        auto folder = Open(TXMLFolder::kQuarantine);
        std::map<int32_t, bool> found;
        for (const auto& row : folder->GetRows()) {
            EXPECT_TRUE(found.emplace(row.Id, row.Delivery).second) << "id " << row.Id << " twice";
            EXPECT_EQ(row.Subject, "s m");
            EXPECT_EQ(row.AccountId, "ACC");
        }
        EXPECT_EQ(found, expected(c.StepsDone));
        EXPECT_EQ(stored.RowCount(), found.size());
        // A removed id is never given again, the last one included.
        folder->AddMessage("m@example.com", "t", "s m", now, Message("again"), "ACC", "");
        int32_t adds = 0;
        for (size_t i = 0; i < c.StepsDone; ++i) adds += ops[i].first == Add ? 1 : 0;
        EXPECT_EQ(folder->GetRows().back().Id, adds + 1);
    }
}

// A record cut short or spoiled at its end (a kill or power cut in the middle
// of a write) is dropped whole, and what is added after it is not lost
// behind it.
TEST_F(Journal, ATornTailIsDroppedAndLaterRecordsAreKept) {
    const std::string journal = FolderPath() + "/" + kJournalFileName;
    const struct {
        const char* What;
        std::function<void(std::string&, size_t lastStart)> Spoil;
        bool LastKept;
    } kCases[] = {
        {"one byte of the last record", [](std::string& b, size_t last) { b.resize(last + 1); },
         false},
        {"its frame only", [](std::string& b, size_t last) { b.resize(last + 8); }, false},
        {"all but its last byte", [](std::string& b, size_t) { b.pop_back(); }, false},
        {"a byte of it changed", [](std::string& b, size_t) { b[b.size() - 3] ^= 0x40; }, false},
        {"garbage after it", [](std::string& b, size_t) { b += std::string(7, '\xff'); }, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(env.Path("data"));
        ASSERT_TRUE(RunKilled([&] {
            auto folder = Open();
            for (const char* name : {"a", "b", "c", "last"})
                folder->AddMessage(std::string(name) + "@example.com", "t",
                                   std::string("s ") + name, now, Message(name), "ACC", "");
            ::raise(SIGKILL);
        }));
        std::string bytes = testsupport::ReadFile(journal);
        size_t at = 8;  // past the header, to the start of the fourth record
        for (int i = 0; i < 3; ++i) {
            uint32_t len = 0;
            for (int k = 3; k >= 0; --k) len = len << 8 | static_cast<unsigned char>(bytes[at + k]);
            at += 8 + len;
        }
        c.Spoil(bytes, at);
        {
            std::ofstream out(journal, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        // Opened and changed again, killed before any fold.
        ASSERT_TRUE(RunKilled([&] {
            auto folder = Open();
            folder->AddMessage("z@example.com", "t", "s z", now, Message("z"), "ACC", "");
            ::raise(SIGKILL);
        }));
        auto folder = Open();
        const auto rows = folder->GetRows();
        ExpectWholeRowsForEveryBody(rows);
        std::vector<std::string> recorded;  // rows as added, not made again from a body
        for (const auto& row : rows)
            if (row.AccountId == "ACC") recorded.push_back(row.Subject);
        std::vector<std::string> want{"s a", "s b", "s c"};
        if (c.LastKept) want.push_back("s last");
        want.push_back("s z");
        std::sort(recorded.begin(), recorded.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(recorded, want);
        EXPECT_EQ(rows.size(), 5u);
    }
}

// A Folder.nbx from before the change record opens as it always did and is
// not touched until the folder closes; its rows are then folded with the new ones.
TEST_F(Journal, AnOldFolderWithoutARecordOpensUnchanged) {
    const std::string file = FolderPath() + "/" + kRecordFileName;
    const std::string old =
        "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"AUTOINC\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
        "<FIELD attrname=\"SUBJECT_FIELD_\" fieldtype=\"string\" WIDTH=\"255\"/>"
        "<FIELD attrname=\"DATA_FIELD_\" fieldtype=\"string\" WIDTH=\"5120\"/>"
        "</FIELDS><PARAMS AUTOINCVALUE=\"41\"/></METADATA><ROWDATA>"
        "<ROW AUTOINC=\"7\" SUBJECT_FIELD_=\"seven\" DATA_FIELD_=\"C:\\x\\Contents\\b7\"/>"
        "<ROW AUTOINC=\"9\" SUBJECT_FIELD_=\"nine\" DATA_FIELD_=\"C:\\x\\Contents\\b9\"/>"
        "</ROWDATA></DATAPACKET>\n";
    testsupport::WriteFile(file, old);
    for (const char* body : {"b7", "b9"})
        testsupport::WriteFile(FolderPath() + "/Contents/" + body, "x");
    {
        auto folder = Open();
        ASSERT_EQ(folder->Count(), 2u);
        EXPECT_EQ(folder->GetRows()[1].Subject, "nine");
        EXPECT_FALSE(fs::exists(FolderPath() + "/" + kJournalFileName));
        folder->AddMessage("n@example.com", "t", "s n", now, Message("n"), "ACC", "");
        EXPECT_EQ(folder->GetRows()[2].Id, 41);
        EXPECT_EQ(testsupport::ReadFile(file), old);
        TDataPacketTable stored(TXMLFolder::DefineFields());
        ASSERT_EQ(TXMLFolder::ReadStored(FolderPath(), stored), TLoadResult::Loaded);
        EXPECT_EQ(stored.RowCount(), 3u);
    }
    EXPECT_FALSE(fs::exists(FolderPath() + "/" + kJournalFileName));
    TDataPacketTable folded(TXMLFolder::DefineFields());
    ASSERT_EQ(folded.LoadFromFile(file), TLoadResult::Loaded);
    ASSERT_EQ(folded.RowCount(), 3u);
    EXPECT_EQ(std::get<std::string>(folded.Row(0)[4]), "seven");
    EXPECT_EQ(std::get<int32_t>(folded.Row(2)[0]), 41);
}

// Removals are replayed too: after a kill, removed rows stay removed, a row
// removed and its address added again is there once, and the id of a removed
// last row is not given again.
TEST_F(Journal, RemovalsAreReplayedAfterAKill) {
    ASSERT_TRUE(RunKilled([&] {
        auto folder = Open();
        for (const char* name : {"a", "b", "c", "d"})
            folder->AddMessage(std::string(name) + "@example.com", "t", std::string("s ") + name,
                               now, Message(name), "ACC", "");
        folder->DeleteById("2", false);
        folder->DeleteByIds({"1", "4"});
        TXMLList list(TXMLList::kBlackList, env.Path("data"));
        list.AddAddresses({"x@example.com", "y@example.com", "z@example.com"});
        list.RemoveAddress("X@EXAMPLE.COM");
        list.AddAddress("x@example.com");
        list.RemoveAddresses({"y@example.com"});
        ::raise(SIGKILL);
    }));
    auto folder = Open();
    const auto rows = folder->GetRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Id, 3);
    ExpectWholeRowsForEveryBody(rows);
    folder->AddMessage("e@example.com", "t", "s e", now, Message("e"), "ACC", "");
    EXPECT_EQ(folder->GetRows().back().Id, 5);
    TXMLList list(TXMLList::kBlackList, env.Path("data"));
    std::vector<std::string> addresses;
    for (const auto& row : list.GetRows()) addresses.push_back(row.Addr);
    EXPECT_EQ(addresses, (std::vector<std::string>{"z@example.com", "x@example.com"}));
}

// An older list file may hold one address on two rows. A whole save (the
// close's, or one of its own) killed before its change record is removed
// leaves the record to be replayed over what the save wrote: the list must
// open exactly as that save left it.
TEST_F(Journal, ACutSaveReplayedOverRepeatedRowsOpensAsItWasSaved) {
    const std::string folder = env.Path("data") + "/FLQNDF/FLQNWLF";
    const std::string file = folder + "/" + kRecordFileName;
    const struct {
        const char* What;
        std::function<void(TXMLList&)> Save;
    } kCases[] = {
        {"a save of its own", [](TXMLList& list) { list.Save(); }},
        // A record large beside the file is folded by the close.
        {"the close", [](TXMLList& list) { list.Storage().SetFoldBytes(1); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(env.Path("data"));
        TDataPacketTable old(TXMLList::DefineFields());
        for (const char* address :
             {"twice@example.com", "one@example.com", "TWICE@example.com", "two@example.com"}) {
            const size_t r = old.Append();
            old.Set(r, 0, std::string(address));
            old.Set(r, 1, now);
            old.Set(r, 2, int32_t{0});
        }
        fs::create_directories(folder);
        ASSERT_TRUE(old.SaveToFile(file));
        killStep = "save-written";
        killOccurrence = 1;
        seen = 0;
        ASSERT_TRUE(RunKilled([&] {
            TXMLList list(TXMLList::kWhiteList, env.Path("data"));
            list.RemoveAddress("twice@example.com");
            list.AddAddress("three@example.com");
            c.Save(list);
        }));
        ASSERT_TRUE(fs::exists(folder + "/" + kJournalFileName));
        TDataPacketTable saved(TXMLList::DefineFields());
        ASSERT_EQ(saved.LoadFromFile(file), TLoadResult::Loaded);
        std::vector<std::string> savedRows;
        for (const TRecord& row : saved.Rows()) savedRows.push_back(std::get<std::string>(row[0]));
        TDataPacketTable stored(TXMLList::DefineFields());
        ASSERT_EQ(TXMLList::ReadStored(folder, stored), TLoadResult::Loaded);
        EXPECT_EQ(stored.SaveToString(), saved.SaveToString());
        TXMLList list(TXMLList::kWhiteList, env.Path("data"));
        std::vector<std::string> opened;
        for (const auto& row : list.GetRows()) opened.push_back(row.Addr);
        EXPECT_EQ(opened, savedRows);
        EXPECT_EQ(opened, (std::vector<std::string>{"one@example.com", "two@example.com",
                                                    "three@example.com"}));
    }
}

// The hits that MatchAddress counts survive a kill: recorded at once, and
// flushed once per session rather than once per message.
TEST_F(Journal, AddressListHitsSurviveAKill) {
    const TDateTime later{46001.25};
    ASSERT_TRUE(RunKilled([&] {
        TStoreHooks hooks;
        TDateTime clock = now;
        hooks.Now = [&clock] { return clock; };
        TXMLList list(TXMLList::kWhiteList, env.Path("data"), hooks);
        list.AddAddresses({"one@example.com", "two@example.com"});
        clock = later;
        for (int i = 0; i < 3; ++i) list.MatchAddress("One <ONE@example.com>");
        list.MatchAddress("nobody@example.com");
        list.Flush();
        list.MatchAddress("two@example.com");  // recorded, not yet flushed
        ::raise(SIGKILL);
    }));
    TXMLList list(TXMLList::kWhiteList, env.Path("data"));
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Find("one@example.com")->HitCount, 3);
    EXPECT_EQ(list.Find("one@example.com")->TimeStamp, later);
    EXPECT_EQ(list.Find("two@example.com")->HitCount, 1);
    EXPECT_EQ(list.Find("two@example.com")->TimeStamp, later);
}

// A session's rows go in with a few writes, not one or more per row.
TEST_F(Journal, ABatchOfRowsIsWrittenOnce) {
    auto folder = Open();
    std::vector<TPreparedMessage> batch;
    for (int i = 0; i < 300; ++i) batch.push_back(Prepared(*folder, "m" + std::to_string(i)));
    const auto writes = [] {
        std::ifstream io("/proc/self/io");
        std::string name;
        long long value = 0;
        while (io >> name >> value)
            if (name == "syscw:") return value;
        return -1LL;
    };
    const long long before = writes();
    EXPECT_TRUE(folder->AddPreparedMessages(batch));
    EXPECT_LT(writes() - before, 10);
    ASSERT_EQ(folder->Count(), 300u);
    TDataPacketTable stored(TXMLFolder::DefineFields());
    ASSERT_EQ(TXMLFolder::ReadStored(FolderPath(), stored), TLoadResult::Loaded);
    EXPECT_EQ(stored.RowCount(), 300u);
    ExpectWholeRowsForEveryBody(folder->GetRows());
}

}  // namespace
