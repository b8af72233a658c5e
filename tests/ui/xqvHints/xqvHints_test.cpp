/*
 * Tests the tooltip hints at three levels. First the built-in key-to-text table and the
 * case-insensitive lookup GetHintText, then the AppShowHint rule, which turns a key into wrapped
 * text and honours the show-tooltips option, and finally THintFilter installed on the live
 * application, with tooltip events sent to real widgets. The option is static and read at every
 * call, so tests switch it between runs, and the display fixture hides any leftover tooltip before
 * each test.
 */
#include "ui/xqvHints/xqvHints.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>
#include <cstdio>

#include "core/xqvOptions/xqvOptions.h"
#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"

namespace xqvHints {
namespace {

using xqvOptions::TOptions;

TEST(THintList, HoldsEveryKeyInOrder) {
    const THintList& list = HintList();
    // The keys run from FLQNP00000 to FLQNP00056 with five-digit zero padding; entry 48 is the
    // only empty text, and no text holds CR or LF, so line breaks come only from wrapping.
    ASSERT_EQ(list.Count(), 57);
    for (int i = 0; i < list.Count(); ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "FLQNP%05d", i);
        EXPECT_EQ(list.Names(i), key);
        const std::string text = list.ValueFromIndex(i);
        if (i == 48) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_FALSE(text.empty()) << key;
            EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << key;
        }
    }
}

TEST(THintList, KeepsTheGivenTextsAsTheyStand) {
    const std::pair<const char*, const char*> rows[] = {
        {"FLQNP00000",
         "List of e-mail that Quillon thought was spam. Use buttons below to deliver or delete"},
        {"FLQNP00009",
         "List of e-mail that Quillon sent to your inbox. Use buttons below to categorize "
         "senders and delete log"},
        {"FLQNP00030", "Quillon must start before your email client to provide spam protection."},
        {"FLQNP00034",
         "Ignores e-mails larger than the size set here (including attachments) and sends all "
         "such e-mails to your inbox"},
        {"FLQNP00035",
         "Ignores e-mails it sends to your inbox that are larger than the size set here "
         "(including attachments). These e-mails will not be listed in the delivery log"},
        {"FLQNP00038",
         "Automatically deletes e-mail from addresses in your blacklist directly from the "
         "server, without downloading the e-mail"},
        {"FLQNP00039",
         "Categorizes messages from open relay servers as spam and quarantines or deletes them, "
         "depending on the option you select below"},
        {"FLQNP00041",
         "Tells Quillon to permanently delete e-mail that it thinks is spam; you will never see "
         "these e-mails"},
        {"FLQNP00046",
         "Click to detect new Outlook Express accounts you have set up since you installed "
         "Quillon"},
        {"FLQNP00052", "POP3 server that Quillon assigned for this account, normally 127.0.0.1"},
        {"FLQNP00055",
         "Port you connect to on the server for incoming mail, normally 110. (Required)"},
        {"FLQNP00056", "Creates logs that may assist support if you experience problems."},
    };
    // Texts come back exactly as stored, wording included.
    for (const auto& [key, text] : rows) EXPECT_EQ(GetHintText(HintList(), key), text) << key;
}

TEST(GetHintText, FindsTheFirstLineOfAKeyInAnyCase) {
    THintList list;
    list.Add("FLQNP00001=first");
    // Matching ignores case and the first match wins, so this line is never returned.
    list.Add("flqnp00001=second");
    list.Add("OTHER");
    EXPECT_EQ(GetHintText(list, "FLQNP00001"), "first");
    EXPECT_EQ(GetHintText(list, "Flqnp00001"), "first");
    // A prefix of a key does not match.
    EXPECT_EQ(GetHintText(list, "FLQNP0000"), "");
    // A line with no "=" gives no text, even when its whole text equals the key.
    EXPECT_EQ(GetHintText(list, "OTHER"), "");
    EXPECT_EQ(GetHintText(list, "missing"), "");
    EXPECT_EQ(GetHintText(HintList(), "flqnp00032"), "Turns these tooltips on or off");
}

class AppShowHintRule : public ::testing::Test {
  protected:
    struct Result {
        std::string hint;
        bool canShow;
        THintInfo info;
    };
    static Result Run(std::string hint) {
        // The hint is passed in and rewritten in place; canShow starts false and info is default,
        // so any change comes from AppShowHint.
        Result r{std::move(hint), false, {}};
        AppShowHint(r.hint, r.canShow, r.info);
        return r;
    }
    testsupport::TestEnv env;
};

TEST_F(AppShowHintRule, KeyBecomesItsWrappedText) {
    const Result r = Run("flqnp00034");
    EXPECT_TRUE(r.canShow);
    // Wrapped lines end in a space before the CR LF, and the last line has no break.
    EXPECT_EQ(r.hint,
              "Ignores e-mails larger than the size set \r\n"
              "here (including attachments) and sends all \r\n"
              "such e-mails to your inbox");
    // A key's text gets a reshow timeout of one fifth of kHintHidePause.
    EXPECT_EQ(r.info.ReshowTimeout, kHintHidePause / 5);
}

