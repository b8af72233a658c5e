/*
 * Tests the progress dialog: its time-left text, its rounding of the remaining-time estimate, its
 * phases, and the one shared instance that is made on demand and freed. DialogTest gives each
 * dialog a clock function that returns the fixture's `now`. Each test sets elapsed time exactly by
 * advancing `now` instead of waiting. TearDown frees the shared dialog after every test.
 */
#include "ui/xqvCallbackProgressForm/xqvCallbackProgressForm.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include "ui/support/QtTestApp.h"

namespace xqvCallbackProgressForm {
namespace {

using namespace std::chrono_literals;

// Every minutes or seconds piece starts with a space, so 125 gives " 2min 5sec". Zero pieces are
// left out: 3600 gives "1hr" and 0 gives an empty text.
TEST(TimeLeft, PiecesAreJoinedAsTheyStand) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {3725, "1hr 2min 5sec"}, {3600, "1hr"}, {125, " 2min 5sec"},
        {40, " 40sec"},          {0, ""},       {7260, "2hr 1min"},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
}

// Worked case: 10 s for position 1 of 3 is 10 s per step with 2 steps left, so 20. For 5 s at
// position 2 of 3, 2.5 s per step with 1 step left gives 2.5, which rounds to the even 2.
TEST(TimeLeft, RemainingRoundsHalvesToEven) {
    const struct {
        int64_t elapsed, position, maximum;
        std::optional<int64_t> remaining;
    } cases[] = {
        {10, 0, 5, std::nullopt},  // nothing is estimated at position 0
        {0, 1, 5, 0},              // within the first second
        {1, 2, 3, 0},              // 0.5 -> 0
        {3, 2, 3, 2},              // 1.5 -> 2
        {5, 2, 3, 2},              // 2.5 -> 2
        {10, 1, 3, 20},
        {9, 3, 3, 0},  // the last step
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemainingSeconds(c.elapsed, c.position, c.maximum), c.remaining)
            << c.elapsed << " " << c.position << " " << c.maximum;
}

struct DialogTest : uitest::TUsesApp, ::testing::Test {
    // The fake clock starts at the steady clock's zero time point and moves only when a test adds
    // to it.
    std::chrono::steady_clock::time_point now{};
    QWidget owner;
    void TearDown() override { FreeCallbackProgressForm(); }
};

TEST_F(DialogTest, EstimateFollowsTheSteadyClockOfEachPhase) {
    TCallbackProgressForm dialog(&owner, [this] { return now; });
    EXPECT_EQ(dialog.size(), QSize(282, 136));
    EXPECT_EQ(dialog.lblTimeLeftCaption->text(), "Time left:");
    dialog.StartProgress(3, 0, "Preparing messages for delivery...");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.lblMessage->text(), "Preparing messages for delivery...");
    EXPECT_EQ(dialog.ProgressBar->maximum(), 3);
    EXPECT_EQ(dialog.ProgressBar->value(), 0);

    now += 500ms;  // a first step within the first second: no estimate
    dialog.StepProgress(1);
    EXPECT_EQ(dialog.lblTimeLeft->text(), "");
    // At 10 s for 2 of 3 steps, each step takes 5 s and one step remains, so the estimate is "
    // 5sec".
    now += 9500ms;  // 10 s for 2 of 3
    dialog.StepProgress(1);
    EXPECT_EQ(dialog.lblTimeLeft->text(), " 5sec");
    dialog.StepProgress(1);  // the last step leaves it empty
    EXPECT_EQ(dialog.lblTimeLeft->text(), "");
    dialog.StepProgress(1);  // the bar stays at its maximum
    EXPECT_EQ(dialog.ProgressBar->value(), 3);

    // The next phase starts its own time and clears the estimate.
    dialog.StartProgress(2, 0, "Moving messages...");
    EXPECT_EQ(dialog.lblTimeLeft->text(), "");
    EXPECT_EQ(dialog.ProgressBar->value(), 0);
    now += 4s;
    dialog.StepProgress(1);
    // The new phase counts from its own start: 4 s for 1 of 2 steps leaves one 4-second step.
    EXPECT_EQ(dialog.lblTimeLeft->text(), " 4sec");
}

TEST_F(DialogTest, OneSharedDialogMadeOnDemandAndFreed) {
    // The shared dialog does not exist until first used.
    EXPECT_TRUE(CallbackProgressForm.isNull());
    TCallbackProgressForm& first = UseCallbackProgressForm(&owner);
    // A second use returns the same instance.
    EXPECT_EQ(&UseCallbackProgressForm(&owner), &first);
    EXPECT_EQ(first.parentWidget(), &owner);
    FreeCallbackProgressForm();
    EXPECT_TRUE(CallbackProgressForm.isNull());
    // Freeing when nothing is held must do no harm.
    FreeCallbackProgressForm();  // nothing to free
}

}  // namespace
}  // namespace xqvCallbackProgressForm
