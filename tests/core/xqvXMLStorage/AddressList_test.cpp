#include "core/xqvXMLStorage/AddressList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/xqvXMLStorage/Journal.h"
#include "platform/messages/ProgramMessages.h"
#include "shared/xqvUtils/Cipher.h"
#include "support/TestEnv.h"

using namespace xqvXMLStorage;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "list test key";

class AddressList : public ::testing::Test {
  protected:
    TStoreHooks Hooks() {
        TStoreHooks hooks;
        hooks.DispatchProgramMessage = [this](uint32_t m) { notices.push_back(m); };
        hooks.Now = [this] { return now; };
        hooks.CipherKey = [] { return std::string(kKey); };
        return hooks;
    }
    std::unique_ptr<TXMLList> Open(uint8_t kind) {
        return std::make_unique<TXMLList>(kind, env.Path("data"), Hooks());
    }
    // A stored body: the message enciphered as the message folders keep it.
    std::string StoredMessage(const std::string& name, std::string message) {
        EXPECT_TRUE(xqvUtils::CipherStream(&message, true, kKey));
        std::string path = env.Path(name);
        testsupport::WriteFile(path, message);
        return path;
    }

    // A list file of count addresses, written directly (one save per add
    // would make a slow fixture).
    void WriteList(uint8_t kind, size_t count) {
        TDataPacketTable table(TXMLList::DefineFields());
        for (size_t i = 0; i < count; ++i) {
            const size_t r = table.Append();
            table.Set(r, 0, "a" + std::to_string(i) + "@x.example");
            table.Set(r, 1, now);
            table.Set(r, 2, int32_t{0});
        }
        const std::string folder =
            env.Path("data") +
            (kind == TXMLList::kBlackList ? "/FLQNDF/FLQNBLF" : "/FLQNDF/FLQNWLF");
        fs::create_directories(folder);
        ASSERT_TRUE(table.SaveToFile(folder + "/Folder.nbx"));
    }

    testsupport::TestEnv env;
    TDateTime now{46000.25};
    std::vector<uint32_t> notices;
};

TEST_F(AddressList, KeepsEachAddressOnceIgnoringTheCaseOfAsciiLettersOnly) {
    auto list = Open(TXMLList::kWhiteList);
    list->AddAddress("Joe.Bloggs@Example.com");
    list->AddAddress("joe.bloggs@EXAMPLE.COM");
    list->AddAddress("  Joe Bloggs <JOE.BLOGGS@example.com>  ");
    list->AddAddress("élan@example.com");
    list->AddAddress("Élan@example.com");  // É is not one of a-z: a different address
    const auto rows = list->GetRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Addr, "Joe.Bloggs@Example.com");
    EXPECT_EQ(rows[0].HitCount, 0);
    EXPECT_EQ(rows[0].TimeStamp, now);
    EXPECT_TRUE(list->MatchAddress("JOE.bloggs@example.com"));
    list->RemoveAddress("Élan@example.com");
    EXPECT_FALSE(list->MatchAddress("ÉLAN@example.com"));
    EXPECT_TRUE(list->MatchAddress("éLAN@example.com"));
}

TEST_F(AddressList, StoresOnlyTheAddressPartOfTrimmedTexts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  \t Mary Major <mary@example.org>  \r\n", "mary@example.org"},
        {"\x01\x02plain@example.org\x7f", "plain@example.org"},
        {"\"Major, Mary\" <mm@example.org>", "mm@example.org"},
    };
    for (const auto& [text, address] : cases) {
        auto list = Open(TXMLList::kWhiteList);
        list->AddAddress(text);
        ASSERT_EQ(list->Count(), 1u) << text;
        EXPECT_EQ(list->GetRows()[0].Addr, address);
        list->RemoveAddress(address);
        EXPECT_EQ(list->Count(), 0u);
    }
}

TEST_F(AddressList, BlankTextsStoreNothingAndSendNoNotice) {
    WriteList(TXMLList::kBlackList, TXMLList::kBlacklistNoticeCount);
    auto list = Open(TXMLList::kBlackList);
    for (const char* blank : {"", "   ", "\t\r\n", "<>"}) list->AddAddress(blank);
    EXPECT_EQ(list->Count(), TXMLList::kBlacklistNoticeCount);
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(list->MatchAddress(""));
    EXPECT_FALSE(list->MatchAddress("   "));
}

