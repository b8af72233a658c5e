/*
 * Tests the quarantine page of the main form through a mail-page fixture that supplies the form,
 * the options store, a scripted prompt, and helpers to store rows and read the learning queues.
 * The tests cover the empty state, listing and sorting of unreleased rows, a plain-text preview
 * with a size cap, and delivering, which releases rows, queues their plain copies as ham and can
 * whitelist senders. They also cover deleting, which removes rows, queues spam copies and, after a
 * confirmation, blacklists senders. Further tests cover reloading when a session ends and an
 * end-to-end run with a real server and learner. Looping tests clear the quarantine rows and their
 * list entries at the end of each pass, so the next pass starts from the same state.
 */
#include "ui/xqvQuarantine/xqvQuarantine.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/MailList/support/MailPageFixture.h"
#include "ui/xqvQuarantineNotificationForm/xqvQuarantineNotificationForm.h"

namespace xqvQuarantine {
namespace {

namespace fs = std::filesystem;
using uitest::Day;
using uitest::Message;
using xqvMainForm::TPage;

// Registers the quarantine page after the base setup, so ShowPage can build it on the fixture's
// form.
class QuarantinePage : public uitest::MailPageTest {
  protected:
    void SetUp() override {
        uitest::MailPageTest::SetUp();
        RegisterQuarantinePage();
    }
    xqvXMLStorage::TXMLFolder& Quarantine() { return options->GetQuarantine(); }
    // Returns null when the current page is not a quarantine form, which callers check with
    // ASSERT_NE.
    TQuarantineForm* Open() {
        form->ShowPage(TPage::Quarantine);
        return dynamic_cast<TQuarantineForm*>(form->CurrentPage());
    }
    // Reads one column tag for every row in display order. Tags are one above the header section
    // index: section 0 "From:" is tag 1, and section 3 "Date:" is tag 4.
    static std::vector<std::string> Column(TQuarantineForm* page, int tag) {
        std::vector<std::string> out;
        for (int i = 0; i < page->tvList->Count(); ++i)
            out.push_back(page->tvList->Text(i, tag).toStdString());
        return out;
    }
    // Clears the selection first, so the given positions replace it rather than add to it.
    static void Select(TQuarantineForm* page, std::initializer_list<int> positions) {
        page->tvList->clearSelection();
        for (int p : positions) page->tvList->topLevelItem(p)->setSelected(true);
    }
    static std::string Plain(const xqvXMLStorage::TFolderRow& row) {
        std::string body = testsupport::ReadFile(row.BodyPath);
        EXPECT_TRUE(xqvUtils::CipherStream(&body, false));
        return body;
    }
};

// With no rows, all four buttons and actions are disabled, whitelisting on delivery defaults on
// and blacklisting on deletion defaults off.
TEST_F(QuarantinePage, AnEmptyQuarantineShowsItsCaptionsWithEveryActionDisabled) {
    TQuarantineForm* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(form->ShownPage(), TPage::Quarantine);
    EXPECT_EQ(page->findChild<QLabel*>("lblTitle")->text(), "Quarantine");
    EXPECT_EQ(page->pnl_Quarantine_Email->title(), "Quarantined E-mail [0 item(s)]");
    QStringList captions;
    for (int c = 0; c < page->tvList->columnCount(); ++c)
        captions << page->tvList->headerItem()->text(c);
    EXPECT_EQ(captions, (QStringList{"From:", "To:", "Subject:", "Date:", "Reason"}));
    const std::pair<QPushButton*, const char*> buttons[] = {
        {page->btnSelectAll, "Select All"},
        {page->btnDeselectAll, "Deselect All"},
        {page->btnDeliver, "Deliver Selected E-mail"},
        {page->btnDelete, "Delete Selected E-mail"}};
    for (const auto& [button, caption] : buttons) {
        EXPECT_EQ(button->text(), caption);
        EXPECT_FALSE(button->isEnabled()) << caption;
    }
    for (QAction* a : {page->aSelectAll, page->aDeselectAll, page->aDeliver, page->aDelete})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_EQ(page->cbWhitelistItems->text(), "Add Delivered E-mail to Whitelist");
    EXPECT_TRUE(page->cbWhitelistItems->isChecked());
    EXPECT_EQ(page->cbBlacklistItems->text(), "Add Deleted E-mail to Blacklist");
    EXPECT_FALSE(page->cbBlacklistItems->isChecked());
    EXPECT_EQ(page->pPreview->title(), "Message Preview");
    EXPECT_EQ(page->tvList->toolTip(), "FLQNP00000");
}

// Four rows are stored and one is released, so three are listed. Rows stored without a reason show
// "SPAM threshold reached", while the alice row carries the reason passed in.
TEST_F(QuarantinePage, ListsWhatIsNotReleasedSortedAndOpensFromTheNotice) {
    Store(Quarantine(), Message("Bob <bob@example.com>", "middle", "b"), Day(2026, 6, 1, 12));
    const std::string released =
        Store(Quarantine(), Message("Rel <rel@example.com>", "released", "r"), Day(2026, 7, 1));
    Store(Quarantine(), Message("alice@example.com", "oldest", "a"), Day(2026, 1, 1, 8),
          "Blacklisted sender");
    Store(Quarantine(), Message("Carol <carol@example.com>", "newest", "c"), Day(2026, 12, 1));
    ASSERT_TRUE(Quarantine().ReleaseForDelivery(released, false));
    options->SetNewQuarantineItems(true);

    // The quarantine notice's link opens the page, which takes the news as seen.
    form->ShowQuarantineNotice();
    // Searches every top-level widget for the notice; if several exist, the last one found is
    // used.
    xqvQuarantineNotificationForm::TQuarantineNotificationForm* notice = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* n = dynamic_cast<xqvQuarantineNotificationForm::TQuarantineNotificationForm*>(w))
            notice = n;
    ASSERT_NE(notice, nullptr);
    notice->lblOPenQuarantineClick();
    auto* page = dynamic_cast<TQuarantineForm*>(form->CurrentPage());
    ASSERT_NE(page, nullptr);
    // Showing the form and settling lets the opened page take the new-items flag as seen.
    form->show();
    Settle();
    EXPECT_FALSE(options->GetNewQuarantineItems());

