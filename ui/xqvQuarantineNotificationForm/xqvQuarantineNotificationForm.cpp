#include "ui/xqvQuarantineNotificationForm/xqvQuarantineNotificationForm.h"

#include <QLabel>
#include <QShowEvent>
#include <exception>

namespace xqvQuarantineNotificationForm {

using namespace ShapedForm;

TQuarantineNotificationForm::TQuarantineNotificationForm(TShowPageCallback showPage,
                                                         std::chrono::milliseconds timeout)
    : TShapedForm(nullptr, TShapedFormStyle{.Size = {220, 75},
                                            .Top = QColor(0xFF, 0xFB, 0xF0),
                                            .Bottom = QColor(0xF3, 0xDC, 0xC4),
                                            .Border = QColor(0xA8, 0x3A, 0x3A),
                                            .Movable = true,
                                            .StaysOnTop = false}),
      showPage_(std::move(showPage)) {
    setObjectName(QStringLiteral("QuarantineNotificationForm"));
    Label1 = MakeLabel(this, {.Geometry = {10, 16, 200, 18},
                              .Bold = true,
                              .Color = Qt::red,
                              .Alignment = Qt::AlignCenter,
                              .Family = QStringLiteral("Arial")});
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setText(QStringLiteral("New messages in Quarantine"));
    lblOPenQuarantine = MakeLinkLabel(this, {.Geometry = {10, 42, 200, 18},
                                             .Underline = true,
                                             .Color = Qt::blue,
                                             .Alignment = Qt::AlignCenter});
    lblOPenQuarantine->setObjectName(QStringLiteral("lblOPenQuarantine"));
    lblOPenQuarantine->setText(QStringLiteral("Open Quarantine"));
    connect(lblOPenQuarantine, &TLinkLabel::clicked, this, [this] { lblOPenQuarantineClick(); });

    Timer1 = MakeOneShotTimer(this, QStringLiteral("Timer1"), timeout, [this] { Timer1Timer(); });
}

void TQuarantineNotificationForm::ShowNotice() {
    show();
    raise();
    // Counted from this showing, so that a later announcement gets its full time.
    Timer1->start();
}

void TQuarantineNotificationForm::showEvent(QShowEvent* event) {
    TShapedForm::showEvent(event);
    if (!event->spontaneous()) PlaceAtCorner();
}

void TQuarantineNotificationForm::Timer1Timer() {
    Timer1->stop();
    hide();
}

void TQuarantineNotificationForm::lblOPenQuarantineClick() {
    try {
        if (showPage_) showPage_(xqvOptions::TPage::Quarantine);
    } catch (const std::exception&) {
        // The page could not be opened; nothing else to do.
    }
}

TQuarantineNotice::TQuarantineNotice(TShowPageCallback showPage, std::chrono::milliseconds timeout)
    : showPage_(std::move(showPage)), timeout_(timeout) {}

TQuarantineNotice::~TQuarantineNotice() = default;

void TQuarantineNotice::Show() {
    if (!form_) form_ = std::make_unique<TQuarantineNotificationForm>(showPage_, timeout_);
    form_->ShowNotice();
}

}  // namespace xqvQuarantineNotificationForm
