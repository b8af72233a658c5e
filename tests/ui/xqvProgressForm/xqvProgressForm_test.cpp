/*
 * Tests a progress model and the borderless form that shows it. The model adds each record's step
 * to a position, keeps that position between zero and the total, and scales large totals onto a
 * fixed bar range. The form passes each record to the model and shows it in a corner. It closes on
 * a final record, a null record, an empty total, or when its timer finds no new records. Whether
 * it shows depends on a shared display option, cleared by the cross label, and on an optional
 * callback that reports whether the main window is visible.
 */
#include "ui/xqvProgressForm/xqvProgressForm.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <climits>

#include "core/xqvOptions/xqvOptions.h"
#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"

namespace xqvProgressForm {
namespace {

using namespace std::chrono_literals;
using xqvOptions::TOptions;

// With the same caption and total, each Apply adds its step to the position, clamped to 0..total:
// five steps of 1 give 5 of 10, three steps of 4 would reach 17 but stop at 10, and -50 from 10
// stops at 0.
TEST(TProgressModel, AddsUpWithinItsTotal) {
    TProgressModel m;
    for (int i = 0; i < 5; ++i) m.Apply("Receiving messages...", 10, 1);
    EXPECT_EQ(m.Position(), 5);
    EXPECT_EQ(m.BarMaximum(), 10);
    EXPECT_EQ(m.BarValue(), 5);

    for (int i = 0; i < 3; ++i) m.Apply("Receiving messages...", 10, 4);
    EXPECT_EQ(m.Position(), 10) << "a repeated retrieval must not push the bar past its end";

    m.Apply("Receiving messages...", 10, -50);
    EXPECT_EQ(m.Position(), 0);
}

// A new caption or a new total restarts the count at the given step instead of adding to it: 3
// then a caption change with 1 gives 1, not 4, and a total change from 4 to 9000 with 100 gives
// 100.
TEST(TProgressModel, NewCaptionOrTotalStartsAgain) {
    TProgressModel m;
    m.Apply("Checking message headers...", 4, 3);
    m.Apply("Receiving messages...", 4, 1);
    EXPECT_EQ(m.Caption(), "Receiving messages...");
    EXPECT_EQ(m.Position(), 1);
    m.Apply("Receiving messages...", 9000, 100);
    EXPECT_EQ(m.Total(), 9000);
    EXPECT_EQ(m.Position(), 100);
}

// Two steps of INT_MAX - 1 would overflow an int sum, yet the position stays at INT_MAX. When the
// total exceeds kMaxBarRange the bar is scaled, so 1.5e9 of 3e9 lands on exactly half the range;
// the 3e9 total itself is beyond int32.
TEST(TProgressModel, LargeTotalsAreScaledForTheBar) {
    TProgressModel m;
    m.Apply("Receiving messages...", INT_MAX, INT_MAX - 1);
    m.Apply("Receiving messages...", INT_MAX, INT_MAX - 1);
    EXPECT_EQ(m.Position(), INT_MAX);
    EXPECT_EQ(m.BarMaximum(), TProgressModel::kMaxBarRange);
    EXPECT_EQ(m.BarValue(), TProgressModel::kMaxBarRange);

    TProgressModel half;
    half.Apply("Receiving messages...", 3'000'000'000LL, 1'500'000'000LL);
    EXPECT_EQ(half.BarValue(), TProgressModel::kMaxBarRange / 2);
}

class ProgressForm : public ::testing::Test {
  protected:
    void SetUp() override { uitest::TestApp(); }

    // Builds a record with the fixed first field 7; the caption defaults to the receiving caption
    // so successive calls count on one progress run.
    static TProgressRecord Record(int32_t total, int32_t current,
                                  std::string caption = xqvListener::kReceivingCaption) {
        return TProgressRecord{7, std::move(caption), total, current};
    }
    void Update(TProgressForm& form, int32_t total, int32_t current) {
        const TProgressRecord r = Record(total, current);
        form.UpdateProgress(&r);
    }
    // Reads the widget rather than the model, so it checks what is drawn; a zero maximum gives 0
    // instead of dividing by zero. Value 5 of maximum 10 gives 50.
    static int Percent(const TProgressForm& form) {
        const QProgressBar* bar = form.ProgressBar;
        return bar->maximum() == 0 ? 0 : bar->value() * 100 / bar->maximum();
    }