    EXPECT_EQ(page->pnl_Quarantine_Email->title(), "Quarantined E-mail [3 item(s)]");
    // Newest first at creation; nothing selected, the preview empty.
    EXPECT_EQ(Column(page, 3), (std::vector<std::string>{"newest", "middle", "oldest"}));
    EXPECT_EQ(Column(page, 5),
              (std::vector<std::string>{"SPAM threshold reached", "SPAM threshold reached",
                                        "Blacklisted sender"}));
    EXPECT_EQ(page->tvList->Text(0, 4), MailList::DateTimeText(Day(2026, 12, 1)));
    EXPECT_EQ(page->tvList->SelectedCount(), 0);
    EXPECT_TRUE(page->aSelectAll->isEnabled());
    EXPECT_FALSE(page->aDeliver->isEnabled());

    // The list starts newest first, so this first Date click gives oldest first.
    page->tvList->header()->sectionClicked(3);  // "Date:" reverses to oldest first
    EXPECT_EQ(Column(page, 3), (std::vector<std::string>{"oldest", "middle", "newest"}));
    page->tvList->header()->sectionClicked(0);  // "From:" next sorts From descending
    // The descending order Carol, Bob, alice holds only if case is ignored, since a plain byte
    // compare would put lowercase "alice" first.
    EXPECT_EQ(Column(page, 1),
              (std::vector<std::string>{"Carol <carol@example.com>", "Bob <bob@example.com>",
                                        "alice@example.com"}));
    // Sorting by column 1 again flips From to ascending, bringing alice to the top.
    page->SortByColumn(1);
    EXPECT_EQ(Column(page, 1).front(), "alice@example.com");

