// The program's message boxes as the user meets them: what Enter answers, and
// text that can be selected and copied.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <string>

#include "core/xqvPrompt/Prompt.h"
#include "platform/log/ProgramLog.h"
#include "ui/QtAdapter/QtProgramHost.h"
#include "ui/support/ModalScript.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvOptionsForm/xqvOptionsForm.h"

namespace QtAdapter {
namespace {

using xqvPrompt::TPromptButtons;
using xqvPrompt::TPromptKind;
using xqvPrompt::TPromptResult;

// Enter as the keyboard sends it: to the widget that has the focus.
void PressEnter(QWidget& box) {
    QWidget* to = QApplication::focusWidget();
    if (to == nullptr || to->window() != &box) to = &box;
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(to, &key);
    }
}

struct QtPromptTest : uitest::TUsesApp, ::testing::Test {
    TQtPrompt prompt{true};
};

TEST_F(QtPromptTest, EnterNeverConfirmsAWarningQuestion) {
    struct TCase {
        const char* Text;
        TPromptKind Kind;
        TPromptButtons Buttons;
        TPromptResult Enter;
    } cases[] = {
        // The question itself tells the user to choose No.
        {xqvOptionsForm::kDeleteAutomaticallyText, TPromptKind::Confirmation, TPromptButtons::YesNo,
         TPromptResult::No},
        {"Delete the selected items?", TPromptKind::Confirmation, TPromptButtons::YesNo,
         TPromptResult::No},
        // An offer is no warning: Enter takes it.
        {"A new version is available. Download it?", TPromptKind::Information,
         TPromptButtons::YesNo, TPromptResult::Yes},
        {"Done.", TPromptKind::Information, TPromptButtons::OK, TPromptResult::OK},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        uitest::TModalScript script;
        script.Then([](QWidget& box) { PressEnter(box); });
        EXPECT_EQ(prompt.MessageBox(xqvPrompt::kPromptCaption, c.Text, c.Kind, c.Buttons), c.Enter);
        EXPECT_EQ(script.Left(), 0u);
    }
}

TEST_F(QtPromptTest, TheTextIsPlainAndSelectable) {
    const std::string address = "https://dispatch.example/p?a=<b>&c=1";
    uitest::TModalScript script;
    bool seen = false;
    script.Then([&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The label the user sees shows the address as it is.
        bool shown = false;
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text().contains(QString::fromStdString(address))) {
                shown = true;
                EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
            }
        EXPECT_TRUE(shown);
        seen = true;
        box->accept();
    });
    prompt.MessageBox(xqvPrompt::kPromptCaption, "Open this address:\r\n" + address,
                      TPromptKind::Warning, TPromptButtons::OK);
    EXPECT_TRUE(seen);
}

// Where no one sees a box (no display, or once a stop was asked), the text is
// a line of the program log, told once, and a question is answered No.
TEST(QtPromptRoad, WithoutABoxTheTextGoesToTheProgramLogOnce) {
    uitest::TestApp();
    struct TCase {
        const char* Name;
        bool ShowHeadless;
        bool Quiet;
    } cases[] = {
        {"no display", false, false},
        {"stopping", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQtPrompt prompt(c.ShowHeadless);
        if (c.Quiet) prompt.Quiet();
        xqvPrompt::SetPrompt(&prompt);
        std::vector<platform::log::TLogLine> told;
        platform::log::SetLogSink(
            [&](const platform::log::TLogLine& line) { told.push_back(line); });
        uitest::TModalScript script;
        script.Then(uitest::TModalScript::Unexpected());
        EXPECT_FALSE(xqvPrompt::PromptShowsBoxes());
        EXPECT_EQ(
            xqvPrompt::ShowPrompt("Account \"Work\" moved to port 3946.", TPromptKind::Warning),
            TPromptResult::OK);
        EXPECT_EQ(
            xqvPrompt::ShowPrompt("Delete them?", TPromptKind::Confirmation, TPromptButtons::YesNo),
            TPromptResult::No);
        platform::log::SetLogSink({});
        xqvPrompt::SetPrompt(nullptr);
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[0].What, "Account \"Work\" moved to port 3946.");
        EXPECT_EQ(told[1].What, "Delete them?");
        EXPECT_EQ(script.Left(), 1u);
    }
}

}  // namespace
}  // namespace QtAdapter
