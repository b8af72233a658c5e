// The main-thread dispatcher: the one way for any other thread to get work done
// on the main thread, which owns the windows, the options store, the accounts
// and the stores.
//
// post() queues a task and returns at once (a posted window message). invoke()
// queues a task and waits until the main thread has run it (a synchronised
// call, or a sent message). A waiting invoke() can be cancelled through its
// stop token: a session thread blocked in invoke() while the main thread is
// itself waiting for that session to stop is released by the stop request, and
// its task is then dropped without ever running. This is what keeps a stopping
// listener from deadlocking against the main thread.
//
// Tasks run one at a time on the dispatcher's thread, in the order they were
// queued. An implementation is safe to call from any thread. The Qt program
// installs one on the Qt event loop; EventLoop.h is the plain one for headless
// tools and tests.
#pragma once

#include <functional>
#include <stop_token>

namespace platform::messages {

using Task = std::function<void()>;

// What became of an invoke().
enum class TInvokeResult {
    Done,       // the task ran on the dispatcher's thread (and returned or threw)
    Cancelled,  // the stop token was set before the task started; it never runs
    Closed,     // the dispatcher is shut down; the task never runs
};

class IDispatcher {
  public:
    IDispatcher() = default;
    virtual ~IDispatcher() = default;
    IDispatcher(const IDispatcher&) = delete;
    IDispatcher& operator=(const IDispatcher&) = delete;

    // Queues the task and returns. An exception escaping the task is caught and
    // dropped on the dispatcher's thread. After shutdown the task is dropped.
    virtual void post(Task task) = 0;

    // Runs the task on the dispatcher's thread and waits for it. Called on the
    // dispatcher's own thread it runs the task directly. An exception thrown by
    // the task is thrown again here, on the caller's thread. A stop request that
    // arrives while the task is already running does not interrupt it: invoke()
    // then waits for it to finish and reports Done.
    virtual TInvokeResult invoke(Task task, std::stop_token stop = {}) = 0;

    // True on the thread that runs the tasks.
    virtual bool isDispatcherThread() const = 0;
};

// The program's main-thread dispatcher, installed once at start-up by the
// program (the Qt loop) or by a tool or test (an EventLoop). Borrowed: the
// installer keeps it alive until it installs nullptr again. Null when none.
IDispatcher* MainDispatcher();
void SetMainDispatcher(IDispatcher* dispatcher);

}  // namespace platform::messages
