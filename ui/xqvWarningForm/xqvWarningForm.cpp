/*
 * Builds the warning pop-up on a TShapedForm with a message label, a link label and a one-shot
 * timer. ShowWarning fills the labels and restarts the timer. The timer and a link click both end
 * in close(). closeEvent sets closed_, which ShowWarningPopup reads to keep only one open pop-up
 * per QPointer. WA_DeleteOnClose then frees the form, and that empties the QPointer.
 */
#include "ui/xqvWarningForm/xqvWarningForm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QShowEvent>
#include <exception>

namespace xqvWarningForm {

using namespace ShapedForm;

namespace {

QString CutCaption(const std::string& caption) {
    QString text = ToDisplayText(caption);
    if (text.size() > kMaxLinkCaption) {
        text.truncate(kMaxLinkCaption);
        // Example: with an emoji at positions 254 and 255, truncating to 255 keeps its high
        // surrogate at 254; that is chopped, leaving 254 characters.
        if (text.back().isHighSurrogate()) text.chop(1);  // never half a character
    }
    return text;
}

}  // namespace

TWarningForm::TWarningForm(QWidget* owner, TShowPageCallback showPage,
                           std::chrono::milliseconds timeout)
    : TShapedForm(owner, TShapedFormStyle{.Size = {282, 136},
                                          .Top = QColor(0xF4, 0xF8, 0xFF),
                                          .Bottom = QColor(0xC9, 0xD8, 0xF2),
                                          .Border = QColor(0x3A, 0x5F, 0xA8),
                                          .Movable = true,
                                          .StaysOnTop = true}),
      showPage_(std::move(showPage)) {
    // Freeing on close is what empties the caller's QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("WarningForm"));
    lblMessage = MakeLabel(this, {.Geometry = {10, 22, 261, 67},
                                  .Color = QColor(0x00, 0x00, 0x80),
                                  .Alignment = Qt::AlignCenter,
                                  .WordWrap = true});
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblLink = MakeLinkLabel(this, {.Geometry = {10, 102, 258, 18},
                                   .Bold = true,
                                   .Underline = true,
                                   .Color = Qt::blue,
                                   .Alignment = Qt::AlignRight | Qt::AlignVCenter});
    lblLink->setObjectName(QStringLiteral("lblLink"));
    connect(lblLink, &TLinkLabel::clicked, this, [this] { lblLinkClick(); });

    Timer1 = MakeOneShotTimer(this, QStringLiteral("Timer1"), timeout, [this] { Timer1Timer(); });
    // Starting an active QTimer restarts it, so ShowWarning's start makes the full time-out count
    // from the showing.
    Timer1->start();
}

void TWarningForm::ShowWarning(const std::string& message, xqvOptions::TPage targetPage,
                               const std::string& linkCaption) {
    lblMessage->setText(ToDisplayText(message));
    lblLink->setText(CutCaption(linkCaption));
    TargetPage = targetPage;
    show();
    raise();
    Timer1->start();
}

void TWarningForm::showEvent(QShowEvent* event) {
    TShapedForm::showEvent(event);
    // Only a show requested by code places the pop-up at the corner; one sent by the window system
    // leaves it where the user moved it.
    if (!event->spontaneous()) PlaceAtCorner();
}

void TWarningForm::closeEvent(QCloseEvent* event) {
    closed_ = true;
    // Stopped so that a close by the link does not get a second close from the timer.
    Timer1->stop();
    TShapedForm::closeEvent(event);
}

void TWarningForm::Timer1Timer() { close(); }

void TWarningForm::lblLinkClick() {
    try {
        // Only a std::exception from showPage_ is caught; the pop-up then closes without the page.
        if (TargetPage != xqvOptions::TPage::None && showPage_) showPage_(TargetPage);
    } catch (const std::exception&) {
        // The page could not be opened; the pop-up still goes.
    }
    close();
}

TWarningForm* ShowWarningPopup(QPointer<TWarningForm>& warningPopup, QWidget* owner,
                               TShowPageCallback showPage, const std::string& message,
                               xqvOptions::TPage targetPage, const std::string& linkCaption,
                               std::chrono::milliseconds timeout) {
    // A pop-up that has closed but is not yet freed no longer blocks a new warning.
    if (warningPopup && !warningPopup->IsClosed()) return nullptr;
    auto* form = new TWarningForm(owner, std::move(showPage), timeout);
    warningPopup = form;
    form->ShowWarning(message, targetPage, linkCaption);
    return form;
}

}  // namespace xqvWarningForm
