#include "ui/MailList/MailList.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>

#include "ui/MailList/MailPage.h"
#include "ui/MailList/support/MailPageFixture.h"
#include "ui/xqvDeliveryLogForm/xqvDeliveryLogForm.h"
#include "ui/xqvQuarantine/xqvQuarantine.h"

namespace MailList {
namespace {

using uitest::Day;

TEST(MailListTexts, CaseOfAToZAloneIsIgnored) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"alice", "ALICE", 0},
        {"Alice", "bob", -1},
        {"zebra", "Zed", -1},
        {"a_b", "aB", 1},  // '_' (5F) comes after the folded 'B' (42)
        {"", "a", -1},
        {"abc", "ab", 1},
        {"\u00e9t\u00e9", "\u00c9T\u00c9", 1},  // é and É are not folded: é (E9) after É (C9)
    };
    for (const auto& c : cases) {
        const int r = CompareTextNoCase(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    }
}

TEST(MailListTexts, DateTextsCompareAsDatesElseAsText) {
    uitest::TestApp();
    const QString early = DateTimeText(Day(2026, 1, 5, 9, 0));
    const QString late = DateTimeText(Day(2026, 12, 1, 8, 30));
    EXPECT_EQ(CompareDateTexts(late, early), 1);
    EXPECT_EQ(CompareDateTexts(early, late), -1);
    EXPECT_EQ(CompareDateTexts(early, early), 0);
    // A text that does not convert: both compared as text.
    EXPECT_EQ(CompareDateTexts("yesterday", "Yesterday"), 0);
    EXPECT_EQ(CompareDateTexts("", early), -1);
    EXPECT_EQ(CompareDateTexts("zzz", early), CompareTextNoCase("zzz", early));
    // The year reads back whole: a date of this century stays in it.
    EXPECT_EQ(QLocale::system().toDateTime(late, UserDateTimeFormat()).date().year(), 2026);
}

struct MailListTest : uitest::TUsesApp, ::testing::Test {
    TMailList list{nullptr, {{"From:", 130}, {"To:", 125}, {"Subject:", 120}, {"Date:", 120}}, 4};

    std::vector<std::string> Column(int tag) {
        std::vector<std::string> out;
        for (int i = 0; i < list.Count(); ++i) out.push_back(list.Text(i, tag).toStdString());
        return out;
    }
};

