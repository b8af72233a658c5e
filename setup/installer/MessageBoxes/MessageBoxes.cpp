#include "setup/installer/MessageBoxes/MessageBoxes.h"

#include <QMessageBox>

namespace MessageBoxes {

using Installation::TBoxAnswer;
using Installation::TBoxButtons;
using Installation::TBoxKind;

namespace {

QString ToDisplayText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QMessageBox::Icon IconOf(TBoxKind kind) {
    switch (kind) {
        case TBoxKind::Information:
            return QMessageBox::Information;
        case TBoxKind::Warning:
            return QMessageBox::Warning;
        case TBoxKind::Error:
            return QMessageBox::Critical;
        case TBoxKind::Confirmation:
            return QMessageBox::Question;
        case TBoxKind::Plain:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ButtonsOf(TBoxButtons buttons) {
    switch (buttons) {
        case TBoxButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case TBoxButtons::OKCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case TBoxButtons::RetryCancel:
            return QMessageBox::Retry | QMessageBox::Cancel;
        case TBoxButtons::OK:
            break;
    }
    return QMessageBox::Ok;
}

// The button Enter presses.
QMessageBox::StandardButton DefaultButton(TBoxKind kind, TBoxButtons buttons) {
    switch (buttons) {
        case TBoxButtons::YesNo:
            // A confirmation warns against what Yes does.
            return kind == TBoxKind::Confirmation ? QMessageBox::No : QMessageBox::Yes;
        case TBoxButtons::OKCancel:
            return QMessageBox::Ok;
        case TBoxButtons::RetryCancel:
            return QMessageBox::Retry;
        case TBoxButtons::OK:
            break;
    }
    return QMessageBox::Ok;
}

}  // namespace

TBoxAnswer ShowMessageBox(QWidget* parent, const std::string& caption, const std::string& text,
                          TBoxKind kind, TBoxButtons buttons, bool topmost) {
    QMessageBox box(IconOf(kind), QString::fromUtf8(caption.data(), caption.size()),
                    ToDisplayText(text), ButtonsOf(buttons), parent);
    box.setTextFormat(Qt::PlainText);
    if (topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setDefaultButton(DefaultButton(kind, buttons));
    switch (box.exec()) {
        case QMessageBox::Yes:
            return TBoxAnswer::Yes;
        case QMessageBox::No:
            return TBoxAnswer::No;
        case QMessageBox::Retry:
            return TBoxAnswer::Retry;
        case QMessageBox::Cancel:
            return TBoxAnswer::Cancel;
        case QMessageBox::Ok:
            return TBoxAnswer::OK;
        default:
            return Refusal(buttons);
    }
}

TBoxAnswer Refusal(TBoxButtons buttons) {
    switch (buttons) {
        case TBoxButtons::YesNo:
            return TBoxAnswer::No;
        case TBoxButtons::OKCancel:
        case TBoxButtons::RetryCancel:
            return TBoxAnswer::Cancel;
        case TBoxButtons::OK:
            break;
    }
    return TBoxAnswer::OK;
}

}  // namespace MessageBoxes
