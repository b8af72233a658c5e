// A download for callers that own windows: DownloadURL runs on a thread of its
// own, so the main thread never waits for the network and never runs a nested
// event loop. Progress (the running byte count) and the result are posted to
// the dispatcher and run on its thread. A progress task is posted only when the
// previous one has run, so a fast transfer cannot flood the queue.
//
// Threads: create and destroy the object on the dispatcher's thread.
// Destroying it stops the transfer (as a cancel of this download only), waits
// for the thread and drops the tasks that have not run yet, so no callback
// runs after the destructor (platform/threads/WorkerThread.h). The dispatcher
// is borrowed and must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/messages/Dispatcher.h"
#include "platform/threads/WorkerThread.h"
#include "shared/InetDownloads/InetDownloads.h"

namespace InetDownloads {

class TDownloadThread {
  public:
    using TOnProgress = std::function<void(int64_t bytes)>;
    // why is empty on success, else the cause DownloadURL gave for the failure.
    using TOnDone = std::function<void(const std::string& result, const std::string& why)>;

    // Starts DownloadURL(address, fileName, ...) at once. onProgress may be
    // empty; onDone gets DownloadURL's result and its failure cause.
    TDownloadThread(platform::messages::IDispatcher& dispatcher, std::string address,
                    std::string fileName, TOnProgress onProgress, TOnDone onDone,
                    TDownloadLimits limits = {});
    ~TDownloadThread();
    TDownloadThread(const TDownloadThread&) = delete;
    TDownloadThread& operator=(const TDownloadThread&) = delete;

  private:
    struct TEnd {
        std::string Result;
        std::string Why;
    };
    platform::threads::TWorkerThread<TEnd> worker_;
};

}  // namespace InetDownloads