    // Select All enables Deliver and disables itself once every row is selected.
    // SelectedSubItems(2) yields one entry per selected row.
    page->aSelectAll->trigger();
    EXPECT_EQ(page->tvList->SelectedCount(), 3);
    EXPECT_FALSE(page->aSelectAll->isEnabled());
    EXPECT_TRUE(page->aDeliver->isEnabled());
    EXPECT_EQ(page->SelectedSubItems(2).size(), 3u);
    page->aDeselectAll->trigger();
    EXPECT_EQ(page->tvList->SelectedCount(), 0);
}

// The HTML message has a folded To header, an encoded-word subject and a remote image that must
// not be fetched. The second message is built to exceed the preview limit.
TEST_F(QuarantinePage, PreviewsOneMessageAsPlainTextOnly) {
    const std::string html =
        "From: \"Shop\" <shop@example.com>\r\n"
        "To: Alice <alice@example.org>,\r\n bob@example.org\r\n"
        "Subject: =?utf-8?q?Gro=C3=9Fe?= offer\r\n"
        "Date: Mon, 7 Dec 2026 09:12:44 +0000\r\n"
        "Content-Type: text/html\r\n\r\n"
        "<html><body><b>Buy</b><img src=\"http://127.0.0.1:9/track.png\"></body></html>\r\n";
    Store(Quarantine(), html, Day(2026, 12, 7));
    std::string big = Message("big@example.com", "big", "");
    while (big.size() <= kPreviewLimit + 100) big += std::string(99, 'x') + "\r\n";
    Store(Quarantine(), big, Day(2026, 1, 1));
    TQuarantineForm* page = Open();
    ASSERT_EQ(page->tvList->Count(), 2);
    EXPECT_TRUE(page->memPreview->toPlainText().isEmpty());

    // Selecting one row fills the header labels. The folded To keeps its CRLF, the From loses its
    // quotes, and the encoded subject is decoded to text.
    Select(page, {0});
    EXPECT_EQ(page->lbTo->text(), "Alice <alice@example.org>,\r\n bob@example.org");
    EXPECT_EQ(page->lbFrom->text(), "Shop <shop@example.com>");
    EXPECT_EQ(page->lbSubject->text(), "Große offer");
    EXPECT_EQ(page->lbDate->text(),
              MailList::DateTimeText(QDateTime::fromSecsSinceEpoch(1796634764)));
    // The editor holds LF line breaks, so the expected text has CRLF turned to LF.
    EXPECT_EQ(page->memPreview->toPlainText().toStdString(),
              QString::fromStdString(html).replace("\r\n", "\n").toStdString())
        << "the whole message as text, markup included";
    EXPECT_EQ(page->lbTo->textFormat(), Qt::PlainText);

    Select(page, {1});  // more than a MiB: its first MiB and a note
    const QString shown = page->memPreview->toPlainText();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(kPreviewCutNote).replace("\r\n", "\n")));
    // The cut preview stays under the limit yet above 90 percent of it, and ends with the cut
    // note.
    EXPECT_LT(static_cast<size_t>(shown.size()), kPreviewLimit);
    EXPECT_GT(static_cast<size_t>(shown.size()), kPreviewLimit * 9 / 10);

    Select(page, {0, 1});  // two: empty
    EXPECT_TRUE(page->memPreview->toPlainText().isEmpty());
    EXPECT_TRUE(page->lbFrom->text().isEmpty());

    // The preview box is the stored preview option and rolls the group up.
    EXPECT_FALSE(xqvOptions::TOptions::GetPreview());
    EXPECT_FALSE(page->pPreview->isChecked());
    page->pPreview->setChecked(true);
    EXPECT_TRUE(xqvOptions::TOptions::GetPreview());
    EXPECT_FALSE(page->memPreview->isHidden());
    page->pPreview->setChecked(false);
    EXPECT_FALSE(xqvOptions::TOptions::GetPreview());
    EXPECT_TRUE(page->memPreview->isHidden());
}

