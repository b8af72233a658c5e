// The session's message table without a server: the client's numbers, the
// deletions and their undoing by RSET, the LIST, STAT and UIDL lines the
// table makes of the server's answers, its bound, and what it holds in memory.
#include "core/xqvListener/MessageTable.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <utility>

namespace {

using namespace xqvListener;
using TLines = std::vector<std::string>;
using Listing = std::vector<std::pair<uint32_t, uint32_t>>;  // server number, size

// The server's messages 1, 3 and 7 (a mailbox with gaps), then two released ones.
TMessageTable MakeTable(TScanLimit limit = {}) {
    TMessageTable table;
    table.BeginFill(limit);
    for (const auto& [number, size] : Listing{{1, 100}, {3, 300}, {7, 700}}) {
        EXPECT_TRUE(table.AddServerEntry(number, size));
    }
    TMsgArray released;
    for (const auto& [name, size] : {std::pair{"R1", 50}, std::pair{"R2", 70}}) {
        TMessageData r;
        r.Size = static_cast<uint64_t>(size);
        r.FileName = name;
        released.push_back(r);
    }
    table.FinishFill(std::move(released));
    return table;
}

const Listing kAllLeft = {{1, 100}, {3, 300}, {7, 700}};

struct TListed {
    std::string Status;
    TLines Lines;
};
// What LIST makes of the server's current listing.
TListed List(const TMessageTable& table, const Listing& current) {
    TMessageTable::TServerListing listing(table);
    for (const auto& [number, size] : current) listing.Listed(number, size);
    TListed out;
    table.List(&listing, [&](const std::string& l) {
        if (out.Status.empty()) {
            out.Status = l;
        } else {
            out.Lines.push_back(l);
        }
    });
    return out;
}

TEST(MessageTable, ClientNumbersNameTheSameMessageWhateverTheServerNumbers) {
    const TMessageTable table = MakeTable();
    ASSERT_TRUE(table.Filled());
    struct Case {
        const char* number;
        int serverNumber;  // 0: released; -1: no entry
    };
    const Case cases[] = {
        {"1", 1},  {"2", 3},   {"3", 7},  {"+3", 7}, {"4", 0}, {"5", 0},
        {"0", -1}, {"-1", -1}, {"6", -1}, {"x", -1}, {"", -1}, {"99999999999999999999", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const TMessageData* e = table.Entry(c.number);
        if (c.serverNumber < 0) {
            EXPECT_EQ(nullptr, e);
            continue;
        }
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.serverNumber == 0, e->Released);
        EXPECT_EQ(std::stoul(c.number), table.ClientNumber(*e));
        // A copy names the same entry.
        const TMessageData copy = *e;
        EXPECT_EQ(table.ClientNumber(*e), table.ClientNumber(copy));
        if (c.serverNumber > 0) {
            EXPECT_EQ(static_cast<uint32_t>(c.serverNumber), e->Number);
            EXPECT_EQ(table.ClientNumber(*e), table.ClientNumberOfServer(e->Number));
        } else {
            EXPECT_EQ(c.number[0] == '4' ? "R1" : "R2", e->FileName);
        }
    }
    // A released entry's number is the client's own, never a server number.
    EXPECT_EQ(0u, table.ClientNumberOfServer(4));
    EXPECT_EQ(0u, table.ClientNumberOfServer(5));
    EXPECT_EQ(1220u, table.TotalSize());
}

TEST(MessageTable, DeletionsAndTheirUndoingByRset) {
    using Step = std::function<void(TMessageTable&)>;
    auto dele = [](const char* n) { return [n](TMessageTable& t) { t.Deleted(*t.Entry(n)); }; };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        TLines list;  // LIST's lines afterwards, all server messages still listed
        bool gaps;
        std::vector<uint32_t> toDeleteAgain;  // what Restore returns
    };
    const std::vector<Case> cases = {
        {"nothing deleted", {}, {"1 100", "2 300", "3 700", "4 50", "5 70"}, false, {}},
        {"the client deletes a server message",
         {dele("2")},
         {"1 100", "3 700", "4 50", "5 70"},
         true,
         {}},
        {"a released message is only acknowledged",
         {dele("4")},
         {"1 100", "2 300", "3 700", "5 70"},
         false,
         {}},
        {"a copy of an entry deletes the same entry",
         {[](TMessageTable& t) {
             const TMessageData copy = *t.Entry("3");
             t.Entry("1");
             t.Deleted(copy);
         }},
         {"1 100", "2 300", "4 50", "5 70"},
         true,
         {}},
        {"the purge deletes on the server",
         {[](TMessageTable& t) { t.Purged(7); }},
         {"1 100", "2 300", "4 50", "5 70"},
         true,
         {7}},
        {"RSET undoes the client's deletions and returns the purge's",
         {[](TMessageTable& t) { t.Purged(3); }, dele("1"), dele("5"),
          [](TMessageTable& t) { EXPECT_EQ(std::vector<uint32_t>{3}, t.Restore()); }},
         {"1 100", "2 300", "3 700", "4 50", "5 70"},
         false,
         {3}},
        {"the purge's deletion made again after RSET",
         {[](TMessageTable& t) { t.Purged(3); }, [](TMessageTable& t) { t.Restore(); },
          [](TMessageTable& t) { t.DeletedOnServer(3); }},
         {"1 100", "3 700", "4 50", "5 70"},
         true,
         {3}},
        {"a deletion of a number the table does not hold",
         {[](TMessageTable& t) { t.DeletedOnServer(9); }},
         {"1 100", "2 300", "3 700", "4 50", "5 70"},
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMessageTable table = MakeTable();
        for (const Step& step : c.steps) step(table);
        EXPECT_EQ(c.list, List(table, kAllLeft).Lines);
        EXPECT_EQ(c.list.size(), table.EntriesLeft());
        EXPECT_EQ(c.gaps, table.ServerHasGaps());
        EXPECT_EQ(c.toDeleteAgain, table.Restore());
        // After RSET every entry is there again.
        EXPECT_EQ(5u, List(table, kAllLeft).Lines.size());
    }
}

TEST(MessageTable, ListStatAndUidlFollowTheServer) {
    TMessageTable table = MakeTable();
    // The listing that filled the table lists every server entry at its size.
    TLines filled;
    table.List(nullptr, [&](const std::string& l) { filled.push_back(l); });
    EXPECT_EQ((TLines{"+OK 5 1100", "1 100", "2 300", "3 700", "4 50", "5 70"}), filled);
    // The server's current listing leaves out what it no longer has and may
    // give other sizes; the status line counts the server's octets only. A
    // number the table does not hold, or listed twice, changes nothing.
    const TListed listing = List(table, {{3, 333}, {9, 900}, {7, 700}, {3, 1}});
    EXPECT_EQ("+OK 4 1033", listing.Status);
    EXPECT_EQ((TLines{"2 333", "3 700", "4 50", "5 70"}), listing.Lines);

    table.Deleted(*table.Entry("5"));
    EXPECT_EQ(1, table.ReleasedLeft().Messages);
    EXPECT_EQ(50u, table.ReleasedLeft().Octets);
    EXPECT_EQ((TLines{"4 R1"}), table.ReleasedUidlLines());
    EXPECT_EQ((std::vector<uint32_t>{1, 3, 7}), table.ServerNumbersLeft());
    table.Deleted(*table.Entry("1"));
    EXPECT_EQ((std::vector<uint32_t>{3, 7}), table.ServerNumbersLeft());
    EXPECT_EQ(3u, table.EntriesLeft());

    struct Case {
        const char* server;
        std::optional<std::string> client;
    };
    const Case cases[] = {
        {"1 aaa", "1 aaa"},  {"3 ccc", "2 ccc"},
        {"7\tggg", "3 ggg"}, {"4 ddd", std::nullopt},  // a message the table does not hold
        {"x yyy", "x yyy"},                            // no number: passed on as it came
        {"0 zzz", "0 zzz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.client, table.ClientUidlLine(c.server)) << c.server;
    }
    // Before the table is filled the server's lines stay as they are.
    TMessageTable empty;
    EXPECT_FALSE(empty.Filled());
    EXPECT_EQ(std::optional<std::string>("4 ddd"), empty.ClientUidlLine("4 ddd"));
}

TEST(MessageTable, TheScanLimitDecidesWhatIsExamined) {
    struct Case {
        TScanLimit limit;
        uint32_t size;
        bool examined;
    };
    const Case cases[] = {
        {{true, 1024}, 1024, true},
        {{true, 1024}, 1025, false},
        {{false, 1}, 1u << 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TMessageTable table;
        table.BeginFill(c.limit);
        ASSERT_TRUE(table.AddServerEntry(1, c.size));
        table.FinishFill({});
        EXPECT_EQ(c.examined, table.Entry("1")->Examine);
    }
    // Released entries come from the quarantine, never from the server.
    TMessageTable table = MakeTable({true, 1u << 30});
    EXPECT_TRUE(table.Entry("3")->Examine);
    EXPECT_FALSE(table.Entry("4")->Examine);
}

// A listing the table cannot hold is refused line by line, before it grows
// the table beyond its bound: too many lines, or a number beyond it.
TEST(MessageTable, AListingBeyondTheBoundIsRefused) {
    struct Case {
        const char* name;
        Listing lines;
        size_t taken;  // lines taken before the refusal
    };
    const std::vector<Case> cases = {
        {"at the bound", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}, 4},
        {"one line over", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}, 4},
        {"a number repeated", {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, 4},
        {"a number beyond the bound", {{1, 1}, {4000000000u, 1}}, 1},
        {"the bound's own number", {{4, 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMessageTable table(4);
        table.BeginFill({});
        size_t taken = 0;
        while (taken < c.lines.size() &&
               table.AddServerEntry(c.lines[taken].first, c.lines[taken].second)) {
            ++taken;
        }
        EXPECT_EQ(c.taken, taken);
        EXPECT_EQ(c.taken, table.Size());
    }
}

// Live bytes of the process's heap.
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
// What the heap has grown by since from.
size_t GrownSince(size_t from) {
    const size_t now = HeapInUse();
    return now > from ? now - from : 0;
}

// A mailbox of a million messages costs the table a few bytes each, a later
// listing a few more while it is read, and Clear gives it all back.
TEST(MessageTable, AFewBytesAMessage) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's allocator keeps no counts of the C library's; the "
                    "ordinary build runs this";
#endif
    constexpr uint32_t kMessages = 1000000;
    const size_t before = HeapInUse();
    TMessageTable table;
    table.BeginFill({});
    for (uint32_t i = 1; i <= kMessages; ++i) ASSERT_TRUE(table.AddServerEntry(i, 1000 + i));
    table.FinishFill({});
    EXPECT_LE(GrownSince(before), size_t{16} * kMessages);
    const size_t filled = HeapInUse();

    TMessageTable::TServerListing current(table);
    for (uint32_t i = 2; i <= kMessages; i += 2) current.Listed(i, 1);
    EXPECT_LE(GrownSince(filled), size_t{5} * kMessages);
    size_t lines = 0;
    std::string last;
    table.List(&current, [&](const std::string& l) {
        ++lines;
        last = l;
    });
    EXPECT_EQ(1 + kMessages / 2, lines);
    EXPECT_EQ(std::to_string(kMessages) + " 1", last);

    // What is left is the listing's.
    table.Clear();
    EXPECT_FALSE(table.Filled());
    EXPECT_LE(GrownSince(before), size_t{5} * kMessages);
}

}  // namespace
