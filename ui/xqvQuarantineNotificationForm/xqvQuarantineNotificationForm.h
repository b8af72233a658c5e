// TQuarantineNotificationForm: the notice that new spam was put into the
// quarantine, shown in the lower right corner of the screen by the tray-state
// update, with a link that opens the Quarantine page. It hides itself when its
// time-out has run out after the latest showing, and is shown again for every
// later announcement.
//
// Threads: main (GUI) thread only.
// Ownership: at most one exists, without owner; TQuarantineNotice creates it on
// first use and owns it for the rest of the run.
#pragma once

#include <QTimer>
#include <chrono>
#include <memory>

#include "ui/ShapedForm/ShapedForm.h"

class QLabel;

namespace xqvQuarantineNotificationForm {

inline constexpr std::chrono::milliseconds kNoticeTimeout{5000};

class TQuarantineNotificationForm : public ShapedForm::TShapedForm {
    Q_OBJECT
  public:
    // showPage opens a page of the main window and restores it from the tray.
    explicit TQuarantineNotificationForm(ShapedForm::TShowPageCallback showPage,
                                         std::chrono::milliseconds timeout = kNoticeTimeout);

    // Shows the notice, or keeps it up when it is showing, for a full time-out.
    void ShowNotice();

    // Handlers: the time-out hides the notice; the link opens the Quarantine
    // page and leaves the notice up until its time-out.
    void Timer1Timer();
    void lblOPenQuarantineClick();

    QLabel* Label1 = nullptr;
    ShapedForm::TLinkLabel* lblOPenQuarantine = nullptr;
    QTimer* Timer1 = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    ShapedForm::TShowPageCallback showPage_;
};

// The program-wide notice: created the first time it is shown, then shown again
// for every announcement. Main thread; destroy it before the QApplication.
class TQuarantineNotice {
  public:
    explicit TQuarantineNotice(ShapedForm::TShowPageCallback showPage,
                               std::chrono::milliseconds timeout = kNoticeTimeout);
    ~TQuarantineNotice();
    TQuarantineNotice(const TQuarantineNotice&) = delete;
    TQuarantineNotice& operator=(const TQuarantineNotice&) = delete;

    void Show();
    // The notice; null until it was first shown.
    TQuarantineNotificationForm* Form() const { return form_.get(); }

  private:
    ShapedForm::TShowPageCallback showPage_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<TQuarantineNotificationForm> form_;
};

}  // namespace xqvQuarantineNotificationForm