// Each pass runs with whitelisting on and then off. Ann is blacklisted first, to show whether
// delivery takes her off the black list.
TEST_F(QuarantinePage, DeliverQueuesPlainCopiesAndReleasesWithOrWithoutTheWhiteList) {
    for (bool whitelist : {true, false}) {
        SCOPED_TRACE(whitelist ? "whitelisting" : "not whitelisting");
        fs::remove_all(xqvBackgroundLearning::TLearner::QueueFolder(false));
        const std::string a = Message("Ann <ann@example.com>", "first", "one");
        const std::string b = Message("Ben <ben@example.com>", "second", "two");
        const std::string c = Message("Cy <cy@example.com>", "third", "three");
        const std::string idA = Store(Quarantine(), a, Day(2026, 3, 3));
        const std::string idB = Store(Quarantine(), b, Day(2026, 3, 2));
        const std::string idC = Store(Quarantine(), c, Day(2026, 3, 1));
        options->GetBlackList().AddAddress("ann@example.com");
        // A queue file of the same name is replaced.
        const std::string bodyA = Row(Quarantine(), idA).BodyFileName;
        // Delivery must overwrite this "stale" file with Ann's plain message.
        testsupport::WriteFile(
            xqvBackgroundLearning::TLearner::QueueFolder(false) + "/" + bodyA + ".msg", "stale");

        TQuarantineForm* page = Open();
        ASSERT_EQ(page->tvList->Count(), 3);
        page->cbWhitelistItems->setChecked(whitelist);
        // Rows are newest first (3/3, 3/2, 3/1), so positions 0 and 1 are Ann and Ben.
        Select(page, {0, 1});
        page->aDeliver->trigger();

        EXPECT_TRUE(Row(Quarantine(), idA).Delivery);
        EXPECT_TRUE(Row(Quarantine(), idB).Delivery);
        EXPECT_FALSE(Row(Quarantine(), idC).Delivery);
        // The queued files equal the original messages, so stored bodies reach the ham queue
        // deciphered. Cy, who was not selected, is not queued.
        const auto queue = Queue(false);
        ASSERT_EQ(queue.size(), 2u);
        EXPECT_EQ(queue.at(bodyA + ".msg"), a);
        EXPECT_EQ(queue.at(Row(Quarantine(), idB).BodyFileName + ".msg"), b);
        const auto white = Addresses(options->GetWhiteList());
        const bool annWhite = std::count(white.begin(), white.end(), "ann@example.com") > 0;
        EXPECT_EQ(annWhite, whitelist);
        EXPECT_EQ(options->GetBlackList().Find("ann@example.com").has_value(), !whitelist)
            << "a whitelisted sender comes off the black list";
        // The released rows leave the list; the item now at the first
        // selected position is selected.
        EXPECT_EQ(page->pnl_Quarantine_Email->title(), "Quarantined E-mail [1 item(s)]");
        // One row remains; the item now at the first selected position, 0, is selected.
        EXPECT_EQ(page->tvList->FirstSelectedPosition(), 0);
        // After delivery, no callback progress form remains and the page is enabled again.
        EXPECT_TRUE(xqvCallbackProgressForm::CallbackProgressForm.isNull());
        EXPECT_TRUE(page->isEnabled());

        // Clears the rows and Ann's list entries, so the next pass starts empty.
        for (const auto& row : Quarantine().GetRows()) Quarantine().DeleteById(row.IdText(), false);
        options->GetWhiteList().RemoveAddress("ann@example.com");
        options->GetBlackList().RemoveAddress("ann@example.com");
    }
}

