/*
 * Tests the blacklist page of the address list form: its caption, column headers and widths,
 * tooltips, sorting on header clicks, keeping the sort through a mail statistics message, and the
 * size warning when the list reaches 800 entries. Each test first fills the lists through Black()
 * or White(), then opens the page with OpenBlack(), and then drives it by clicking buttons or
 * emitting header signals.
 */
#include <QDateTime>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <chrono>
#include <thread>

#include "ui/MailList/MailList.h"
#include "ui/xqvAddressListPage/support/PageFixture.h"

namespace pagetest {
namespace {

using xqvBlackListForm::scAddress;
using xqvBlackListForm::scHitCount;
using xqvBlackListForm::scLastHit;

class BlackListPage : public PageTest {
  protected:
    // Rows with the given hit counts, one match a day apart from the first on.
    void Hits(const std::vector<std::pair<std::string, int>>& rows) {
        std::vector<std::string> addresses;
        for (const auto& [address, hits] : rows) addresses.push_back(address);
        Black().AddAddresses(addresses);
        for (const auto& [address, hits] : rows)
            for (int i = 0; i < hits; ++i) Black().MatchAddress(address);
    }
    void ClickHeader(xqvBlackListForm::TBlackListForm& page, int column) {
        // Emitting the header's signal directly runs the page's sort handling without a real mouse
        // event on the header.
        emit page.View->header()->sectionClicked(column);
    }
};

TEST_F(BlackListPage, ColumnsCaptionAndButtons) {
    Hits({{"spam@example.com", 2}});
    auto& page = OpenBlack();
    EXPECT_EQ(page.lblTitle->text(), "Blacklist");
    EXPECT_EQ(page.Group->objectName(), "pnl_Blacklist_List");
    // The bracketed count is the number of rows, here the single address added by Hits.
    EXPECT_EQ(page.Group->title(), "Spam E-mail Addresses [1 item(s)]");
    EXPECT_EQ(page.View->objectName(), "lvBlackList");
    EXPECT_EQ(page.View->toolTip(), "FLQNP00024");
    ASSERT_EQ(page.View->columnCount(), 3);
    const std::pair<const char*, int> columns[] = {
        {"E-mail Address", 250}, {"Last Hit", 200}, {"Hit Count", 100}};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(page.View->headerItem()->text(c), columns[c].first);
        EXPECT_EQ(page.View->columnWidth(c), columns[c].second);
    }
    // The expected Last Hit text comes from the stored time stamp through the same LastHitText, so
    // the check does not depend on the current time or the user's date format.
    const auto row = Black().Find("spam@example.com");
    EXPECT_EQ(
        Column(*page.View, 1),
        std::vector<std::string>{xqvBlackListForm::LastHitText(row->TimeStamp.days).toStdString()});
    EXPECT_EQ(Column(*page.View, 2), std::vector<std::string>{"2"});
    // A freshly opened page is sorted by the address column.
    EXPECT_EQ(page.SortColumn(), 0);
    for (auto [button, hint] : {std::pair{page.btnAdd, "FLQNP00025"},
                                {page.btnEdit, "FLQNP00026"},
                                {page.btnDelete, "FLQNP00027"},
                                {page.btnSelectAll, "FLQNP00028"},
                                {page.btnDeselectAll, "FLQNP00029"}})
        EXPECT_EQ(button->toolTip(), hint);
    // findChild returns nullptr when no child has that object name, so this checks that the page
    // has no import button.
    EXPECT_EQ(page.findChild<QPushButton*>("btn_Blacklist_Import"), nullptr);
}

TEST(LastHitText, IsTheLocalTimeInTheUsersFormat) {
    // 46000.75 is 9 December 2025, 18:00.
    const QDateTime when(QDate(2025, 12, 9), QTime(18, 0));
    EXPECT_EQ(xqvBlackListForm::LastHitText(46000.75), MailList::DateTimeText(when));
    // A zero time stamp gives empty text rather than a date.
    EXPECT_EQ(xqvBlackListForm::LastHitText(0), "");
}

TEST_F(BlackListPage, SortsAddressesWithoutCaseHitsAsNumbersAndLastHitsAsTimes) {
    // Matched in this order, so the last hit runs b, c, a.
    Black().AddAddresses({"c@example.com", "B@example.com", "a@example.com"});
    const auto match = [this](const char* address, int times) {
        // The pause gives each address's group of matches a distinct time, which makes the
        // last-hit order deterministic.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a later time stamp
        for (int i = 0; i < times; ++i) Black().MatchAddress(address);
    };
    match("B@example.com", 9);
    match("c@example.com", 100);
    match("a@example.com", 10);
    auto& page = OpenBlack();
    EXPECT_EQ(Column(*page.View),
              (std::vector<std::string>{"a@example.com", "B@example.com", "c@example.com"}));

    ClickHeader(page, 2);
    EXPECT_EQ(page.SortColumn(), scHitCount);
    // Hit counts sort as numbers, 9, 10, 100; as text they would sort 10, 100, 9.
    EXPECT_EQ(Column(*page.View, 2), (std::vector<std::string>{"9", "10", "100"}));
    ClickHeader(page, 2);  // again: still ascending
    EXPECT_EQ(Column(*page.View, 2), (std::vector<std::string>{"9", "10", "100"}));
    // Clicking the same header twice does not switch to descending order.
    EXPECT_EQ(page.View->header()->sortIndicatorOrder(), Qt::AscendingOrder);

    ClickHeader(page, 1);
    EXPECT_EQ(page.SortColumn(), scLastHit);
    // Ascending by last hit puts the earliest match first: B, then c, then a.
    EXPECT_EQ(Column(*page.View),
              (std::vector<std::string>{"B@example.com", "c@example.com", "a@example.com"}));

    ClickHeader(page, 0);
    EXPECT_EQ(page.SortColumn(), scAddress);
    EXPECT_EQ(Column(*page.View),
              (std::vector<std::string>{"a@example.com", "B@example.com", "c@example.com"}));
}

TEST_F(BlackListPage, TheSortColumnOutlivesTheEndOfAPop3Session) {
    Hits({{"x@example.com", 3}, {"y@example.com", 1}});
    auto& page = OpenBlack();
    ClickHeader(page, 2);
    // Sorted by hit count, y (1 hit) comes before x (3 hits).
    EXPECT_EQ(Column(*page.View), (std::vector<std::string>{"y@example.com", "x@example.com"}));
    // A session's hits, and its end.
    for (int i = 0; i < 5; ++i) Black().MatchAddress("y@example.com");
    platform::messages::TMessage end{platform::messages::WM_MAIL_STATS, 0, 0, 0};
    // After the WM_MAIL_STATS message the page shows the new counts (y now has 1 + 5 = 6) but
    // keeps sorting by hit count, so y moves below x.
    options->DispatchProgramMessage(end);
    EXPECT_EQ(page.SortColumn(), scHitCount);
    EXPECT_EQ(Column(*page.View), (std::vector<std::string>{"x@example.com", "y@example.com"}));
    EXPECT_EQ(Column(*page.View, 2), (std::vector<std::string>{"3", "6"}));
    // A new page sorts by address again.
    form->ShowPage(TPage::Whitelist);
    Settle();
    EXPECT_EQ(OpenBlack().SortColumn(), 0);
}

TEST_F(BlackListPage, AddingTheEightHundredthAddressRaisesTheNotice) {
    std::vector<std::string> many;
    // 799 entries, so the one address added through the button makes exactly 800.
    for (int i = 0; i < 799; ++i) many.push_back("s" + std::to_string(i) + "@example.com");
    Black().AddAddresses(many);
    White().AddAddress("friend@example.com");
    auto& page = OpenBlack();
    // No warning exists before the threshold is reached.
    EXPECT_FALSE(xqvMainForm::WarningPopup);
    uitest::TModalScript script;
    // The script answers the Add E-mail Address dialog that btnAdd opens by typing the whitelisted
    // address.
    script.Then(Type("friend@example.com", true, "Add E-mail Address"));
    page.btnAdd->click();
    // Settle lets the dialog and the resulting updates finish before the checks run.
    Settle();
    EXPECT_EQ(Black().Count(), 800u);
    EXPECT_EQ(page.Group->title(), "Spam E-mail Addresses [800 item(s)]");
    ASSERT_TRUE(xqvMainForm::WarningPopup);
    // indexOf returns -1 when the text is absent, so this checks that the message mentions the
    // blacklist size.
    EXPECT_NE(xqvMainForm::WarningPopup->lblMessage->text().indexOf("Blacklist size"), -1);
    // The sender left the white list, and the user was told.
    EXPECT_EQ(White().Count(), 0u);
    EXPECT_EQ(prompt.Texts(),
              std::vector<std::string>{"friend@example.com was on the Whitelist. It has been taken "
                                       "off the Whitelist and put on the Blacklist."});
}

}  // namespace
}  // namespace pagetest