TEST_F(AddressList, BlackListNoticeFromTheEightHundredthAddressOn) {
    WriteList(TXMLList::kBlackList, TXMLList::kBlacklistNoticeCount - 2);
    WriteList(TXMLList::kWhiteList, TXMLList::kBlacklistNoticeCount - 1);
    auto black = Open(TXMLList::kBlackList);
    auto white = Open(TXMLList::kWhiteList);
    black->AddAddress("a1@x.example");  // listed: no row, and 798 is below the limit
    black->AddAddress("new@x.example");
    EXPECT_EQ(black->Count(), TXMLList::kBlacklistNoticeCount - 1);
    EXPECT_TRUE(notices.empty());
    black->AddAddress("last@x.example");
    white->AddAddress("last@x.example");
    EXPECT_EQ(notices, std::vector<uint32_t>{platform::messages::WM_BLACKLIST_FULL});
    black->AddAddress("A1@x.example");  // already listed: nothing stored, notice again
    EXPECT_EQ(black->Count(), TXMLList::kBlacklistNoticeCount);
    EXPECT_EQ(notices.size(), 2u);
    black->AddFromMessageFile(env.Path("no-such-body"), true);
    EXPECT_EQ(notices.size(), 3u);
    white->AddFromMessageFile(env.Path("no-such-body"), true);
    EXPECT_EQ(notices.size(), 3u);
}

TEST_F(AddressList, MatchesCountHitsThatTheCloseWrites) {
    {
        auto list = Open(TXMLList::kWhiteList);
        list->AddAddress("friend@example.com");
        list->AddAddress("other@example.com");
        now.days += 1;
        EXPECT_TRUE(list->MatchAddress("Friend <FRIEND@example.com>"));
        now.days += 1;
        EXPECT_TRUE(list->MatchAddress("friend@example.com"));
        EXPECT_FALSE(list->MatchAddress("stranger@example.com"));
    }
    auto list = Open(TXMLList::kWhiteList);
    const auto row = list->Find("friend@example.com");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->HitCount, 2);
    EXPECT_EQ(row->TimeStamp, now);
    EXPECT_EQ(list->Find("other@example.com")->HitCount, 0);
}

TEST_F(AddressList, AddsAndRemovalsReachTheFileAtOnce) {
    auto list = Open(TXMLList::kWhiteList);
    list->AddAddress("one@example.com");
    list->AddAddress("two@example.com");
    list->RemoveAddress("ONE@example.com");
    list->RemoveAddress("never@example.com");
    TDataPacketTable stored(TXMLList::DefineFields());
    ASSERT_EQ(TXMLList::ReadStored(list->GetFolder(), stored), TLoadResult::Loaded);
    const std::string onDisk = stored.SaveToString();
    EXPECT_EQ(onDisk.find("one@example.com"), std::string::npos);
    EXPECT_NE(onDisk.find("two@example.com"), std::string::npos);
}

TEST_F(AddressList, ReplaceOfAnUnlistedAddressOnlyAdds) {
    auto list = Open(TXMLList::kWhiteList);
    list->AddAddress("keep@example.com");
    EXPECT_TRUE(list->ReplaceAddress("missing@example.com", "new@example.com"));
    EXPECT_EQ(list->Count(), 2u);
    EXPECT_TRUE(list->ReplaceAddress("keep@example.com", "kept@example.com"));
    const auto rows = list->GetRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Addr, "new@example.com");
    EXPECT_EQ(rows[1].Addr, "kept@example.com");
}

TEST_F(AddressList, AddsTheSendersOfAStoredMessage) {
    const std::string path =
        StoredMessage("body",
                      "From: Sender <sender@example.com>\r\nReply-To: r1@example.com, R2 "
                      "<r2@example.com>\r\nSubject: hi\r\n\r\nFrom: body@example.com\r\n");
    auto white = Open(TXMLList::kWhiteList);
    white->AddFromMessageFile(path, false);
    ASSERT_EQ(white->Count(), 1u);
    EXPECT_EQ(white->GetRows()[0].Addr, "sender@example.com");

    auto black = Open(TXMLList::kBlackList);
    black->AddFromMessageFile(path, true);
    std::vector<std::string> addrs;
    for (const auto& row : black->GetRows()) addrs.push_back(row.Addr);
    EXPECT_EQ(addrs,
              (std::vector<std::string>{"sender@example.com", "r1@example.com", "r2@example.com"}));
    // Noise that deciphers to no header adds nothing.
    testsupport::WriteFile(env.Path("noise"), std::string(300, '\x5a'));
    black->AddFromMessageFile(env.Path("noise"), true);
    EXPECT_EQ(black->Count(), 3u);
}

TEST_F(AddressList, ReadsTheSendersOfALargeStoredMessage) {
    // Far beyond what the header reader looks at, and not a whole number of blocks.
    const std::string path = StoredMessage(
        "large", "From: big@example.com\r\nSubject: large\r\n\r\n" + std::string(3'000'003, 'z'));
    auto list = Open(TXMLList::kBlackList);
    list->AddFromMessageFile(path, true);
    ASSERT_EQ(list->Count(), 1u);
    EXPECT_EQ(list->GetRows()[0].Addr, "big@example.com");
}

