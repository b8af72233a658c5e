/*
 * Implements the batch progress dialog and the two helpers that compute and format its time-left
 * estimate. StartProgress resets the phase start from the clock, sets the bar's range and the
 * message, and places and shows the dialog the first time it becomes visible. Each StepProgress
 * moves the bar, measures the whole seconds since that start and, once the position is above zero,
 * writes the estimate from RemainingSeconds and TimeLeftText. Both calls end with an immediate
 * repaint. The single instance lives in CallbackProgressForm, is made on demand by
 * UseCallbackProgressForm and is destroyed by FreeCallbackProgressForm.
 */
#include "ui/xqvCallbackProgressForm/xqvCallbackProgressForm.h"

#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <cmath>

namespace xqvCallbackProgressForm {

using namespace ShapedForm;

// A QPointer clears itself when the dialog is destroyed in any other way, for example with its
// owner, so UseCallbackProgressForm then makes a new one instead of returning a dangling
// reference.
QPointer<TCallbackProgressForm> CallbackProgressForm;

std::optional<int64_t> RemainingSeconds(int64_t elapsedSeconds, int64_t position, int64_t maximum) {
    // A position of 0 or less would divide by zero, so there is no estimate yet.
    if (position <= 0) return std::nullopt;
    // Example: 10 s elapsed at position 4 of 10 gives 10 / 4 * 6 = 15 s. A position past the
    // maximum gives 0 because of the max.
    const double remaining = static_cast<double>(elapsedSeconds) / static_cast<double>(position) *
                             static_cast<double>(std::max<int64_t>(maximum - position, 0));
    const double whole = std::floor(remaining);
    const double fraction = remaining - whole;
    auto rounded = static_cast<int64_t>(whole);
    // Rounds half to even by hand, where std::round would round away from zero. For example, 2.5
    // stays 2, 3.5 becomes 4 and 2.6 becomes 3.
    if (fraction > 0.5 || (fraction == 0.5 && rounded % 2 != 0)) ++rounded;
    return rounded;
}

// Example: 3725 gives "1hr 2min 5sec", 65 gives " 1min 5sec" and 3600 gives "1hr".
std::string TimeLeftText(int64_t remaining) {
    const int64_t hours = remaining / 3600;
    const int64_t minutes = (remaining - hours * 3600) / 60;
    const int64_t seconds = remaining - hours * 3600 - minutes * 60;
    std::string text;
    if (hours != 0) text += std::to_string(hours) + "hr";
    if (minutes != 0) text += " " + std::to_string(minutes) + "min";
    if (seconds != 0) text += " " + std::to_string(seconds) + "sec";
    return text;
}

// An empty clock falls back to steady_clock::now. clock_ is declared before StartTime, so it is
// already set when StartTime is initialised from it.
TCallbackProgressForm::TCallbackProgressForm(QWidget* owner, TClock clock)
    : TShapedForm(owner, TShapedFormStyle{.Size = {282, 136},
                                          .Top = QColor(0xFF, 0xF8, 0xEC),
                                          .Bottom = QColor(0xF0, 0xDC, 0xB8),
                                          .Border = QColor(0x80, 0x00, 0x00),
                                          .Movable = true,
                                          .StaysOnTop = false}),
      clock_(clock ? std::move(clock) : TClock([] { return std::chrono::steady_clock::now(); })),
      StartTime(clock_()) {
    setObjectName(QStringLiteral("CallbackProgressForm"));
    lblMessage = MakeLabel(this, {.Geometry = {16, 18, 250, 31},
                                  .PixelSize = 13,
                                  .Bold = true,
                                  .Color = QColor(0x80, 0x00, 0x00),
                                  .Alignment = Qt::AlignCenter,
                                  .WordWrap = true});
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(16, 62, 250, 18);
    ProgressBar->setTextVisible(false);
    // The range 0..0 puts QProgressBar into its busy indicator until StartProgress sets a real
    // range.
    ProgressBar->setRange(0, 0);
    lblTimeLeftCaption = MakeLabel(this, {.Geometry = {16, 94, 70, 17}, .PixelSize = 12});
    lblTimeLeftCaption->setObjectName(QStringLiteral("Label1"));
    lblTimeLeftCaption->setText(QStringLiteral("Time left:"));
    lblTimeLeft = MakeLabel(this, {.Geometry = {86, 94, 180, 17}, .PixelSize = 12});
    lblTimeLeft->setObjectName(QStringLiteral("lblTimeLeft"));
}

void TCallbackProgressForm::StartProgress(int maximum, int position, const std::string& text) {
    // Timing restarts with each phase, so the estimate covers only the current phase.
    StartTime = clock_();
    // A negative maximum becomes 0, which leaves the bar in busy mode. The position is then kept
    // inside 0..maximum.
    maximum = std::max(maximum, 0);
    ProgressBar->setRange(0, maximum);
    ProgressBar->setValue(std::clamp(position, 0, maximum));
    lblMessage->setText(ToDisplayText(text));
    // Clears the previous phase's estimate. Steps within the first second would otherwise keep it,
    // because an elapsed time of 0 yields an empty text.
    lblTimeLeft->clear();
    // Placement happens only while the dialog is hidden, so a visible dialog the user has moved
    // stays where it is in later phases.
    if (!isVisible()) {
        const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
        const QRect area = over ? over->frameGeometry() : QRect();
        move(area.isValid() ? area.center() - rect().center() : GetCentredPosition(size()));
        show();
    }
    PaintNow();
}

void TCallbackProgressForm::StepProgress(int count) {
    // Works in 64 bits so that value + count cannot overflow int before the clamp.
    const int64_t maximum = ProgressBar->maximum();
    const int64_t position = std::clamp<int64_t>(int64_t{ProgressBar->value()} + count, 0, maximum);
    ProgressBar->setValue(static_cast<int>(position));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(clock_() - StartTime).count();
    if (const auto remaining = RemainingSeconds(elapsed, position, maximum))
        lblTimeLeft->setText(QString::fromStdString(TimeLeftText(*remaining)));
    PaintNow();
}

void TCallbackProgressForm::PaintNow() {
    // repaint paints at once, unlike update, which would wait for an event loop that is not
    // running during a batch.
    if (isVisible()) repaint();
}

TCallbackProgressForm& UseCallbackProgressForm(QWidget* owner) {
    // An existing dialog is returned as it is; the owner passed in then has no effect.
    if (!CallbackProgressForm) CallbackProgressForm = new TCallbackProgressForm(owner);
    return *CallbackProgressForm;
}

void FreeCallbackProgressForm() {
    // Deleting a null pointer does nothing, so this is harmless when no dialog exists.
    delete CallbackProgressForm.data();
    CallbackProgressForm = nullptr;
}

}  // namespace xqvCallbackProgressForm
