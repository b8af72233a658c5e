#include "ui/xqvWarningForm/xqvWarningForm.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <vector>

#include "ui/support/QtTestApp.h"

namespace xqvWarningForm {
namespace {

using namespace std::chrono_literals;
using xqvOptions::TPage;

class WarningForm : public ::testing::Test {
  protected:
    void SetUp() override { uitest::TestApp(); }
    void TearDown() override {
        if (popup) popup->close();
        uitest::ProcessEventsUntil([&] { return popup.isNull(); });
    }

    ShapedForm::TShowPageCallback Recorder() {
        return [this](TPage page) { pages.push_back(page); };
    }

    QPointer<TWarningForm> popup;
    std::vector<TPage> pages;
};

TEST_F(WarningForm, ShowsMessageAndLinkInTheCorner) {
    ASSERT_TRUE(ShowWarningPopup(popup, nullptr, Recorder(),
                                 "Quarantine size exceeded! Please remove old messages.",
                                 TPage::Quarantine, "Open QUARANTINE", 1h));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->lblMessage->text(),
              QStringLiteral("Quarantine size exceeded! Please remove old messages."));
    EXPECT_EQ(popup->lblLink->text(), QStringLiteral("Open QUARANTINE"));
    EXPECT_EQ(popup->TargetPage, TPage::Quarantine);
    EXPECT_EQ(popup->size(), QSize(282, 136));
    EXPECT_EQ(popup->pos(), ShapedForm::GetCornerPosition(popup->size()));
    EXPECT_TRUE(popup->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(WarningForm, OutsideTextIsShownAsItIs) {
    const std::string message = "Account \"<b>Home</b> & <i>Work</i>\"\r\nis new.";
    ShowWarningPopup(popup, nullptr, {}, message, TPage::Accounts, "<a href='x'>Account List</a>",
                     1h);
    EXPECT_EQ(popup->lblMessage->textFormat(), Qt::PlainText);
    EXPECT_EQ(popup->lblMessage->text(),
              QStringLiteral("Account \"<b>Home</b> & <i>Work</i>\"\nis new."));
    EXPECT_EQ(popup->lblLink->textFormat(), Qt::PlainText);
    EXPECT_EQ(popup->lblLink->text(), QStringLiteral("<a href='x'>Account List</a>"));
}

TEST_F(WarningForm, LinkCaptionIsCutTo255Characters) {
    ShowWarningPopup(popup, nullptr, {}, "Full.", TPage::None, std::string(300, 'L'), 1h);
    EXPECT_EQ(popup->lblLink->text(), QString(255, QChar('L')));
}

// One pop-up at a time: a warning that arrives while one is open is dropped;
// once the open one has timed out, the next warning gets a pop-up of its own.
TEST_F(WarningForm, OneWarningAtATime) {
    TWarningForm* first = ShowWarningPopup(popup, nullptr, {}, "Quarantine size exceeded!",
                                           TPage::Quarantine, "Open QUARANTINE", 50ms);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ShowWarningPopup(popup, nullptr, {}, "Delivery Log size exceeded!",
                               TPage::DeliveryLog, "Open DELIVERY LOG", 50ms),
              nullptr);
    EXPECT_EQ(popup.data(), first);
    EXPECT_EQ(first->lblMessage->text(), QStringLiteral("Quarantine size exceeded!"));

    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return popup.isNull(); }));

    TWarningForm* next = ShowWarningPopup(popup, nullptr, {}, "Blacklist size exceeded!",
                                          TPage::Blacklist, "Open BLACKLIST", 1h);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(popup.data(), next);
    EXPECT_TRUE(next->isVisible());
    EXPECT_EQ(next->TargetPage, TPage::Blacklist);
}

TEST_F(WarningForm, ClosedPopupMakesRoomAtOnce) {
    ShowWarningPopup(popup, nullptr, {}, "First.", TPage::Quarantine, "Open", 1h);
    popup->Timer1Timer();
    // Freed only when the event loop runs again, but already out of the way.
    EXPECT_NE(ShowWarningPopup(popup, nullptr, {}, "Second.", TPage::DeliveryLog, "Open", 1h),
              nullptr);
    EXPECT_EQ(popup->lblMessage->text(), QStringLiteral("Second."));
}

TEST_F(WarningForm, LinkOpensItsPageThenCloses) {
    ShowWarningPopup(popup, nullptr, Recorder(), "Blacklist size exceeded!", TPage::Blacklist,
                     "Open BLACKLIST", 1h);
    popup->lblLink->Click();
    EXPECT_EQ(pages, std::vector<TPage>{TPage::Blacklist});
    EXPECT_TRUE(popup->IsClosed());
    EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return popup.isNull(); }));
}

TEST_F(WarningForm, LinkWithoutPageOnlyCloses) {
    ShowWarningPopup(popup, nullptr, Recorder(), "Note.", TPage::None, "Close", 1h);
    popup->lblLinkClick();
    EXPECT_TRUE(pages.empty());
    EXPECT_TRUE(popup->IsClosed());
}

TEST_F(WarningForm, FailingPageStillClosesThePopup) {
    ShowWarningPopup(
        popup, nullptr, [](TPage) { throw std::runtime_error("no page"); }, "Note.",
        TPage::Accounts, "Account List", 1h);
    EXPECT_NO_THROW(popup->lblLinkClick());
    EXPECT_TRUE(popup->IsClosed());
}

TEST_F(WarningForm, OwnedByTheMainWindowAndGoesWithIt) {
    auto owner = std::make_unique<QWidget>();
    ShowWarningPopup(popup, owner.get(), {}, "Note.", TPage::None, "Close", 1h);
    EXPECT_EQ(popup->parentWidget(), owner.get());
    EXPECT_TRUE(popup->isWindow());
    EXPECT_TRUE(popup->isVisible()) << "shown while the main window is hidden in the tray";
    owner.reset();
    EXPECT_TRUE(popup.isNull());
}

}  // namespace
}  // namespace xqvWarningForm
