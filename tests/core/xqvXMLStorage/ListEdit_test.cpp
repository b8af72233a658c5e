/*
 * Tests the helpers that add or change an address on one of two lists, using a white and a black
 * list opened on the same data folder with a fixed clock. They check that texts which are no
 * address are refused without touching the list. They check that an address added to one list is
 * taken off the other, and that one listed in another letter case counts as already listed. They
 * also check that a change keeps the edited row's hit count and last hit only when the address
 * stays the same.
 */
#include "core/xqvXMLStorage/ListEdit.h"

#include <gtest/gtest.h>

#include "core/xqvXMLStorage/AddressList.h"
#include "support/TestEnv.h"

using namespace xqvXMLStorage;

namespace {

class ListEdit : public ::testing::Test {
  protected:
    // Both lists share hooks whose Now reads the fixture's now, so moving now later sets the time
    // stamp of rows added after that.
    ListEdit() {
        TStoreHooks hooks;
        hooks.Now = [this] { return now; };
        white = std::make_unique<TXMLList>(TXMLList::kWhiteList, env.Path("data"), hooks);
        black = std::make_unique<TXMLList>(TXMLList::kBlackList, env.Path("data"), hooks);
    }
    // Keeps list order, so the comparisons also show that a replaced row moves to the end.
    static std::vector<std::string> Addresses(const TXMLList& list) {
        std::vector<std::string> out;
        for (const auto& row : list.GetRows()) out.push_back(row.Addr);
        return out;
    }
    testsupport::TestEnv env;
    TDateTime now{46000.5};
    std::unique_ptr<TXMLList> white, black;
};

TEST_F(ListEdit, TextsThatAreNoAddressAreRefused) {
    white->AddAddress("kept@example.com");
    // 250 letters plus the domain give a text longer than the lists accept, tried beside empty,
    // blank and half-written addresses.
    const std::string tooLong = std::string(250, 'a') + "@example.com";
    for (const std::string& text : {std::string(), std::string("   "), std::string("joe"),
                                    std::string("@example.com"), std::string("joe@"), tooLong}) {
        EXPECT_EQ(UsableAddress(*white, text), "") << text;
        const auto added = AddToList(*white, *black, text);
        EXPECT_EQ(added.Outcome, TListEditOutcome::Refused) << text;
        const auto changed = ChangeInList(*white, *black, "kept@example.com", text);
        EXPECT_EQ(changed.Outcome, TListEditOutcome::Refused) << text;
    }
    EXPECT_EQ(Addresses(*white), std::vector<std::string>{"kept@example.com"});
    // The display name and the surrounding spaces are dropped, and the bare address keeps the
    // letter case it was given in.
    EXPECT_EQ(UsableAddress(*white, " Joe <joe@example.com> "), "joe@example.com");
}

TEST_F(ListEdit, AnAddressLivesOnOneListOnly) {
    black->AddAddress("friend@example.com");
    auto r = AddToList(*white, *black, "Friend <FRIEND@example.com>");
    EXPECT_EQ(r.Outcome, TListEditOutcome::Added);
    // The row takes the letter case typed inside the angle brackets, not the case it had on the
    // other list.
    EXPECT_EQ(r.Address, "FRIEND@example.com");
    EXPECT_TRUE(r.TakenOffOther);
    EXPECT_EQ(black->Count(), 0u);

    r = AddToList(*black, *white, "friend@example.com");
    EXPECT_TRUE(r.TakenOffOther);
    EXPECT_EQ(Addresses(*black), std::vector<std::string>{"friend@example.com"});
    EXPECT_EQ(white->Count(), 0u);

    // Already listed in another letter case: nothing changes.
    r = AddToList(*black, *white, "FRIEND@EXAMPLE.COM");
    EXPECT_EQ(r.Outcome, TListEditOutcome::AlreadyListed);
    EXPECT_FALSE(r.TakenOffOther);
    EXPECT_EQ(Addresses(*black), std::vector<std::string>{"friend@example.com"});
}

TEST_F(ListEdit, AChangeKeepsOrReplacesOnlyTheEditedRow) {
    black->AddAddress("one@example.com");
    black->AddAddress("two@example.com");
    // One match gives the row a hit count of 1 and a stamp at the current now.
    black->MatchAddress("one@example.com");
    white->AddAddress("three@example.com");
    const TDateTime hit = black->Find("one@example.com")->TimeStamp;
    // Moving now a day on lets the checks tell a kept last hit apart from a new row's stamp.
    now.days += 1;

    // Unchanged: the row keeps its hit count and last hit.
    auto r = ChangeInList(*black, *white, "one@example.com", "  one@example.com ");
    EXPECT_EQ(r.Outcome, TListEditOutcome::Unchanged);
    EXPECT_EQ(black->Find("one@example.com")->HitCount, 1);
    EXPECT_EQ(black->Find("one@example.com")->TimeStamp, hit);

    // Into another row's address: refused, both rows stay.
    r = ChangeInList(*black, *white, "one@example.com", "TWO@example.com");
    EXPECT_EQ(r.Outcome, TListEditOutcome::AlreadyListed);
    EXPECT_EQ(Addresses(*black), (std::vector<std::string>{"one@example.com", "two@example.com"}));
    EXPECT_EQ(CheckChange(*black, "one@example.com", "two@example.com").Outcome,
              TListEditOutcome::AlreadyListed);

    // Another letter case of its own address: a new row in the new form.
    r = ChangeInList(*black, *white, "one@example.com", "One@Example.com");
    EXPECT_EQ(r.Outcome, TListEditOutcome::Added);
    // The old row is removed and its new form appended, so "two" now comes first.
    EXPECT_EQ(Addresses(*black), (std::vector<std::string>{"two@example.com", "One@Example.com"}));

    // Into an address of the other list: moved over.
    r = ChangeInList(*black, *white, "two@example.com", "three@example.com");
    EXPECT_EQ(r.Outcome, TListEditOutcome::Added);
    EXPECT_TRUE(r.TakenOffOther);
    EXPECT_EQ(Addresses(*black),
              (std::vector<std::string>{"One@Example.com", "three@example.com"}));
    EXPECT_EQ(white->Count(), 0u);
    // The moved row starts fresh, with no hits and the later now as its stamp.
    EXPECT_EQ(black->Find("three@example.com")->HitCount, 0);
    EXPECT_EQ(black->Find("three@example.com")->TimeStamp, now);
}

}  // namespace
