/*
 * Builds the close question as a fixed-size shaped dialog with a centred plain-text label and
 * three buttons. Each button ends exec with its own result code, and Ask maps that code to a
 * TCloseChoice.
 */
#include "ui/xqvMainForm/xqvCloseDialogForm.h"

#include <QLabel>
#include <QPushButton>

#include "ui/ShapedForm/ShapedForm.h"

namespace xqvMainForm {

TCloseDialog::TCloseDialog(QWidget* owner) : TShapedDialog(owner, QSize(282, 136)) {
    setObjectName("CloseDialog");

    lblText = new QLabel(this);
    lblText->setObjectName("lblText");
    lblText->setTextFormat(Qt::PlainText);
    lblText->setText(QString::fromUtf8(kCloseDialogText));
    lblText->setWordWrap(true);
    lblText->setAlignment(Qt::AlignCenter);
    lblText->setGeometry(16, 12, 250, 70);
    QFont font("Tahoma");
    font.setPixelSize(11);
    lblText->setFont(font);
    lblText->setStyleSheet("color: navy;");

    auto button = [this](const char* name, const char* caption, int x, int result) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(name);
        b->setGeometry(x, 94, 78, 26);
        // Each button ends the modal loop with its own code.
        connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        return b;
    };
    // Accepted + 10 and Accepted + 11 differ from both Accepted and Rejected. Closing the window
    // or pressing Escape gives Rejected, which Ask's default branch turns into Cancel.
    btnShutdown = button("btnShutdown", "Shutdown", 14, QDialog::Accepted + 10);
    btnMinimize = button("btnMinimize", "Minimize", 102, QDialog::Accepted + 11);
    btnCancel = button("btnCancel", "Cancel", 190, QDialog::Rejected);
    // Minimize is the default button, so Enter keeps the program running.
    btnMinimize->setDefault(true);
}

TCloseChoice TCloseDialog::Ask() {
    CentreOnOwner();
    switch (exec()) {
        case QDialog::Accepted + 10:
            return TCloseChoice::Shutdown;
        case QDialog::Accepted + 11:
            return TCloseChoice::Minimize;
        default:
            return TCloseChoice::Cancel;
    }
}

}  // namespace xqvMainForm