// Reply-To adds two more senders, and b is whitelisted first to show whether blacklisting moves
// it. The prompt answers Yes throughout.
TEST_F(QuarantinePage, DeleteQueuesSpamAndBlacklistsEverySenderOnlyWhenAsked) {
    for (bool blacklist : {false, true}) {
        SCOPED_TRACE(blacklist ? "blacklisting" : "not blacklisting");
        fs::remove_all(xqvBackgroundLearning::TLearner::QueueFolder(true));
        const std::string m = Message("Spam <spam@example.com>", "buy", "now",
                                      "Reply-To: a@example.net, b@example.net\r\n");
        const std::string id = Store(Quarantine(), m, Day(2026, 4, 1));
        Store(Quarantine(), Message("other@example.com", "x", "y"), Day(2026, 1, 1));
        options->GetWhiteList().AddAddress("b@example.net");
        const xqvXMLStorage::TFolderRow row = Row(Quarantine(), id);

        TQuarantineForm* page = Open();
        prompt.Answer = xqvPrompt::TPromptResult::Yes;
        // The click goes through the blacklist confirmation, which the Yes answer accepts.
        if (blacklist) page->cbBlacklistItems->click();
        ASSERT_EQ(page->cbBlacklistItems->isChecked(), blacklist);
        // Position 0 is the spam row, being newer than the other.
        Select(page, {0});
        page->aDelete->trigger();

        // Deletion removes both the row and its body file, and queues the plain message to the
        // spam queue.
        EXPECT_FALSE(Quarantine().FindById(id).has_value());
        EXPECT_FALSE(fs::exists(row.BodyPath));
        const auto queue = Queue(true);
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue.begin()->first, row.BodyFileName + ".msg");
        EXPECT_EQ(queue.begin()->second, m);
        const auto black = Addresses(options->GetBlackList());
        if (blacklist) {
            // Blacklisted senders follow From, then Reply-To order, and b leaves the white list.
            EXPECT_EQ(black, (std::vector<std::string>{"spam@example.com", "a@example.net",
                                                       "b@example.net"}));
            EXPECT_FALSE(options->GetWhiteList().Find("b@example.net").has_value());
        } else {
            EXPECT_TRUE(black.empty());
            EXPECT_TRUE(options->GetWhiteList().Find("b@example.net").has_value());
        }
        EXPECT_EQ(page->tvList->Count(), 1);
        EXPECT_EQ(page->tvList->FirstSelectedPosition(), 0);
        // Past the end of the shorter list: nothing selected.
        page->aDelete->trigger();
        // Selecting all in the now empty list and deleting again changes nothing and leaves count
        // and selection at zero.
        page->aSelectAll->trigger();
        page->aDelete->trigger();
        EXPECT_EQ(page->tvList->Count(), 0);
        EXPECT_EQ(page->tvList->SelectedCount(), 0);
        // Clears the black list and b's white entry for the next pass.
        for (const auto& a : Addresses(options->GetBlackList()))
            options->GetBlackList().RemoveAddress(a);
        options->GetWhiteList().RemoveAddress("b@example.net");
    }
}

// A directory in place of the body makes reading fail. Both rows are still released, but only the
// readable one is queued.
TEST_F(QuarantinePage, AnUnreadableBodyGivesNoQueueFileAndTheRowStillGoes) {
    const std::string keep =
        Store(Quarantine(), Message("k@example.com", "kept", "k"), Day(2026, 2, 2));
    const std::string gone =
        Store(Quarantine(), Message("g@example.com", "gone", "g"), Day(2026, 2, 1));
    const xqvXMLStorage::TFolderRow goneRow = Row(Quarantine(), gone);
    // Not a file any more: a folder stands where the body was.
    fs::remove(goneRow.BodyPath);
    fs::create_directory(goneRow.BodyPath);
    TQuarantineForm* page = Open();
    page->aSelectAll->trigger();
    page->aDeliver->trigger();
    EXPECT_TRUE(Row(Quarantine(), gone).Delivery);
    EXPECT_TRUE(Row(Quarantine(), keep).Delivery);
    const auto queue = Queue(false);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.count(Row(Quarantine(), keep).BodyFileName + ".msg"), 1u);
    // No temporary file is left in the queue either.
    EXPECT_EQ(testsupport::FilesIn(xqvBackgroundLearning::TLearner::QueueFolder(false)).size(), 1u);
    fs::remove(goneRow.BodyPath);
}