// A cut address would match every sender whose address starts the same way.
TEST_F(AddressList, AddressesLongerThanTheFieldAreRefusedNotCut) {
    auto list = Open(TXMLList::kBlackList);
    const std::string domain = "@example.com";
    const std::string longest = std::string(TXMLList::kAddressWidth - domain.size(), 'l') + domain;
    const std::string longer = "x" + longest;
    EXPECT_TRUE(list->AddAddress(longest));
    EXPECT_FALSE(list->AddAddress(longer));
    EXPECT_FALSE(list->AddAddress(longest + "m"));
    ASSERT_EQ(list->Count(), 1u);
    EXPECT_EQ(list->GetRows()[0].Addr, longest);
    EXPECT_TRUE(list->MatchAddress(longest));
    EXPECT_FALSE(list->MatchAddress(longest + "m"));
    // The address of a long text is taken whole, not the text's first characters.
    EXPECT_TRUE(list->AddAddressText(std::string(300, 'N') + " <short@example.com>"));
    EXPECT_TRUE(list->Find("short@example.com"));
    list->AddFromMessageFile(StoredMessage("long", "From: " + longer + "\r\n\r\nbody\r\n"), true);
    EXPECT_EQ(list->Count(), 2u);
}

TEST_F(AddressList, ABatchOfAddressesIsSavedOnceWithOneNotice) {
    auto list = Open(TXMLList::kBlackList);
    std::vector<std::string> batch;
    for (int i = 0; i < 2000; ++i) batch.push_back("user" + std::to_string(i) + "@example.com");
    batch.push_back("  USER7@EXAMPLE.COM ");  // listed already
    batch.push_back("   ");
    batch.push_back(std::string(300, 'x') + "@example.com");
    // Write calls of this process: one save writes the file in one go.
    auto writes = [] {
        std::ifstream io("/proc/self/io");
        std::string name;
        long long value = 0;
        while (io >> name >> value) {
            if (name == "syscw:") return value;
        }
        return -1LL;
    };
    const long long before = writes();
    EXPECT_EQ(list->AddAddresses(batch), 2000u);
    EXPECT_LT(writes() - before, 20);
    EXPECT_EQ(notices, std::vector<uint32_t>{platform::messages::WM_BLACKLIST_FULL});
    TDataPacketTable onDisk(TXMLList::DefineFields());
    ASSERT_EQ(TXMLList::ReadStored(list->GetFolder(), onDisk), TLoadResult::Loaded);
    EXPECT_EQ(onDisk.RowCount(), 2000u);
    // Nothing new: no save, and no notice for blank texts alone.
    notices.clear();
    EXPECT_EQ(list->AddAddresses({"", " "}), 0u);
    EXPECT_TRUE(notices.empty());
}

// A list that stays open folds its change record each time it has grown past
// the fold size, not once an opening: the record stays near that size
// however many changes the weeks bring.
TEST_F(AddressList, EachFoldThatIsDueStartsOnceTheLastHasEnded) {
    constexpr uint64_t kFoldBytes = 2 * 1024;
    static std::atomic<int> folds;
    folds = 0;
    detail::SetStepHook([](std::string_view step) {
        if (step == "fold-done") ++folds;
    });
    auto list = Open(TXMLList::kWhiteList);
    list->Storage().SetFoldBytes(kFoldBytes);
    const std::string journal = list->GetFolder() + "/" + kJournalFileName;
    uint64_t largest = 0;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(list->AddAddress("a" + std::to_string(i) + "@x.example"));
        // As a user's changes come, the fold has ended before the next one.
        while (list->Storage().FoldRunning()) std::this_thread::yield();
        std::error_code ec;
        largest = std::max<uint64_t>(largest, fs::file_size(journal, ec));
    }
    detail::SetStepHook(nullptr);
    EXPECT_GT(folds, 10);
    // One record's worth past the fold size at most.
    EXPECT_LT(largest, 2 * kFoldBytes);
    list.reset();
    auto again = Open(TXMLList::kWhiteList);
    EXPECT_EQ(again->Count(), 1000u);
}

TEST_F(AddressList, OpeningWritesNothingAndTheCloseSaves) {
    EXPECT_EQ(Open(TXMLList::kBlackList)->GetFolder(), env.Path("data") + "/FLQNDF/FLQNBLF");
    auto list = Open(TXMLList::kWhiteList);
    EXPECT_EQ(list->GetFolder(), env.Path("data") + "/FLQNDF/FLQNWLF");
    EXPECT_FALSE(fs::exists(list->GetFileName()));
    const std::string file = list->GetFileName();
    list.reset();
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