    testsupport::TestEnv env;
};

// The first record shows the form in the corner spot that ShapedForm computes for its size. The
// record with 10 of 10 ends the run and hides the form.
TEST_F(ProgressForm, RecordsMoveTheBarAndTheFinalOneCloses) {
    TProgressForm form;
    Update(form, 10, 1);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.pos(), ShapedForm::GetCornerPosition(form.size()));
    EXPECT_EQ(form.lblCaption->text(), QStringLiteral("Receiving messages..."));
    EXPECT_EQ(Percent(form), 10);
    for (int i = 0; i < 4; ++i) Update(form, 10, 1);
    EXPECT_EQ(Percent(form), 50);
    // The timer runs while the form is shown; the idle-close test below relies on it.
    EXPECT_TRUE(form.Timer->isActive());

    Update(form, 10, 10);
    EXPECT_FALSE(form.isVisible());
}

// A null record and a record with total 0 each close the form, even mid-run.
TEST_F(ProgressForm, ClosesWithoutRecordOrWithEmptyTotal) {
    TProgressForm form;
    Update(form, 5, 2);
    ASSERT_TRUE(form.isVisible());
    form.UpdateProgress(nullptr);
    EXPECT_FALSE(form.isVisible());
    Update(form, 5, 2);
    Update(form, 0, 0);
    EXPECT_FALSE(form.isVisible());
}

// The callback's optional<bool> decides: true hides the form, false lets it show, and nullopt
// leaves the choice to the display option. Records still reach the model while hidden.
TEST_F(ProgressForm, HiddenWhileTheMainWindowIsVisible) {
    std::optional<bool> mainVisible = true;
    TProgressForm form([&] { return mainVisible; });
    Update(form, 10, 1);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(Percent(form), 10) << "the bar keeps counting while hidden";
    mainVisible = false;
    Update(form, 10, 1);
    EXPECT_TRUE(form.isVisible());
    mainVisible = true;
    Update(form, 10, 1);
    EXPECT_FALSE(form.isVisible());
    mainVisible = std::nullopt;  // no main window yet: the option alone decides
    Update(form, 10, 1);
    EXPECT_TRUE(form.isVisible());
}

// Clicking Label1 hides the form and clears the stored display option. Because the option is
// shared, a second form stays hidden too, until the option is set true and the next record shows
// the first form again.
TEST_F(ProgressForm, CrossSwitchesTheOptionOffUntilItIsOnAgain) {
    TProgressForm form;
    Update(form, 10, 1);
    ASSERT_TRUE(form.isVisible());
    form.Label1->Click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(TOptions::GetDisplayProgress());

    Update(form, 10, 1);
    EXPECT_FALSE(form.isVisible());
    TProgressForm another;
    Update(another, 10, 1);
    EXPECT_FALSE(another.isVisible());

    TOptions::SetDisplayProgress(true);
    Update(form, 10, 1);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(ProgressForm, ClosesWhenRecordsStopAndReturnsWithTheNext) {
    // A 30 ms timeout with no further record closes the form. The next record reopens it and keeps
    // counting: 2 of 10 gives 20 percent.
    TProgressForm form({}, 30ms);
    Update(form, 10, 1);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !form.isVisible(); }));
    Update(form, 10, 1);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Percent(form), 20);
}

// The label is set to plain text, so markup and ampersands appear literally rather than being
// rendered.
TEST_F(ProgressForm, CaptionIsPlainText) {
    TProgressForm form;
    const TProgressRecord r = Record(3, 1, "<b>Checking</b> & more");
    form.UpdateProgress(&r);
    EXPECT_EQ(form.lblCaption->textFormat(), Qt::PlainText);
    EXPECT_EQ(form.lblCaption->text(), QStringLiteral("<b>Checking</b> & more"));
}

}  // namespace
}  // namespace xqvProgressForm