// Checking asks once with kBlacklistWarning: No leaves the box clear and Yes checks it. Unchecking
// afterwards asks nothing.
TEST_F(QuarantinePage, BlacklistingAsksFirstAndUncheckingAsksNothing) {
    TQuarantineForm* page = Open();
    for (auto answer : {xqvPrompt::TPromptResult::No, xqvPrompt::TPromptResult::Yes}) {
        prompt.Texts.clear();
        prompt.Answer = answer;
        page->cbBlacklistItems->click();
        ASSERT_EQ(prompt.Texts.size(), 1u);
        EXPECT_EQ(prompt.Texts.front(), kBlacklistWarning);
        EXPECT_EQ(page->cbBlacklistItems->isChecked(), answer == xqvPrompt::TPromptResult::Yes);
    }
    prompt.Texts.clear();
    page->cbBlacklistItems->click();
    EXPECT_FALSE(page->cbBlacklistItems->isChecked());
    EXPECT_TRUE(prompt.Texts.empty());
    // The warning's last line is the indented question.
    EXPECT_EQ(std::string(kBlacklistWarning).substr(std::string(kBlacklistWarning).rfind('\n') + 1),
              "         Do you want to proceed?");
}

// The selection is kept by position, not by row. Before the reload the list is a, b and b is
// selected; after it the list is c, a, b, and position 1 now holds a.
TEST_F(QuarantinePage, TheEndOfASessionReloadsKeepingTheSelection) {
    Store(Quarantine(), Message("a@example.com", "a", "a"), Day(2026, 5, 5));
    Store(Quarantine(), Message("b@example.com", "b", "b"), Day(2026, 5, 4));
    TQuarantineForm* page = Open();
    Select(page, {1});
    Store(Quarantine(), Message("c@example.com", "c", "c"), Day(2026, 5, 6));
    // A WM_MAIL_STATS message that carries values leaves the list as it was; only the bare message
    // reloads it.
    platform::messages::TMessage counts{platform::messages::WM_MAIL_STATS, 1, 0, 0};
    options->DispatchProgramMessage(counts);
    EXPECT_EQ(page->tvList->Count(), 2) << "counts alone reload nothing";
    options->DispatchProgramMessage(platform::messages::WM_MAIL_STATS);
    EXPECT_EQ(page->tvList->Count(), 3);
    EXPECT_EQ(page->pnl_Quarantine_Email->title(), "Quarantined E-mail [3 item(s)]");
    EXPECT_EQ(page->tvList->FirstSelectedPosition(), 1);
    EXPECT_EQ(Column(page, 3), (std::vector<std::string>{"c", "a", "b"}));
}

// The whole road: a real session quarantines GTUBE, the page releases it,
// the next session delivers it byte for byte, and the real learner learns
// its HAM copy.
TEST_F(QuarantinePage, AReleasedSpamArrivesAtTheNextSessionAndIsLearnedAsHam) {
    uitest::RealRoad road(env, *options);
    std::string error;
    ASSERT_TRUE(road.Start(&error)) << error;
    const std::string gtube =
        "From: Seller <seller@example.com>\r\n"
        "To: alice@example.org\r\n"
        "Subject: Test spam mail (GTUBE)\r\n"
        "Message-ID: <gtube@example.com>\r\n"
        "\r\n"
        "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\r\n";
    road.Server().AddMessage(gtube);
    TQuarantineForm* page = Open();

    // The first session quarantines the message, so the client receives something other than the
    // original.
    const auto first = road.Session();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first.front(), gtube) << "the client got the replacement";
    // The session's end reached the page through the options store.
    ASSERT_EQ(page->tvList->Count(), 1);
    EXPECT_EQ(page->tvList->Text(0, 3), "Test spam mail (GTUBE)");
    page->tvList->SelectPosition(0);
    page->aDeliver->trigger();
    EXPECT_EQ(page->tvList->Count(), 0);

    // After release, the next session delivers the original byte for byte.
    const auto second = road.Session();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.front(), gtube);

    // Learning the ham queue counts one ham in the learner's store and empties the queue.
    ASSERT_TRUE(road.Learn(false));
    EXPECT_EQ(road.Magic()["nham"], 1);
    EXPECT_TRUE(Queue(false).empty());
}

}  // namespace
}  // namespace xqvQuarantine