TEST_F(MailListTest, HeaderClicksSortDescendingFirstThenReverse) {
    list.Fill({{{"bob", "x", "b", ""}, Day(2026, 3, 1), "1", "/b1"},
               {{"Alice", "x", "a", ""}, Day(2026, 1, 1), "2", "/b2"},
               {{"carol", "x", "c", ""}, Day(2026, 2, 1), "3", ""},
               {{"dave", "x", "d", ""}, std::nullopt, "4", "/b4"}});
    EXPECT_FALSE(list.Sorted());
    EXPECT_EQ(Column(1), (std::vector<std::string>{"bob", "Alice", "carol", "dave"}));
    // Date, descending at creation: the first click on it reverses.
    list.ColumnClick(4);
    EXPECT_FALSE(list.SortDescending);
    // The undated row sorts by its (empty) text.
    EXPECT_EQ(Column(3), (std::vector<std::string>{"d", "a", "c", "b"}));
    list.ColumnClick(1);  // another column: descending
    EXPECT_TRUE(list.SortDescending);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"dave", "carol", "bob", "Alice"}));
    list.ColumnClick(1);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"Alice", "bob", "carol", "dave"}));
    EXPECT_EQ(list.header()->sortIndicatorSection(), 0);

    // Hidden values in list order; an item without one is skipped.
    list.SelectAllItems(true);
    EXPECT_EQ(list.Values(THidden::BodyPath, true),
              (std::vector<std::string>{"/b2", "/b1", "/b4"}));
    list.SelectPosition(1);
    EXPECT_EQ(list.FirstSelectedPosition(), 1);
    EXPECT_EQ(list.Values(THidden::Id, true), (std::vector<std::string>{"1"}));
    EXPECT_EQ(list.Values(THidden::Id, false), (std::vector<std::string>{"2", "1", "3", "4"}));
    list.SelectPosition(9);
    EXPECT_EQ(list.SelectedCount(), 0);

    // A refill shows the stored order again; the sort state stays.
    list.Fill(
        {{{"y", "", "", ""}, std::nullopt, "5", ""}, {{"x", "", "", ""}, std::nullopt, "6", ""}});
    EXPECT_EQ(Column(1), (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(list.SortColumn, 1);
    EXPECT_FALSE(list.SortDescending);
}

// A page whose batch work is given by the test.
struct TestPage : TMailPage {
    explicit TestPage(xqvMainForm::TFarlakeQuillonMainForm& owner) : TMailPage(owner, "Test") {}
    void SessionEnded() override { ++reloads; }
    using TMailPage::RunBatch;
    int reloads = 0;
};

struct MailPageTest : uitest::MailPageTest {};

TEST(MailListWidths, ShareTheRoomByNeedAndKeepTheDateWhole) {
    struct TCase {
        const char* Name;
        std::vector<int> Needs;
        int Fixed, Available;
        std::vector<int> Widths;
    } cases[] = {
        {"room to spare goes by need", {100, 50, 50}, 2, 400, {200, 100, 100}},
        {"short: the date keeps its need, the small keep theirs, the rest share",
         {200, 60, 300, 130, 250},
         3,
         600,
         {136, 60, 138, 130, 136}},
        {"shorter than the minimums: every column keeps its minimum",
         {200, 200, 200},
         1,
         40,
         {30, 30, 30}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<int> widths = FitWidths(c.Needs, c.Fixed, c.Available, 30);
        EXPECT_EQ(widths, c.Widths);
    }
}

// At the smallest window the pages are made for, every column is inside the
// list and the dates are whole, however long the other texts are.
TEST_F(MailPageTest, AtTheSmallestWindowTheColumnsFitTheList) {
    xqvQuarantine::RegisterQuarantinePage();
    xqvDeliveryLogForm::RegisterDeliveryLogPage();
    const std::string from = "Pharmacy Department of Long Names <deals-and-offers@pills.example>";
    const std::string subject(120, 'S');
    for (int i = 0; i < 30; ++i) {
        Store(options->GetQuarantine(), uitest::Message(from, subject, "b"), Day(2026, 12, 14, 23),
              "SPAM threshold reached: score 14.2 of the 5.0 asked for");
        Store(options->GetDeliveryLog(), uitest::Message(from, subject, "b"),
              Day(2026, 12, 14, 23));
    }
    form->resize(800, 600);
    form->show();
    for (xqvMainForm::TPage shown :
         {xqvMainForm::TPage::Quarantine, xqvMainForm::TPage::DeliveryLog}) {
        SCOPED_TRACE(static_cast<int>(shown));
        form->ShowPage(shown);
        Settle();
        auto* list = form->CurrentPage()->findChild<TMailList*>();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->Count(), 30);
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        int right = 0;
        for (int c = 0; c < list->columnCount(); ++c)
            right = std::max(
                right, list->header()->sectionViewportPosition(c) + list->header()->sectionSize(c));
        EXPECT_LE(right, list->viewport()->width());
        const int date = 3;
        EXPECT_EQ(list->headerItem()->text(date), "Date:");
        // Whole: its widest text and the item's margins fit the column.
        int widest = 0;
        for (int i = 0; i < list->Count(); ++i)
            widest = std::max(
                widest, list->fontMetrics().horizontalAdvance(list->topLevelItem(i)->text(date)));
        EXPECT_GE(list->columnWidth(date), widest + 6);
        EXPECT_GE(list->columnWidth(date), list->header()->sectionSizeHint(date));
        // Sender and subject both need more than there is: they share alike.
        EXPECT_NEAR(list->columnWidth(0), list->columnWidth(2), 1);
        EXPECT_GE(list->columnWidth(0), 100);
    }
    form->hide();
}

TEST_F(MailPageTest, SwitchesAndReloadsWaitForTheBatch) {
    xqvMainForm::RegisterPage(xqvMainForm::TPage::Whitelist,
                              [](auto& owner) { return new QWidget(&owner); });
    QPointer<TestPage> page;
    xqvMainForm::RegisterPage(xqvMainForm::TPage::Blacklist, [&page](auto& owner) {
        page = new TestPage(owner);
        return page.data();
    });
    form->ShowPage(xqvMainForm::TPage::Blacklist);
    ASSERT_TRUE(page);

    platform::messages::TMessage ended{platform::messages::WM_MAIL_STATS, 0, 0, 0};
    page->RunBatch(true,
                   [&] {
                       EXPECT_FALSE(page->isEnabled());
                       EXPECT_FALSE(form->isEnabled());
                       // A session ends and the user picks another page meanwhile.
                       options->DispatchProgramMessage(ended);
                       form->ShowPage(xqvMainForm::TPage::Whitelist);
                       Settle();
                       ASSERT_TRUE(page);
                       EXPECT_EQ(page->reloads, 0);
                       EXPECT_EQ(form->ShownPage(), xqvMainForm::TPage::Blacklist);
                       throw std::runtime_error("the disk is full");
                   },
                   {});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->reloads, 1) << "the deferred reload runs once the batch is over";
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(page->isEnabled());
    EXPECT_EQ(prompt.Texts, std::vector<std::string>{"the disk is full"});
    Settle();
    EXPECT_EQ(form->ShownPage(), xqvMainForm::TPage::Whitelist);
    EXPECT_FALSE(page);
    xqvMainForm::RegisterPage(xqvMainForm::TPage::Whitelist, {});
    xqvMainForm::RegisterPage(xqvMainForm::TPage::Blacklist, {});
}

}  // namespace
}  // namespace MailList
