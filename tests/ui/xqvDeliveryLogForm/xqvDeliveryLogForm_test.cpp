/*
 * Tests the delivery log page of the main form against a real options store. The fixture stores
 * messages into the options' delivery log, registers and opens the page, and reads its list widget
 * by display position. Each test triggers the page's actions or clicks header sections, then
 * checks the log entries, the body files on disk, the white and black lists, the queue and the
 * list's selection and sort state. RegisterDeliveryLogPage runs in SetUp, so every test can call
 * Open, and StoreThree must run before Open for the page to load those entries.
 */
#include "ui/xqvDeliveryLogForm/xqvDeliveryLogForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>

#include "support/FileSizeLimit.h"
#include "ui/MailList/support/MailPageFixture.h"

namespace xqvDeliveryLogForm {
namespace {

namespace fs = std::filesystem;
using uitest::Day;
using uitest::Message;
using xqvMainForm::TPage;

class DeliveryLogPage : public uitest::MailPageTest {
  protected:
    void SetUp() override {
        uitest::MailPageTest::SetUp();
        // Registration follows the base SetUp and comes before any Open, so that
        // ShowPage(TPage::DeliveryLog) has a page to show.
        RegisterDeliveryLogPage();
    }
    xqvXMLStorage::TXMLFolder& Log() { return options->GetDeliveryLog(); }
    TDeliveryLogForm* Open() {
        form->ShowPage(TPage::DeliveryLog);
        // dynamic_cast yields nullptr when the current page is not a TDeliveryLogForm, which the
        // first test asserts against before using the page.
        return dynamic_cast<TDeliveryLogForm*>(form->CurrentPage());
    }
    // Walks rows in display order, not stored order, so the result reflects the current sort; the
    // tests compare Text(i, 3) of each row with the subjects they stored.
    static std::vector<std::string> Subjects(TDeliveryLogForm* page) {
        std::vector<std::string> out;
        for (int i = 0; i < page->lst_Quarantine_Email->Count(); ++i)
            out.push_back(page->lst_Quarantine_Email->Text(i, 3).toStdString());
        return out;
    }
    // Clearing first makes the selection exactly the given positions; each position must name an
    // existing top-level row, because topLevelItem returns null past the end.
    static void Select(TDeliveryLogForm* page, std::initializer_list<int> positions) {
        page->lst_Quarantine_Email->clearSelection();
        for (int p : positions) page->lst_Quarantine_Email->topLevelItem(p)->setSelected(true);
    }
    // Three entries in stored order b (June), a (January), c (December).
    void StoreThree() {
        // The dates make stored order (b, a, c), oldest first (a, b, c) and newest first (c, b, a)
        // all differ, so each sort check can tell them apart.
        ids = {Store(Log(), Message("Bob <bob@example.com>", "b", "one"), Day(2026, 6, 1)),
               Store(Log(), Message("alice@example.com", "a", "two"), Day(2026, 1, 1)),
               Store(Log(), Message("Carol <carol@example.com>", "c", "three"), Day(2026, 12, 1))};
        // Body paths are read now, because once an entry is removed Row can no longer reach it,
        // and the tests still need the paths to check the files on disk.
        for (const std::string& id : ids) bodies.push_back(Row(Log(), id).BodyPath);
    }
    // Parallel vectors: index i of ids and of bodies belongs to the i-th stored message.
    std::vector<std::string> ids, bodies;
};

TEST_F(DeliveryLogPage, AnEmptyLogShowsItsCaptionsWithEveryActionDisabled) {
    TDeliveryLogForm* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<QLabel*>("lblTitle")->text(), "Delivery Log");
    EXPECT_EQ(page->pnl_DeliveryLog_Log->title(), "Delivered E-mail Log [0 item(s)]");
    QStringList captions;
    for (int c = 0; c < page->lst_Quarantine_Email->columnCount(); ++c)
        captions << page->lst_Quarantine_Email->headerItem()->text(c);
    EXPECT_EQ(captions, (QStringList{"From:", "To:", "Subject:", "Date:"}));
    // Each button shows its own caption; the actions keep theirs.
    const std::tuple<QPushButton*, QAction*, const char*, const char*> controls[] = {
        {page->btnSelectAll, page->aSelectAll, "Select All", "Select All"},
        {page->btnDeselectAll, page->aDeselectAll, "Deselect All", "Deselect All"},
        {page->btnClearSelected, page->aClearSelected, "Clear Selected", "Clear Selected"},
        {page->btnClearLog, page->aClearLog, "Clear Log", "Clear Log"},
        {page->btnWhitelist, page->aWhitelistSelected, "Add Selected E-mail to Whitelist",
         "Whitelist Selected E-mail"},
        {page->btnBlacklist, page->aBlacklistSelected, "Add Selected E-mail to Blacklist",
         "Blacklist Seleted E-mail"},
        {page->btnThisIsSpam, page->aThisIsSpam, "This E-mail is Spam", "This E-mail is Spam"}};
    // Each failure message carries the button caption, so a failing control can be named.
    for (const auto& [button, action, caption, actionCaption] : controls) {
        EXPECT_EQ(button->text(), caption);
        EXPECT_EQ(action->text(), actionCaption);
        EXPECT_FALSE(action->isEnabled()) << caption;
        EXPECT_FALSE(button->isEnabled()) << caption;
    }
}

TEST_F(DeliveryLogPage, SelectionRulesAndSortingByTheStoredDates) {
    StoreThree();
    TDeliveryLogForm* page = Open();
    EXPECT_EQ(page->pnl_DeliveryLog_Log->title(), "Delivered E-mail Log [3 item(s)]");
    // Stored order, the first item selected.
    EXPECT_EQ(Subjects(page), (std::vector<std::string>{"b", "a", "c"}));
    // Opening selects row 0, so actions meant for a single entry start enabled.
    EXPECT_EQ(page->lst_Quarantine_Email->FirstSelectedPosition(), 0);
    EXPECT_TRUE(page->aBlacklistSelected->isEnabled());
    // With two rows selected, blacklisting is disabled while whitelisting stays enabled.
    Select(page, {0, 2});
    EXPECT_FALSE(page->aBlacklistSelected->isEnabled());
    EXPECT_TRUE(page->aWhitelistSelected->isEnabled());
    EXPECT_TRUE(page->aSelectAll->isEnabled());
    page->aSelectAll->trigger();
    // Once every row is selected, Select All has nothing left to do and turns off.
    EXPECT_FALSE(page->aSelectAll->isEnabled());
    page->aDeselectAll->trigger();
    EXPECT_FALSE(page->aClearSelected->isEnabled());
    // With nothing selected, Clear Selected is off, but Clear Log stays on because the log still
    // holds entries.
    EXPECT_TRUE(page->aClearLog->isEnabled());

    // Date is the initial column, descending: its first click sorts oldest first.
    page->lst_Quarantine_Email->header()->sectionClicked(3);
    // Dates are Jan (a), Jun (b) and Dec (c), so ascending gives a, b, c.
    EXPECT_EQ(Subjects(page), (std::vector<std::string>{"a", "b", "c"}));
    page->lst_Quarantine_Email->header()->sectionClicked(3);
    EXPECT_EQ(Subjects(page), (std::vector<std::string>{"c", "b", "a"}));
    // The first click on From sorts descending: Carol, Bob, alice gives c, b, a.
    page->lst_Quarantine_Email->header()->sectionClicked(0);  // From, descending
    EXPECT_EQ(Subjects(page), (std::vector<std::string>{"c", "b", "a"}));
    page->lst_Quarantine_Email->header()->sectionClicked(0);
    EXPECT_EQ(Subjects(page), (std::vector<std::string>{"a", "b", "c"}));
    // The end of a session reloads in stored order; the sort state stays.
    Store(Log(), Message("dave@example.com", "d", "four"), Day(2026, 2, 2));
    // Selection is kept by position: position 1 held b in the sorted a, b, c order and holds a
    // after the reload.
    Select(page, {1});
    options->DispatchProgramMessage(platform::messages::WM_MAIL_STATS);
    EXPECT_EQ(Subjects(page), (std::vector<std::string>{"b", "a", "c", "d"}));
    EXPECT_EQ(page->lst_Quarantine_Email->FirstSelectedPosition(), 1);
    // The sort state left by the last From click (ascending) survives the reload, even though the
    // rows come back in stored order.
    EXPECT_EQ(page->lst_Quarantine_Email->SortColumn, 1);
    EXPECT_FALSE(page->lst_Quarantine_Email->SortDescending);
}

TEST_F(DeliveryLogPage, ClearingTakesRowsAndBodiesTogether) {
    StoreThree();
    TDeliveryLogForm* page = Open();
    Select(page, {1});
    // Removing the middle row takes its body file with it; the selection stays at position 1,
    // which now holds c.
    page->aClearSelected->trigger();
    EXPECT_FALSE(Log().FindById(ids[1]).has_value());
    EXPECT_FALSE(fs::exists(bodies[1]));
    EXPECT_EQ(Subjects(page), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(page->lst_Quarantine_Email->FirstSelectedPosition(), 1);
    EXPECT_TRUE(xqvCallbackProgressForm::CallbackProgressForm.isNull());

    // A log that cannot be saved keeps every row and every body.
    {
        // While this object lives, saving the log fails; leaving the block ends the limit before
        // the next Clear Log.
        testsupport::FileSizeLimit full(64);
        page->aClearLog->trigger();
    }
    EXPECT_EQ(Log().Count(), 2u);
    EXPECT_TRUE(fs::exists(bodies[0]));
    EXPECT_TRUE(fs::exists(bodies[2]));
    EXPECT_EQ(page->lst_Quarantine_Email->Count(), 2);
    // The failure reaches the user through the prompt, and the form is enabled again afterwards.
    ASSERT_FALSE(prompt.Texts.empty());
    EXPECT_NE(prompt.Texts.back().find("could not be saved"), std::string::npos);
    EXPECT_TRUE(form->isEnabled());

    page->lst_Quarantine_Email->clearSelection();
    page->aClearLog->trigger();  // every entry, selected or not, without asking
    EXPECT_EQ(Log().Count(), 0u);
    EXPECT_FALSE(fs::exists(bodies[0]));
    EXPECT_FALSE(fs::exists(bodies[2]));
    EXPECT_EQ(page->pnl_DeliveryLog_Log->title(), "Delivered E-mail Log [0 item(s)]");
    EXPECT_FALSE(page->aClearLog->isEnabled());
    // The log's contents folder is left with no files at all.
    EXPECT_EQ(testsupport::FilesIn(Log().GetContentsFolder()).size(), 0u);
}

TEST_F(DeliveryLogPage, ListingSendersMovesThemBetweenTheListsAndChangesNoRow) {
    StoreThree();
    // Bob starts on the black list and Carol on the white list, so each listing action must also
    // take the sender off the other list.
    options->GetBlackList().AddAddress("bob@example.com");
    options->GetWhiteList().AddAddress("carol@example.com");
    TDeliveryLogForm* page = Open();
    // A snapshot of the log file; the last check proves that listing senders never rewrites it.
    const std::string before = testsupport::ReadFile(Log().GetFileName());
    Select(page, {0, 1});
    page->aWhitelistSelected->trigger();
    // Addresses are appended after the existing entry, in row order: rows 0 and 1 are b (bob) and
    // a (alice).
    EXPECT_EQ(
        Addresses(options->GetWhiteList()),
        (std::vector<std::string>{"carol@example.com", "bob@example.com", "alice@example.com"}));
    EXPECT_TRUE(Addresses(options->GetBlackList()).empty())
        << "a whitelisted sender comes off the black list";
    // The selection is untouched because listing does not reload the page.
    EXPECT_EQ(page->lst_Quarantine_Email->SelectedCount(), 2) << "the list is not reloaded";

    Select(page, {2});
    page->aBlacklistSelected->trigger();
    // Blacklisting carol also removes her from the white list.
    EXPECT_EQ(Addresses(options->GetBlackList()), std::vector<std::string>{"carol@example.com"});
    EXPECT_FALSE(options->GetWhiteList().Find("carol@example.com").has_value());
    EXPECT_EQ(testsupport::ReadFile(Log().GetFileName()), before);
    EXPECT_EQ(page->lst_Quarantine_Email->Count(), 3);
}

TEST_F(DeliveryLogPage, ThisIsSpamQueuesPlainCopiesAndRemovesTheEntries) {
    StoreThree();
    // Read before the entry is removed; the queued copy is keyed by this body name plus ".msg".
    const std::string bodyA = Row(Log(), ids[1]).BodyFileName;
    TDeliveryLogForm* page = Open();
    Select(page, {1, 2});
    page->aThisIsSpam->trigger();
    const auto queue = Queue(true);
    ASSERT_EQ(queue.size(), 2u);
    // The queued copy equals the message as it was stored.
    EXPECT_EQ(queue.at(bodyA + ".msg"), Message("alice@example.com", "a", "two"));
    EXPECT_FALSE(Log().FindById(ids[1]).has_value());
    EXPECT_FALSE(Log().FindById(ids[2]).has_value());
    EXPECT_FALSE(fs::exists(bodies[1]));
    EXPECT_FALSE(fs::exists(bodies[2]));
    EXPECT_TRUE(Addresses(options->GetBlackList()).empty()) << "the sender is not blacklisted";
    // Past the end of the shorter list: nothing selected.
    EXPECT_EQ(Subjects(page), std::vector<std::string>{"b"});
    // Position 1 was selected, and it is past the end of the one-row list.
    EXPECT_EQ(page->lst_Quarantine_Email->SelectedCount(), 0);
}

// The whole road: a ham delivered by a real session shows on the page;
// reported as spam, the real learner learns it.
TEST_F(DeliveryLogPage, ADeliveredHamReportedAsSpamIsLearnedAsSpam) {
    // A real session and learner are set up around the test options; Start reports its error text
    // on failure.
    uitest::RealRoad road(env, *options);
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    const std::string ham =
        "From: Carol <carol@example.com>\r\n"
        "To: alice@example.org\r\n"
        "Subject: Minutes of Monday\r\n"
        "Date: Mon, 7 Dec 2026 09:12:44 +0100\r\n"
        "Message-ID: <minutes-42@example.com>\r\n"
        "\r\n"
        "Hello Alice,\r\nhere are the minutes of Monday's meeting.\r\nRegards, Carol\r\n";
    road.Server().AddMessage(ham);
    TDeliveryLogForm* page = Open();
    // Running the session delivers the ham unchanged and logs it, so the page, already open, shows
    // one row.
    const auto received = road.Session();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front(), ham);
    ASSERT_EQ(page->lst_Quarantine_Email->Count(), 1);
    EXPECT_EQ(page->lst_Quarantine_Email->Text(0, 3), "Minutes of Monday");
    page->lst_Quarantine_Email->SelectPosition(0);
    page->aThisIsSpam->trigger();
    EXPECT_EQ(Log().Count(), 0u);
    ASSERT_EQ(Queue(true).size(), 1u);
    // The queued copy is byte for byte the delivered ham.
    EXPECT_EQ(Queue(true).begin()->second, ham);
    ASSERT_TRUE(road.Learn(true));
    // After Learn(true) the learner's nspam counter reads 1.
    EXPECT_EQ(road.Magic()["nspam"], 1);
}

}  // namespace
}  // namespace xqvDeliveryLogForm
