// Driving modal dialogs from a test: while a TModalScript lives, each modal
// window that comes up is handed to the next step of the script, in order; a
// window that a step leaves open goes to the next step.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace uitest {

class TModalScript {
  public:
    using TStep = std::function<void(QWidget& modal)>;

    TModalScript() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    TModalScript& Then(TStep step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    // Steps not run yet (a dialog that never came up).
    size_t Left() const { return steps_.size(); }

    // A step for a window that should not have come up: a failure, and the
    // window is closed so that the test goes on.
    static TStep Unexpected() {
        return [](QWidget& modal) {
            ADD_FAILURE() << "unexpected window: " << modal.windowTitle().toStdString();
            modal.close();
        };
    }

  private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            last_ = nullptr;
            return;
        }
        if (modal == last_ || steps_.empty()) return;
        last_ = modal;
        TStep step = std::move(steps_.front());
        steps_.pop_front();
        step(*modal);
        // The same window asks the next step again once it is shown anew.
        if (modal->isVisible()) last_ = nullptr;
    }

    QTimer timer_;
    std::deque<TStep> steps_;
    QPointer<QWidget> last_;
};

}  // namespace uitest
