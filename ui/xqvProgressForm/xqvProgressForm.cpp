/*
 * A small corner pop-up shows the progress of a session phase and closes when that phase ends or
 * when no update arrives within the timeout. Each record goes through UpdateProgress into
 * TProgressModel, which keeps the caption, the total and a clamped position. The form then copies
 * the caption and the scaled bar range and value into its widgets. The pop-up shows only while the
 * DisplayProgress option is on and the main window is not known to be visible. Clicking the "x"
 * turns the option off and closes it.
 */
#include "ui/xqvProgressForm/xqvProgressForm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <algorithm>
#include <exception>

#include "core/xqvOptions/xqvOptions.h"

namespace xqvProgressForm {

using namespace ShapedForm;

// Current is added to the position as a step, not stored as the position. Example: total 100,
// position 90, current 30 gives step 30, so the position is clamped to 100.
void TProgressModel::Apply(const std::string& caption, int64_t total, int64_t current) {
    if (caption != caption_ || total != total_) {
        // Another phase of the session (or another total): its bar starts empty.
        caption_ = caption;
        total_ = total;
        position_ = 0;
    }
    const int64_t limit = std::max<int64_t>(total_, 0);
    // Both operands lie within 0 and limit after clamping, so the sum cannot overflow.
    const int64_t step = std::clamp<int64_t>(current, -limit, limit);
    position_ = std::clamp<int64_t>(position_ + step, 0, limit);
}

int TProgressModel::BarMaximum() const {
    if (total_ <= 0) return 0;
    return static_cast<int>(std::min(total_, kMaxBarRange));
}

int TProgressModel::BarValue() const {
    if (total_ <= 0) return 0;
    if (total_ <= kMaxBarRange) return static_cast<int>(position_);
    // Totals above kMaxBarRange are mapped into 0..kMaxBarRange, so a position at half the total
    // shows half the bar. The 128-bit product keeps position times kMaxBarRange from overflowing.
    const auto scaled = static_cast<unsigned __int128>(position_) * kMaxBarRange / total_;
    return static_cast<int>(scaled);
}

TProgressForm::TProgressForm(TMainWindowVisible mainWindowVisible,
                             std::chrono::milliseconds timeout)
    : TShapedForm(nullptr, TShapedFormStyle{.Size = {220, 75},
                                            .Top = QColor(0xF4, 0xF8, 0xFF),
                                            .Bottom = QColor(0xCF, 0xDE, 0xF0),
                                            .Border = QColor(0x3A, 0x5F, 0xA8),
                                            .Movable = false,
                                            .StaysOnTop = false}),
      mainWindowVisible_(std::move(mainWindowVisible)) {
    setObjectName(QStringLiteral("ProgressForm"));
    lblCaption = MakeLabel(this, {.Geometry = {40, 14, 141, 19},
                                  .Color = QColor(0x00, 0x00, 0x80),
                                  .Alignment = Qt::AlignCenter});
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    Label1 = MakeLinkLabel(this, {.Geometry = {198, 6, 14, 14},
                                  .Bold = true,
                                  .Color = Qt::red,
                                  .Alignment = Qt::AlignCenter});
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setText(QStringLiteral("x"));
    connect(Label1, &TLinkLabel::clicked, this, [this] { Label1Click(); });

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(40, 40, 141, 17);
    ProgressBar->setTextVisible(false);
    // A 0..0 range shows Qt's busy indicator until the first record sets a real range.
    ProgressBar->setRange(0, 0);
    ProgressBar->setValue(0);

    Timer = MakeOneShotTimer(this, QStringLiteral("Timer"), timeout, [this] { TimerTimer(); });
}

bool TProgressForm::MayShow() const {
    if (!xqvOptions::TOptions::GetDisplayProgress()) return false;
    // With no callback, the main window's visibility is unknown, so the pop-up may show. A
    // callback that returns no value is treated the same way.
    if (!mainWindowVisible_) return true;
    const std::optional<bool> visible = mainWindowVisible_();
    return !visible.value_or(false);
}

void TProgressForm::UpdateProgress(const TProgressRecord* record) {
    if (!record || record->Current >= record->Total) {
        close();
        return;
    }
    // Each update restarts the one-shot countdown, so the pop-up closes only after a full timeout
    // with no new record.
    Timer->start();
    model_.Apply(record->Caption, record->Total, record->Current);
    lblCaption->setText(ToDisplayText(model_.Caption()));
    // Range first: a value outside the old range would be refused.
    ProgressBar->setRange(0, model_.BarMaximum());
    ProgressBar->setValue(model_.BarValue());
    setWindowState(Qt::WindowNoState);
    if (MayShow()) {
        show();
    } else {
        hide();
    }
}

void TProgressForm::showEvent(QShowEvent* event) {
    TShapedForm::showEvent(event);
    // Only shows started by the program move the pop-up to its corner; shows caused by the system
    // leave it where it is.
    if (!event->spontaneous()) PlaceAtCorner();
}

void TProgressForm::closeEvent(QCloseEvent* event) {
    // Stopping the timer keeps a countdown from a closed pop-up from firing later.
    Timer->stop();
    TShapedForm::closeEvent(event);
}

void TProgressForm::TimerTimer() { close(); }

void TProgressForm::Label1Click() {
    try {
        xqvOptions::TOptions::SetDisplayProgress(false);
    } catch (const std::exception&) {
        // The option stays as it was; the pop-up still goes.
    }
    close();
}

}  // namespace xqvProgressForm
