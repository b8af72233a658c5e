// TEditAccountForm: the modal dialog in which the user enters a POP3 account
// of their own or changes one. The dialog holds no account: it is filled from
// the account's values and hands what the user typed, checked, to the page's
// apply step, which finds the account again (by UID) and changes it. Nothing
// reaches the account before every field has passed its check.
//
// Threads: GUI thread only. Ownership: made for one use by the page, as its child.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shared/xqvUtils/AccountFields.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace xqvEditAccount {

// The dialog's fields, in the order they are checked.
using TField = xqvUtils::TAccountField;

struct TAccountFields {
    std::string Name;
    std::string DisplayName;
    std::string Email;
    std::string POP3Server;
    int32_t POP3Port = 110;  // the default of a fresh account
};

// What the apply step says about the fields it was given.
struct TApplyResult {
    bool Applied = false;
    std::string Reason;           // why not; shown to the user
    std::optional<TField> Field;  // the field at fault, which takes the focus
    bool CloseDialog = false;     // nothing left to edit (say, the account is gone)
};
using TApply = std::function<TApplyResult(const TAccountFields& fields)>;

// The check of one field's text (xqvUtils::CheckAccountField, which the
// automation object applies too); the reason when it is refused. Texts are
// taken trimmed.
std::optional<std::string> CheckField(TField field, const std::string& trimmed);
// The text without leading and trailing blanks and control characters.
std::string TrimText(const std::string& text);

class TEditAccountForm : public QDialog {
    Q_OBJECT
  public:
    explicit TEditAccountForm(QWidget* owner);

    // Fills the edits from fields, shows the dialog modally and returns true
    // when OK applied the values (apply returned Applied).
    bool EditAccount(const TAccountFields& fields, TApply apply);

    // The fields as typed, trimmed; the first refused field and its reason
    // when one does not pass.
    struct TValidation {
        TAccountFields Fields;
        std::optional<TField> Field;
        std::string Reason;
    };
    TValidation Validate() const;

    QLineEdit* Edit(TField field) const;

    QLineEdit *edAccountName = nullptr, *edDisplayName = nullptr, *edEmailAddress = nullptr,
              *edPOP3Server = nullptr, *edPOP3Port = nullptr;
    QPushButton* spSkinButton1 = nullptr;  // OK
    QPushButton* btnCancel = nullptr;

  private:
    void spSkinButton1Click();
    void Refuse(std::optional<TField> field, const std::string& reason);

    TApply apply_;
};

}  // namespace xqvEditAccount
