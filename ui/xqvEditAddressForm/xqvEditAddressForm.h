// TEditAddressForm: the modal dialog in which the Whitelist and Blacklist
// pages have one address typed or changed. The page hands it a check that
// sees the text at OK: a text the page cannot take is explained in a warning
// and the dialog stays open, so nothing is changed or lost on a typing slip.
//
// Threads: GUI thread. Ownership: made by a page for one Add or Edit, with the
// page as its parent.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace xqvEditAddressForm {

// The longest text the dialog takes, in characters; the edit holds no more.
inline constexpr int kAddressLength = 255;

class TEditAddressForm : public QDialog {
    Q_OBJECT
  public:
    // What is wrong with a text, to be shown to the user; empty when it may be taken.
    using TCheck = std::function<std::string(const std::string& text)>;

    explicit TEditAddressForm(QWidget* owner);

    // Captions the dialog ("Add E-mail Address" or "Edit E-mail Address"),
    // fills the edit with address and shows the dialog modally. True after OK:
    // address holds the edited text then; after Cancel it is unchanged.
    bool EditAddress(std::string& address, bool isNew, TCheck check = {});
    // The dialog made ready as EditAddress shows it, without showing it.
    void Prepare(const std::string& address, bool isNew, TCheck check = {});
    // OK: the text is checked; taken, the dialog closes with OK.
    void btnOKClick();
    // The text OK took.
    const std::string& Result() const { return result_; }

    QLabel* lblAddress = nullptr;
    QLineEdit* edAddress = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

  private:
    TCheck check_;
    std::string result_;
};

}  // namespace xqvEditAddressForm
