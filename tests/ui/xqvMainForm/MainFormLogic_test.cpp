/*
 * Tests the main window's decision helpers as plain functions, without building a window.
 * DecideClose and DecideEndSession turn their inputs into outcome flags. NavButtonEnabled and
 * PageClassName work from the kNavButtons table and a predicate for which pages exist. TTrayState
 * tracks the icon's visibility and animation frame, and TPageGuard holds back page switches and
 * closes while work is running.
 */
#include "ui/xqvMainForm/MainFormLogic.h"

#include <gtest/gtest.h>

namespace xqvMainForm {
namespace {

// When the program is already ending, the close goes through without asking. Otherwise the answer
// decides: Shutdown allows, minimises, hides the tray icon and sets ending; Minimize only
// minimises; Cancel does nothing.
TEST(MainFormLogic, CloseQuery) {
    struct Case {
        bool ending;
        TCloseChoice choice;
        bool allow, minimise, hideTray, setEnding, asked;
    };
    const Case cases[] = {
        {true, TCloseChoice::Cancel, true, false, false, false, false},
        {false, TCloseChoice::Shutdown, true, true, true, true, true},
        {false, TCloseChoice::Minimize, false, true, false, false, true},
        {false, TCloseChoice::Cancel, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        int asked = 0;
        // The counter proves the choice callback runs at most once, and not at all while ending.
        TCloseOutcome out = DecideClose(c.ending, [&] {
            ++asked;
            return c.choice;
        });
        // The trace id is the choice plus 10 when ending, so a failing row can be told apart.
        SCOPED_TRACE(static_cast<int>(c.choice) + (c.ending ? 10 : 0));
        EXPECT_EQ(out.AllowClose, c.allow);
        EXPECT_EQ(out.MinimiseToTray, c.minimise);
        EXPECT_EQ(out.HideTrayIcon, c.hideTray);
        EXPECT_EQ(out.SetProgramEnding, c.setEnding);
        EXPECT_EQ(asked, c.asked ? 1 : 0);
    }
}

// Any positive session count refuses with Result 0 and sets no flag; zero or negative accepts with
// Result 1 and sets all four.
TEST(MainFormLogic, EndOfSessionRefusedWhileAPop3SessionRuns) {
    for (int32_t sessions : {1, 3}) {
        TEndSessionOutcome out = DecideEndSession(sessions);
        EXPECT_EQ(out.Result, 0);
        EXPECT_FALSE(out.FreeLearner || out.SetProgramEnding || out.CloseNow ||
                     out.SuppressRestartPrompts);
    }
    for (int32_t sessions : {0, -1}) {
        TEndSessionOutcome out = DecideEndSession(sessions);
        EXPECT_EQ(out.Result, 1);
        EXPECT_TRUE(out.FreeLearner && out.SetProgramEnding && out.CloseNow &&
                    out.SuppressRestartPrompts);
    }
}

// Stands in for the page registry: only these two pages exist.
bool OnlyQuarantineAndAbout(TPage page) {
    return page == TPage::Quarantine || page == TPage::About;
}

TEST(MainFormLogic, ButtonsOfPagesNotBuiltStayDisabled) {
    for (const TNavButton& b : kNavButtons) {
        bool expected = b.Tag == TPage::Quarantine || b.Tag == TPage::About;
        // With navigation off, every button is disabled, whatever the last argument says.
        EXPECT_EQ(NavButtonEnabled(b, true, &OnlyQuarantineAndAbout, false), expected) << b.Name;
        EXPECT_FALSE(NavButtonEnabled(b, false, &OnlyQuarantineAndAbout, true)) << b.Name;
    }
    // Asserting the name first makes a reordered table fail here, instead of the test checking the
    // wrong button.
    const TNavButton& help = kNavButtons[6];
    ASSERT_STREQ(help.Name, "btn_Help");
    EXPECT_TRUE(NavButtonEnabled(help, true, &OnlyQuarantineAndAbout, true));
    // No page 7, nor anything outside the table.
    EXPECT_EQ(PageClassName(static_cast<TPage>(7)), nullptr);
    EXPECT_EQ(PageClassName(TPage::None), nullptr);
    EXPECT_STREQ(PageClassName(TPage::Options), "TOptionsFrom");
    EXPECT_STREQ(PageClassName(TPage::About), "TFarlakeForm");
}

TEST(MainFormLogic, TrayStateWithAndWithoutASystemTray) {
    TTrayState tray;
    EXPECT_EQ(tray.Hint, "Receiving messages...");
    EXPECT_FALSE(tray.IconVisible());
    // Without a tray the window minimises normally and stays reachable.
    EXPECT_FALSE(tray.MinimiseToTray(false));
    EXPECT_FALSE(tray.IconVisible());
    EXPECT_TRUE(tray.MinimiseToTray(true));
    EXPECT_TRUE(tray.IconVisible());
    tray.RestoreFromTray();
    EXPECT_FALSE(tray.IconVisible());

    tray.SetIconList(xqvOptions::TTrayIconList::ilDownloading);
    int seen = 0;
    // Each frame index sets one bit. With 4 frames, for example, seen ends as 0b1111 = 15 only if
    // every index from 0 to 3 came up once.
    for (int i = 0; i < TTrayState::kFramesPerList; ++i) seen |= 1 << tray.NextFrame();
    EXPECT_EQ(seen, (1 << TTrayState::kFramesPerList) - 1);  // every frame, then round again
    tray.NextFrame();
    // Switching lists resets the frame to 0, even after the extra advance.
    tray.SetIconList(xqvOptions::TTrayIconList::ilQuarantine);
    EXPECT_EQ(tray.Frame(), 0);
}

// Busy calls nest. Requests made while busy are refused, with the last page kept; only the
// outermost EndBusy hands back the deferred page and close, and afterwards nothing is left.
TEST(MainFormLogic, PageSwitchAndCloseWaitForTheBusyPage) {
    TPageGuard guard;
    EXPECT_TRUE(guard.RequestPage(TPage::Whitelist));
    guard.BeginBusy();
    guard.BeginBusy();  // nested work
    EXPECT_FALSE(guard.RequestPage(TPage::Quarantine));
    EXPECT_FALSE(guard.RequestPage(TPage::DeliveryLog));  // the latest request wins
    EXPECT_FALSE(guard.RequestClose());
    TPageGuard::TDeferred inner = guard.EndBusy();
    EXPECT_FALSE(inner.Page.has_value());
    EXPECT_FALSE(inner.Close);
    TPageGuard::TDeferred outer = guard.EndBusy();
    EXPECT_EQ(outer.Page, TPage::DeliveryLog);
    EXPECT_TRUE(outer.Close);
    EXPECT_FALSE(guard.Busy());
    EXPECT_FALSE(guard.EndBusy().Page.has_value());  // nothing left over
}

}  // namespace
}  // namespace xqvMainForm
