#include "platform/messages/EventLoop.h"

#include <cassert>
#include <exception>
#include <utility>

namespace platform::messages {

struct EventLoop::Item {
    enum class State { Pending, Running, Done, Cancelled, Closed };

    explicit Item(Task t, bool w) : task(std::move(t)), waited(w) {}

    Task task;
    const bool waited;             // an invoke() waits for it and wants its exception
    State state = State::Pending;  // guarded by the loop's mutex_
    std::exception_ptr error;      // written by the loop before state becomes Done
};

EventLoop::EventLoop() : thread_(std::this_thread::get_id()) {}

EventLoop::~EventLoop() {
    shutdown();
    if (MainDispatcher() == this) SetMainDispatcher(nullptr);
}

bool EventLoop::isDispatcherThread() const { return std::this_thread::get_id() == thread_; }

void EventLoop::post(Task task) {
    if (!task) return;
    auto item = std::make_shared<Item>(std::move(task), false);
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(item));
    }
    cv_.notify_all();
}

TInvokeResult EventLoop::invoke(Task task, std::stop_token stop) {
    if (!task) return TInvokeResult::Done;
    if (isDispatcherThread()) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return TInvokeResult::Closed;
        }
        // Queuing it here would wait for ourselves; a synchronised call from
        // the main thread simply runs.
        task();
        return TInvokeResult::Done;
    }
    if (stop.stop_requested()) return TInvokeResult::Cancelled;

    auto item = std::make_shared<Item>(std::move(task), true);
    std::unique_lock lock(mutex_);
    if (closed_) return TInvokeResult::Closed;
    queue_.push_back(item);
    cv_.notify_all();

    auto settled = [&] {
        return item->state == Item::State::Done || item->state == Item::State::Closed;
    };
    if (!cv_.wait(lock, stop, settled)) {
        if (item->state == Item::State::Pending) {
            // Still queued: it never runs now, and the loop skips it.
            item->state = Item::State::Cancelled;
            return TInvokeResult::Cancelled;
        }
        // Already running on the loop: it holds state of ours, so wait it out.
        cv_.wait(lock, settled);
    }
    if (item->state == Item::State::Closed) return TInvokeResult::Closed;
    std::exception_ptr error = std::move(item->error);
    lock.unlock();
    if (error) std::rethrow_exception(error);
    return TInvokeResult::Done;
}

bool EventLoop::runOne(std::unique_lock<std::mutex>& lock) {
    while (!queue_.empty()) {
        std::shared_ptr<Item> item = std::move(queue_.front());
        queue_.pop_front();
        if (item->state != Item::State::Pending) continue;  // cancelled by its caller
        item->state = Item::State::Running;
        lock.unlock();
        std::exception_ptr error;
        try {
            item->task();
        } catch (...) {
            if (item->waited) error = std::current_exception();
            // A posted task has nobody to report to; its failure ends here.
        }
        // The closure may hold references into the caller; let it go before
        // the caller is released.
        item->task = nullptr;
        lock.lock();
        item->error = std::move(error);
        item->state = Item::State::Done;
        cv_.notify_all();
        return true;
    }
    return false;
}

void EventLoop::run() {
    assert(isDispatcherThread());
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return quit_ || closed_ || !queue_.empty(); });
        if (quit_) {
            quit_ = false;
            return;
        }
        if (closed_) return;
        runOne(lock);
    }
}

void EventLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
}

int EventLoop::processPendingTasks() {
    assert(isDispatcherThread());
    int count = 0;
    std::unique_lock lock(mutex_);
    while (runOne(lock)) ++count;
    return count;
}

bool EventLoop::waitAndProcess(std::chrono::milliseconds timeout) {
    assert(isDispatcherThread());
    {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); })) return false;
    }
    return processPendingTasks() > 0;
}

size_t EventLoop::pendingTasks() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void EventLoop::shutdown() {
    std::deque<std::shared_ptr<Item>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        for (auto& item : dropped) {
            if (item->state == Item::State::Pending) item->state = Item::State::Closed;
        }
    }
    cv_.notify_all();
    // The dropped closures are destroyed here, outside the lock.
}

}  // namespace platform::messages
