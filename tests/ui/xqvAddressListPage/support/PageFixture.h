// The Whitelist and Blacklist pages in a real main window, over a real
// options store in a private home, with the program's message boxes recorded
// (questions answered as the test says) and modal dialogs driven by a script.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvPrompt/Prompt.h"
#include "core/xqvXMLStorage/AddressList.h"
#include "support/TestEnv.h"
#include "ui/support/ModalScript.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvBlackListForm/xqvBlackListForm.h"
#include "ui/xqvEditAddressForm/xqvEditAddressForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"
#include "ui/xqvWarningForm/xqvWarningForm.h"
#include "ui/xqvWhiteListForm/xqvWhiteListForm.h"

namespace pagetest {

using xqvEditAddressForm::TEditAddressForm;
using xqvMainForm::TPage;
using xqvXMLStorage::TXMLList;

// The program's message boxes, recorded; questions get Answer.
class TRecordingPrompt : public xqvPrompt::IPrompt {
  public:
    // One message box as the program showed it; the caption is not kept.
    struct TShown {
        std::string Text;
        xqvPrompt::TPromptKind Kind;
    };
    // Installs itself as the program's prompt on construction.
    TRecordingPrompt() { xqvPrompt::SetPrompt(this); }
    ~TRecordingPrompt() override {
        // Clears the program's prompt only while it is still this one, so a prompt installed later
        // is left alone.
        if (xqvPrompt::GetPrompt() == this) xqvPrompt::SetPrompt(nullptr);
    }
    xqvPrompt::TPromptResult MessageBox(const std::string&, const std::string& text,
                                        xqvPrompt::TPromptKind kind,
                                        xqvPrompt::TPromptButtons buttons) override {
        Shown.push_back({text, kind});
        // Only Yes/No questions get the test's chosen Answer; every other box is reported as
        // answered with OK.
        return buttons == xqvPrompt::TPromptButtons::YesNo ? Answer : xqvPrompt::TPromptResult::OK;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const TShown& s : Shown) texts.push_back(s.Text);
        return texts;
    }
    // Questions are answered Yes unless a test sets otherwise.
    xqvPrompt::TPromptResult Answer = xqvPrompt::TPromptResult::Yes;
    std::vector<TShown> Shown;
};

class PageTest : public uitest::TUsesApp, public ::testing::Test {
  protected:
    void SetUp() override {
        // The options store lives in a private folder under the test environment.
        options = std::make_unique<xqvOptions::TOptions>(env.Path("prog/quillon"));
        // Both pages are registered before the main form is built.
        xqvWhiteListForm::RegisterWhiteListPage();
        xqvBlackListForm::RegisterBlackListPage();
        form = std::make_unique<xqvMainForm::TFarlakeQuillonMainForm>(
            xqvMainForm::TMainFormSettings{.Options = options.get()});
        // AskClose always answers Cancel.
        form->AskClose = [] { return xqvMainForm::TCloseChoice::Cancel; };
    }
    void TearDown() override {
        // Tear-down runs in reverse: the form first, then its page registrations. Settle lets
        // deferred deletions run before the shared warning popup and then the options store go.
        // The form holds a raw pointer to the options store, which is why the store goes last.
        form.reset();
        xqvMainForm::RegisterPage(TPage::Whitelist, {});
        xqvMainForm::RegisterPage(TPage::Blacklist, {});
        Settle();
        // WarningPopup is a guarded pointer, so it is deleted only if the popup still exists.
        if (xqvMainForm::WarningPopup) delete xqvMainForm::WarningPopup.data();
        options.reset();
    }
    void Settle() {
        // Three rounds, so that a deletion posted while handling one round is carried out in the
        // next.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // References into the options store, which are the same lists the pages show.
    TXMLList& White() { return options->GetWhiteList(); }
    TXMLList& Black() { return options->GetBlackList(); }

    xqvWhiteListForm::TWhiteListForm& OpenWhite() {
        // Shows the page, lets pending events run, and returns the main form's current page as a
        // Whitelist page.
        form->ShowPage(TPage::Whitelist);
        Settle();
        auto* page = dynamic_cast<xqvWhiteListForm::TWhiteListForm*>(form->CurrentPage());
        EXPECT_NE(page, nullptr);
        return *page;
    }
    xqvBlackListForm::TBlackListForm& OpenBlack() {
        form->ShowPage(TPage::Blacklist);
        Settle();
        auto* page = dynamic_cast<xqvBlackListForm::TBlackListForm*>(form->CurrentPage());
        EXPECT_NE(page, nullptr);
        return *page;
    }

    // The column's texts, top-level rows only, in view order.
    static std::vector<std::string> Column(const QTreeWidget& view, int column = 0) {
        std::vector<std::string> texts;
        for (int i = 0; i < view.topLevelItemCount(); ++i)
            texts.push_back(view.topLevelItem(i)->text(column).toStdString());
        return texts;
    }
    // The stored addresses in the store's row order.
    static std::vector<std::string> Addresses(const TXMLList& list) {
        std::vector<std::string> out;
        for (const auto& row : list.GetRows()) out.push_back(row.Addr);
        return out;
    }
    // Replaces the selection rather than adding to it; every index must name an existing row.
    static void Select(QTreeWidget& view, const std::vector<int>& rows) {
        view.clearSelection();
        for (int r : rows) view.topLevelItem(r)->setSelected(true);
    }

    // A script step: the address dialog, checked for its caption, given text
    // and closed with OK (or Cancel).
    static uitest::TModalScript::TStep Type(const std::string& text, bool ok = true,
                                            const std::string& caption = {}) {
        // Captures by value because the step runs after Type has returned. An empty caption skips
        // the caption check.
        return [=](QWidget& modal) {
            auto* dialog = qobject_cast<TEditAddressForm*>(&modal);
            ASSERT_NE(dialog, nullptr);
            if (!caption.empty()) {
                EXPECT_EQ(dialog->windowTitle().toStdString(), caption);
            }
            dialog->edAddress->setText(QString::fromStdString(text));
            (ok ? dialog->btnOK : dialog->btnCancel)->click();
        };
    }
    // A step that records what the dialog shows and cancels it.
    static uitest::TModalScript::TStep Look(std::string& caption, std::string& text) {
        // Captures by reference, so both strings must outlive the script step.
        return [&caption, &text](QWidget& modal) {
            auto* dialog = qobject_cast<TEditAddressForm*>(&modal);
            ASSERT_NE(dialog, nullptr);
            caption = dialog->windowTitle().toStdString();
            text = dialog->edAddress->text().toStdString();
            dialog->btnCancel->click();
        };
    }

    // env is declared first, so it is built before the options and form that use its paths and
    // torn down after them.
    testsupport::TestEnv env;
    TRecordingPrompt prompt;
    std::unique_ptr<xqvOptions::TOptions> options;
    std::unique_ptr<xqvMainForm::TFarlakeQuillonMainForm> form;
};

}  // namespace pagetest
