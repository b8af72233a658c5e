// One job on a thread of its own, for callers that own windows: the main
// thread never waits for the job and never runs a nested event loop. The job's
// progress and its result are posted to a dispatcher and run on its thread. A
// progress task is posted only when the previous one has run, so a fast job
// cannot flood the queue; the task reads the newest state when it runs.
//
// Threads: create and destroy the worker on the dispatcher's thread. The
// destructor requests the job's stop, waits for the thread and drops the tasks
// that have not run yet, so no callback runs after it. The dispatcher is
// borrowed and must outlive the worker.
//
// An exception escaping the job ends it: onFailure gets it on the dispatcher's
// thread and onDone does not run; without onFailure it is dropped.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/messages/Dispatcher.h"

namespace platform::threads {

template <class TResult>
class TWorkerThread {
  public:
    // Called by the job, on its thread, whenever there is news.
    using TProgress = std::function<void()>;
    // Runs once on the worker thread. stop is requested by the destructor;
    // progress is empty when the worker has no onProgress.
    using TJob = std::function<TResult(std::stop_token stop, const TProgress& progress)>;
    using TOnProgress = std::function<void()>;
    using TOnDone = std::function<void(const TResult& result)>;
    using TOnFailure = std::function<void(std::exception_ptr failure)>;

    // Starts the job at once. Any callback may be empty.
    TWorkerThread(messages::IDispatcher& dispatcher, TJob job, TOnProgress onProgress,
                  TOnDone onDone, TOnFailure onFailure = {})
        : shared_(std::make_shared<TShared>(dispatcher, std::move(onProgress), std::move(onDone),
                                            std::move(onFailure))) {
        thread_ = std::jthread([shared = shared_, job = std::move(job)](std::stop_token stop) {
            TProgress progress;
            if (shared->onProgress) progress = [shared] { TShared::PostProgress(shared); };
            try {
                TResult result = job(stop, progress);
                shared->dispatcher.post([shared, result = std::move(result)] {
                    if (shared->alive && shared->onDone) shared->onDone(result);
                });
            } catch (...) {
                shared->dispatcher.post([shared, failure = std::current_exception()] {
                    if (shared->alive && shared->onFailure) shared->onFailure(failure);
                });
            }
        });
    }

    ~TWorkerThread() {
        shared_->alive = false;
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

  private:
    struct TShared {
        TShared(messages::IDispatcher& on, TOnProgress progress, TOnDone done, TOnFailure failure)
            : dispatcher(on),
              onProgress(std::move(progress)),
              onDone(std::move(done)),
              onFailure(std::move(failure)) {}

        // The task keeps the shared part alive until it has run or was dropped.
        static void PostProgress(const std::shared_ptr<TShared>& shared) {
            if (shared->progressQueued.exchange(true)) return;
            shared->dispatcher.post([shared] {
                shared->progressQueued = false;
                if (shared->alive) shared->onProgress();
            });
        }

        messages::IDispatcher& dispatcher;
        TOnProgress onProgress;
        TOnDone onDone;
        TOnFailure onFailure;
        // Read and written on the dispatcher's thread only.
        bool alive = true;
        std::atomic<bool> progressQueued{false};
    };

    std::shared_ptr<TShared> shared_;
    std::jthread thread_;
};

}  // namespace platform::threads
