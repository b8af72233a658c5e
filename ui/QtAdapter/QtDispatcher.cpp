/*
 * Runs tasks on the thread that constructed the dispatcher by queueing lambdas to this object with
 * Qt::QueuedConnection. post is fire-and-forget; invoke waits on a per-call record whose state
 * moves from Queued to Running to Done, or leaves Queued as Cancelled through the caller's stop
 * token or as Closed through Shutdown. calls_ lists the unfinished invokes so that Shutdown can
 * release their waiters; mutex_ guards that list and closed_, while each call's own mutex guards
 * its state.
 */
#include "ui/QtAdapter/QtDispatcher.h"

#include <QMetaObject>
#include <algorithm>
#include <condition_variable>
#include <exception>

#include "platform/log/ProgramLog.h"

namespace QtAdapter {

using platform::messages::Task;
using platform::messages::TInvokeResult;

// Held by shared_ptr in both the waiting thread and the queued lambda, so it lives until the later
// of the two is done; error carries the task's exception back to the waiter.
struct TQtDispatcher::Call {
    enum class State { Queued, Running, Done, Cancelled, Closed };
    Task task;
    std::mutex mutex;
    std::condition_variable_any cv;
    State state = State::Queued;  // guarded by mutex
    std::exception_ptr error;
};

TQtDispatcher::TQtDispatcher(QObject* parent)
    : QObject(parent), thread_(std::this_thread::get_id()) {}

TQtDispatcher::~TQtDispatcher() { Shutdown(); }

bool TQtDispatcher::isDispatcherThread() const { return std::this_thread::get_id() == thread_; }

void TQtDispatcher::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        // Once closed, a post is dropped without a trace; the lock is released before queueing.
        if (closed_) return;
    }
    QMetaObject::invokeMethod(
        this,
        [task = std::move(task)] {
            try {
                task();
            } catch (...) {
                platform::log::LogCurrentException("QtAdapter", "TQtDispatcher::post");
                // A posted message has no one to report to.
            }
        },
        Qt::QueuedConnection);
}

TInvokeResult TQtDispatcher::invoke(Task task, std::stop_token stop) {
    // On the dispatcher thread the task runs inline, because waiting for a queued event would
    // block the very loop that has to run it; its exceptions propagate directly and the stop token
    // is not looked at.
    if (isDispatcherThread()) {
        task();
        return TInvokeResult::Done;
    }
    auto call = std::make_shared<Call>();
    call->task = std::move(task);
    {
        std::lock_guard lock(mutex_);
        if (closed_) return TInvokeResult::Closed;
        calls_.push_back(call);
    }
    QMetaObject::invokeMethod(
        this,
        [this, call] {
            {
                std::lock_guard lock(call->mutex);
                // This check under the call's lock makes running exclusive with cancelling and
                // closing: whichever side moves the call out of Queued first wins.
                if (call->state != Call::State::Queued) return;  // cancelled or closed
                call->state = Call::State::Running;
            }
            try {
                call->task();
            } catch (...) {
                call->error = std::current_exception();
            }
            {
                std::lock_guard lock(call->mutex);
                call->state = Call::State::Done;
            }
            call->cv.notify_all();
            std::lock_guard lock(mutex_);
            calls_.erase(std::remove(calls_.begin(), calls_.end(), call), calls_.end());
        },
        Qt::QueuedConnection);

    std::unique_lock lock(call->mutex);
    auto finished = [&] {
        return call->state == Call::State::Done || call->state == Call::State::Closed;
    };
    // Returns when the call is Done or Closed, or earlier when a stop is requested.
    call->cv.wait(lock, stop, finished);
    if (!finished()) {
        // Only a call still Queued can be cancelled; marking it Cancelled makes the queued lambda
        // return without running the task.
        if (call->state == Call::State::Queued) {
            call->state = Call::State::Cancelled;
            lock.unlock();
            std::lock_guard guard(mutex_);
            calls_.erase(std::remove(calls_.begin(), calls_.end(), call), calls_.end());
            return TInvokeResult::Cancelled;
        }
        // Already running: a stop does not interrupt it.
        call->cv.wait(lock, finished);
    }
    // An exception of the task is rethrown on the invoking thread.
    if (call->state == Call::State::Closed) return TInvokeResult::Closed;
    if (call->error) std::rethrow_exception(call->error);
    return TInvokeResult::Done;
}

// After this, post and invoke refuse new work; only calls still Queued are marked Closed, and a
// running one finishes and reports Done by itself.
void TQtDispatcher::Shutdown() {
    std::vector<std::shared_ptr<Call>> calls;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        calls.swap(calls_);
    }
    for (auto& call : calls) {
        {
            std::lock_guard lock(call->mutex);
            if (call->state != Call::State::Queued) continue;
            call->state = Call::State::Closed;
        }
        call->cv.notify_all();
    }
}

}  // namespace QtAdapter
