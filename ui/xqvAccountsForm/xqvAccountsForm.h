// TAccountsForm: the main window's E-mail Accounts page. It lists every
// account of the account list, shows the selected one's settings, switches
// its protection, adds, edits and deletes the POP3 accounts the user keeps by
// hand, and looks for accounts the mail clients added since the start.
//
// The page keeps no account objects: each row holds its account's UID, and
// every step finds the account again by it, so an account freed meanwhile (a
// reload, a plug-in's call through the automation server) is never used.
// Changing one account starts or stops that account's listener alone; the
// other accounts' sessions go on.
//
// Threads: GUI thread only. Ownership: the main window makes the page when it
// is opened and frees it when another page replaces it; the page borrows the
// main window's account list.
#pragma once

#include <QWidget>
#include <string>

#include "core/xqvOptions/xqvOptions.h"
#include "ui/xqvEditAccount/xqvEditAccount.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace xqvAccountList {
class TAccountList;
}
namespace xqvAccounts {
class TAccount;
}
namespace xqvMainForm {
class TFarlakeQuillonMainForm;
}

namespace xqvAccountsForm {

inline constexpr const char* kWarningText =
    "Add email accounts for your POP3 email clients here.  Quillon automatically detects account "
    "settings for Outlook, Outlook Express and Eudora.  You will not need to add these.";
inline constexpr const char* kDeleteQuestion =
    "You are about to delete E-mail Account \"%s\"\r\nAre you sure?";

// Makes the page the main window's page 2.
void RegisterAccountsPage();

class TAccountsForm : public QWidget, public xqvOptions::IProgramMessageReceiver {
    Q_OBJECT
  public:
    explicit TAccountsForm(xqvMainForm::TFarlakeQuillonMainForm& owner);

    void FillAccountList();
    void ShowDetails();

    // Message 1331 refills the list.
    void ProgramMessage(platform::messages::TMessage& message) override;

    // The handlers, as the buttons run them.
    void aNewAccountExecute();
    void aEditAccountExecute();
    void aDeleteAccountExecute();
    void spSkinSpeedButton1Click();
    void cbEnableProtectionClick();

    // The UID of the selected row's account; empty without a selection.
    std::string SelectedUID() const;
    // Selects the row of the account with that UID (none: no change).
    void SelectUID(const std::string& uid);

    QLabel* lblTitle = nullptr;
    QGroupBox* pnl_Accounts_AccountList = nullptr;
    QTreeWidget* tvAccoutnList = nullptr;
    QAction *aNewAccount = nullptr, *aEditAccount = nullptr, *aDeleteAccount = nullptr;
    QToolButton *btn_Accounts_New = nullptr, *btn_Accounts_Edit = nullptr,
                *btn_Accounts_Delete = nullptr, *spSkinSpeedButton1 = nullptr;
    QGroupBox* pnl_Accounts_Settings = nullptr;
    QLabel *lbAccountName = nullptr, *lbDislpayName = nullptr, *lbEmailAddress = nullptr,
           *lbPOP3Server = nullptr, *lbPOP3Port = nullptr;
    QCheckBox* cbEnableProtection = nullptr;
    QLabel* lbl_Accounts_Warning = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    xqvAccounts::TAccount* SelectedAccount() const;
    void SetRow(QTreeWidgetItem* item, const xqvAccounts::TAccount& account);
    // Applies the dialog's fields to the account with that UID (empty: a new
    // account), starting or restarting its listener alone, and saves it.
    xqvEditAccount::TApplyResult ApplyFields(const std::string& uid,
                                             const xqvEditAccount::TAccountFields& fields,
                                             std::string* newUID);

    xqvMainForm::TFarlakeQuillonMainForm& owner_;
    xqvAccountList::TAccountList* accounts_;
};

}  // namespace xqvAccountsForm
