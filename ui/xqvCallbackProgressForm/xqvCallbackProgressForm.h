// TCallbackProgressForm: the small borderless dialog the mail pages show while
// they work through a batch of selected messages: the phase's text, a bar and
// an estimate of the time left. A batch of two phases starts it again for the
// second. It has no cancel control: a batch runs to its end or to an error.
//
// The pages run their batches without processing events (nothing may run
// under them), so the dialog paints itself at once at every start and step
// instead of waiting for the loop.
//
// Threads: GUI thread only.
// Ownership: one dialog at a time, reached through CallbackProgressForm. A page
// makes it with UseCallbackProgressForm (owned by the page) and frees it with
// FreeCallbackProgressForm when its batch ends, an error included.
#pragma once

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/ShapedForm/ShapedForm.h"

class QLabel;
class QProgressBar;

namespace xqvCallbackProgressForm {

// The seconds left: elapsed / position * (maximum - position), rounded to the
// nearest whole number, a half to the even one; none while position is 0.
std::optional<int64_t> RemainingSeconds(int64_t elapsedSeconds, int64_t position, int64_t maximum);
// "%dhr", " %dmin", " %dsec" for the pieces that are not 0, joined as they
// stand (so without hours the text starts with a blank); empty for 0.
std::string TimeLeftText(int64_t remainingSeconds);

class TCallbackProgressForm : public ShapedForm::TShapedForm {
    Q_OBJECT
  public:
    // The time of a phase is taken from a monotonic clock; tests hand their own.
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TCallbackProgressForm(QWidget* owner, TClock clock = {});

    // Starts a phase: bar maximum and position, the text, no estimate yet;
    // shows the dialog centred on its owner's window.
    void StartProgress(int maximum, int position, const std::string& text);
    // Advances the bar by count (kept within 0 and the maximum) and renews the
    // estimate.
    void StepProgress(int count);

    QLabel* lblMessage = nullptr;
    QLabel* lblTimeLeftCaption = nullptr;
    QLabel* lblTimeLeft = nullptr;
    QProgressBar* ProgressBar = nullptr;

  private:
    void PaintNow();

    TClock clock_;
    std::chrono::steady_clock::time_point StartTime;
};

// The one dialog of the running batch, or none.
extern QPointer<TCallbackProgressForm> CallbackProgressForm;

// The dialog, made with owner as its owner when none exists.
TCallbackProgressForm& UseCallbackProgressForm(QWidget* owner);
// Frees the dialog, when there is one; the reference becomes empty.
void FreeCallbackProgressForm();

}  // namespace xqvCallbackProgressForm
