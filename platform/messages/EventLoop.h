// A plain event loop implementing the main-thread dispatcher, for headless
// tools and tests. Its thread is the one that created it: run(),
// processPendingTasks() and the destructor belong to that thread, post() and
// invoke() may be called from any thread.
//
// Destroying the loop (or shutdown()) drops every queued task and releases
// every waiting invoke() with Closed, so no caller waits for a loop that is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/messages/Dispatcher.h"

namespace platform::messages {

class EventLoop final : public IDispatcher {
  public:
    EventLoop();
    ~EventLoop() override;

    void post(Task task) override;
    TInvokeResult invoke(Task task, std::stop_token stop = {}) override;
    bool isDispatcherThread() const override;

    // Runs tasks as they come until quit() is called (from any thread or from a
    // task); a quit() that came before run() makes it return at once. Each call
    // to run() consumes one quit().
    void run();
    void quit();
    // Runs the tasks queued so far (and those they queue) without waiting;
    // returns how many ran.
    int processPendingTasks();
    // Waits up to timeout for a task and runs what is queued; false when none came.
    bool waitAndProcess(std::chrono::milliseconds timeout);
    // Tasks queued and not yet run (cancelled ones included until the loop
    // passes them). Any thread.
    size_t pendingTasks() const;
    // Drops queued tasks and refuses new ones; waiting invoke() calls return Closed.
    void shutdown();

  private:
    struct Item;
    bool runOne(std::unique_lock<std::mutex>& lock);

    const std::thread::id thread_;
    mutable std::mutex mutex_;        // guards queue_, quit_, closed_
    std::condition_variable_any cv_;  // the loop waits here for tasks or quit
    std::deque<std::shared_ptr<Item>> queue_;
    bool quit_ = false;
    bool closed_ = false;
};

}  // namespace platform::messages
