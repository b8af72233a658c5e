#include "ui/xqvQuarantineNotificationForm/xqvQuarantineNotificationForm.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <vector>

#include "ui/support/QtTestApp.h"

namespace xqvQuarantineNotificationForm {
namespace {

using namespace std::chrono_literals;

class QuarantineNotice : public ::testing::Test {
  protected:
    void SetUp() override { uitest::TestApp(); }
    std::vector<xqvOptions::TPage> pages;
    TQuarantineNotice notice{[this](xqvOptions::TPage page) { pages.push_back(page); }, 1h};
};

TEST_F(QuarantineNotice, CreatedOnceAndShownInTheCorner) {
    EXPECT_EQ(notice.Form(), nullptr);
    notice.Show();
    TQuarantineNotificationForm* form = notice.Form();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->size(), QSize(220, 75));
    EXPECT_EQ(form->pos(), ShapedForm::GetCornerPosition(form->size()));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("New messages in Quarantine"));
    EXPECT_EQ(form->lblOPenQuarantine->text(), QStringLiteral("Open Quarantine"));
    form->Timer1Timer();
    EXPECT_FALSE(form->isVisible());
    notice.Show();
    EXPECT_EQ(notice.Form(), form);
    EXPECT_TRUE(form->isVisible());
}

// A notice shown again gets its full time, whether it had been hidden by its
// time-out or was still up.
TEST_F(QuarantineNotice, EveryShowingRestartsTheTimeOut) {
    notice.Show();
    QTimer* timer = notice.Form()->Timer1;
    notice.Form()->Timer1Timer();
    EXPECT_FALSE(timer->isActive());
    notice.Show();
    EXPECT_TRUE(timer->isActive());

    const int full = timer->interval();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return timer->remainingTime() < full - 5; }));
    const int before = timer->remainingTime();
    notice.Show();
    EXPECT_GT(timer->remainingTime(), before);
}

TEST_F(QuarantineNotice, LinkOpensTheQuarantinePageAndTheNoticeStays) {
    notice.Show();
    notice.Form()->lblOPenQuarantine->Click();
    EXPECT_EQ(pages, std::vector<xqvOptions::TPage>{xqvOptions::TPage::Quarantine});
    EXPECT_TRUE(notice.Form()->isVisible());
}

TEST(QuarantineNoticeTimeOut, HidesByItselfAndComesBack) {
    uitest::TestApp();
    TQuarantineNotice notice({}, 30ms);
    notice.Show();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !notice.Form()->isVisible(); }));
    notice.Show();
    EXPECT_TRUE(notice.Form()->isVisible());
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !notice.Form()->isVisible(); }));
}

}  // namespace
}  // namespace xqvQuarantineNotificationForm
