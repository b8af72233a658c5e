// TCloseDialog: asked when the user closes the main window. Shutdown ends the
// program, Minimize keeps it running in the tray, Cancel keeps everything.
//
// Threads: GUI thread. Ownership: one per main window, created on first use
// with the main window as its parent and kept for later closes.
#pragma once

#include "ui/ShapedForm/ShapedForm.h"
#include "ui/xqvMainForm/MainFormLogic.h"

class QLabel;
class QPushButton;

namespace xqvMainForm {

inline constexpr const char* kCloseDialogText =
    "Your INBOX will NOT be protected against SPAM if you shutdown Quillon. It is recommended "
    "that you minimize Quillon to continue protection.";

class TCloseDialog : public ShapedForm::TShapedDialog {
    Q_OBJECT
  public:
    explicit TCloseDialog(QWidget* owner);

    // Shows the dialog modally, centred on its owner; the button chosen
    // (closing it any other way counts as Cancel).
    TCloseChoice Ask();

    QLabel* lblText = nullptr;
    QPushButton* btnShutdown = nullptr;
    QPushButton* btnMinimize = nullptr;
    QPushButton* btnCancel = nullptr;
};

}  // namespace xqvMainForm
