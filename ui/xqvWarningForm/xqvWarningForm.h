// TWarningForm: the warning pop-up of the tray program. It tells the user that
// the quarantine, the delivery log or the black list is full, or that new
// Outlook Express accounts were put under protection, in the lower right corner
// of the screen, and offers a link to the page where that can be dealt with.
// It closes by itself after its time-out, or when its link is clicked.
//
// Threads: main (GUI) thread only.
// Ownership: the main window creates one per warning as its owner; the pop-up
// frees itself when it closes. ShowWarningPopup keeps the main window's rule
// of one warning at a time.
#pragma once

#include <QPointer>
#include <QTimer>
#include <chrono>
#include <string>

#include "ui/ShapedForm/ShapedForm.h"

class QLabel;

namespace xqvWarningForm {

inline constexpr std::chrono::milliseconds kWarningTimeout{7000};
// The link caption is cut to this many characters.
inline constexpr int kMaxLinkCaption = 255;

class TWarningForm : public ShapedForm::TShapedForm {
    Q_OBJECT
  public:
    // showPage opens a page of the main window and restores it from the tray;
    // it may be empty, and then the link only closes the pop-up.
    TWarningForm(QWidget* owner, ShapedForm::TShowPageCallback showPage,
                 std::chrono::milliseconds timeout = kWarningTimeout);

    // Sets the message, the link caption and the page the link opens (None:
    // none), and shows the pop-up. Every showing runs the full time-out again.
    void ShowWarning(const std::string& message, xqvOptions::TPage targetPage,
                     const std::string& linkCaption);

    // Handlers: the time-out closes the pop-up; the link opens TargetPage
    // (unless None) and closes it.
    void Timer1Timer();
    void lblLinkClick();

    // True once the pop-up has closed; it is freed soon after.
    bool IsClosed() const { return closed_; }

    xqvOptions::TPage TargetPage = xqvOptions::TPage::None;
    QLabel* lblMessage = nullptr;
    ShapedForm::TLinkLabel* lblLink = nullptr;
    QTimer* Timer1 = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    ShapedForm::TShowPageCallback showPage_;
    bool closed_ = false;
};

// The main window's rule for warnings: when warningPopup holds an open pop-up
// the warning is dropped (nullptr is returned); otherwise a new pop-up owned by
// owner is created, remembered in warningPopup and shown. warningPopup empties
// itself when the pop-up is freed.
TWarningForm* ShowWarningPopup(QPointer<TWarningForm>& warningPopup, QWidget* owner,
                               ShapedForm::TShowPageCallback showPage, const std::string& message,
                               xqvOptions::TPage targetPage, const std::string& linkCaption,
                               std::chrono::milliseconds timeout = kWarningTimeout);

}  // namespace xqvWarningForm
