/*
 * Carries a session's work to the main thread through the borrowed dispatcher. Synchronize waits
 * for a task and reports whether it ran before the link's stop was requested, and Call turns that
 * failure, or a missing port, into an exception. Progress records and window messages capture the
 * weak window pointer by value, so a message that runs after the window is gone does nothing.
 * Exceptions thrown by the window's progress handler are logged on the main thread rather than
 * passed into the dispatcher.
 */
#include "core/xqvListener/MainThread.h"

#include <stdexcept>

#include "platform/log/ProgramLog.h"

namespace xqvListener {

using platform::messages::TInvokeResult;
using platform::messages::TMessage;

bool TMainThreadLink::Synchronize(const platform::messages::Task& task) {
    if (!dispatcher_) return false;
    // The link's own stop token goes with each call, so Stop() cancels a call that is still
    // waiting; only Done means the task ran.
    return dispatcher_->invoke(task, stop_.get_token()) == TInvokeResult::Done;
}

void TMainThreadLink::Call(const platform::messages::Task& task) {
    // The port is checked first, so Call throws even when the dispatcher would have run the task.
    if (!port_) throw std::runtime_error("No options store");
    if (!Synchronize(task)) throw std::runtime_error("The main thread did not take the call");
}

ISessionPort& TMainThreadLink::AnyThreadPort() const {
    if (!port_) throw std::runtime_error("No options store");
    return *port_;
}

bool TMainThreadLink::SendProgress(const TProgressRecord& record) {
    return Synchronize([window = window_, record] {
        if (auto w = window.lock()) {
            try {
                w->ReceiveProgress(record);
            } catch (...) {
                platform::log::LogCurrentException("xqvListener", "TMainThreadLink::SendProgress");
            }
        }
    });
}

bool TMainThreadLink::PostProgress(const TProgressRecord& record) {
    if (!dispatcher_ || Stopping()) return false;
    // A session served on the main thread itself (the tests' transcripts) runs
    // its calls at once: its records must not wait behind them.
    if (dispatcher_->isDispatcherThread()) {
        // On the dispatcher thread a posted record would only run after the session's current work
        // returns, so it is handed over directly.
        DeliverProgressNow(record);
        return true;
    }
    dispatcher_->post([window = window_, record, stop = stop_.get_token()] {
        // The token was captured when the record was posted, so Stop() drops every record still in
        // the queue.
        if (stop.stop_requested()) return;
        if (auto w = window.lock()) {
            try {
                w->ReceiveProgress(record);
            } catch (...) {
                platform::log::LogCurrentException("xqvListener", "TMainThreadLink::PostProgress");
            }
        }
    });
    return true;
}

void TMainThreadLink::PostMailStats(int32_t good, int32_t spam) {
    PostToWindow(TMessage{platform::messages::WM_MAIL_STATS, good, spam, 0});
}

void TMainThreadLink::FlushMailCounts() {
    // Counts of zero post nothing; both are reset so the next flush carries only what was counted
    // after this one.
    if (good_ != 0 || spam_ != 0) PostMailStats(good_, spam_);
    good_ = spam_ = 0;
}

void TMainThreadLink::PostToWindow(const TMessage& message) {
    if (!dispatcher_) return;
    dispatcher_->post([window = window_, message] {
        if (auto w = window.lock()) {
            // ProgramMessage takes a non-const reference, and the captured message is const inside
            // this lambda.
            TMessage copy = message;
            w->ProgramMessage(copy);
        }
    });
}

void TMainThreadLink::DeliverProgressNow(const TProgressRecord& record) const {
    if (auto window = window_.lock()) {
        try {
            window->ReceiveProgress(record);
        } catch (...) {
            platform::log::LogCurrentException("xqvListener",
                                               "TMainThreadLink::DeliverProgressNow");
        }
    }
}

}  // namespace xqvListener