TEST_F(AppShowHintRule, OtherHintsStayAsTheyAre) {
    EXPECT_EQ(Run("Quarantine").hint, "Quarantine");
    const std::string longHint(80, 'x');
    const std::string spaced =
        "a long hint that is not a key of the table, and so is never wrapped";
    // Only keys are wrapped; an 80-character or spaced non-key hint passes through unchanged.
    EXPECT_EQ(Run(longHint).hint, longHint);
    EXPECT_EQ(Run(spaced).hint, spaced);
}

TEST_F(AppShowHintRule, EmptyTextShowsNothing) {
    const Result r = Run("FLQNP00048");
    EXPECT_EQ(r.hint, "");
    // An empty table text leaves an empty hint and a reshow timeout of 0.
    EXPECT_EQ(r.info.ReshowTimeout, 0);
}

TEST_F(AppShowHintRule, OptionIsReadAtEveryCall) {
    EXPECT_TRUE(Run("Quarantine").canShow);
    TOptions::SetShowTooltips(false);
    // The option is read at each call, so it blocks keys and plain hints alike, and switching it
    // back restores showing.
    EXPECT_FALSE(Run("Quarantine").canShow);
    EXPECT_FALSE(Run("FLQNP00034").canShow);
    TOptions::SetShowTooltips(true);
    EXPECT_TRUE(Run("Quarantine").canShow);
}

// The filter on a real application: what the user would see.
class HintDisplay : public ::testing::Test, protected uitest::TUsesApp {
  protected:
    void SetUp() override {
        // The filter sits on the application, so it sees the tooltip events of every widget.
        uitest::TestApp().installEventFilter(&filter);
        QToolTip::hideText();
        // Hides any tooltip left by an earlier test and waits until it is gone, so each visibility
        // check starts from hidden.
        ASSERT_TRUE(uitest::ProcessEventsUntil([] { return !QToolTip::isVisible(); }));
        widget.resize(100, 30);
        widget.show();
    }
    void TearDown() override {
        uitest::TestApp().removeEventFilter(&filter);
        QToolTip::hideText();
    }
    // Asks for the widget's tooltip as the mouse resting on it would.
    void Hover(QWidget& target) {
        // A tooltip help event at local point (5, 5) with its global position, sent synchronously
        // as a resting mouse would trigger it.
        QHelpEvent event(QEvent::ToolTip, QPoint(5, 5), target.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&target, &event);
    }
    // The shown tooltip as the user reads it.
    static QString Shown() {
        // An empty string means no tooltip is visible.
        if (!QToolTip::isVisible()) return QString();
        QTextDocument doc;
        // The tooltip text may be rich text; converting it through QTextDocument gives what the
        // user reads.
        doc.setHtml(QToolTip::text());
        return doc.toPlainText();
    }

    testsupport::TestEnv env;
    THintFilter filter;
    QWidget widget;
};

TEST_F(HintDisplay, KeyShowsItsWrappedText) {
    widget.setToolTip(QStringLiteral("FLQNP00034"));
    Hover(widget);
    // The CR LF breaks of the wrapped text show as plain line breaks.
    EXPECT_EQ(Shown(), QStringLiteral("Ignores e-mails larger than the size set \n"
                                      "here (including attachments) and sends all \n"
                                      "such e-mails to your inbox"));
}

TEST_F(HintDisplay, OtherHintIsShownAsPlainText) {
    widget.setToolTip(QStringLiteral("<b>Home</b> & <i>Work</i>"));
    Hover(widget);
    // Markup in a non-key hint is shown literally, not rendered.
    EXPECT_EQ(Shown(), QStringLiteral("<b>Home</b> & <i>Work</i>"));
}

TEST_F(HintDisplay, NothingAtAllWhileTooltipsAreOff) {
    TOptions::SetShowTooltips(false);
    widget.setToolTip(QStringLiteral("Quarantine"));
    Hover(widget);
    EXPECT_FALSE(QToolTip::isVisible());

    QWidget child(&widget);  // no tooltip of its own: not even the parent's
    child.show();
    Hover(child);
    EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(HintDisplay, KeyWithEmptyTextShowsNoTooltip) {
    widget.setToolTip(QStringLiteral("FLQNP00048"));
    Hover(widget);
    // An empty table text shows no tooltip at all, not an empty one.
    EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(HintDisplay, ControlWithoutTooltipShowsItsParents) {
    widget.setToolTip(QStringLiteral("FLQNP00032"));
    QWidget child(&widget);
    child.show();
    Hover(child);
    // The child has no tooltip of its own, so the parent's key is looked up and its text shown.
    EXPECT_EQ(Shown(), QStringLiteral("Turns these tooltips on or off"));
}

// While the mouse rests on the control the tooltip is shown again and again,
// and each time the option is read: switching tooltips off takes it away.
TEST_F(HintDisplay, RestingTooltipFollowsTheOption) {
    widget.setToolTip(QStringLiteral("Quarantine"));
    // Marking the widget as under the mouse keeps the tooltip being reshown; once the option is
    // off, the next reshow finds it off and the tooltip disappears.
    widget.setAttribute(Qt::WA_UnderMouse);
    Hover(widget);
    ASSERT_EQ(Shown(), QStringLiteral("Quarantine"));
    TOptions::SetShowTooltips(false);
    EXPECT_TRUE(uitest::ProcessEventsUntil([] { return !QToolTip::isVisible(); }));
}

}  // namespace
}  // namespace xqvHints
