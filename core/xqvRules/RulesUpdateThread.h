// RunRulesUpdate on a thread of its own, for callers that own windows:
// progress (the byte count of the archive download, coalesced) and the result
// are posted to the dispatcher and run on its thread
// (platform/threads/WorkerThread.h).
//
// Threads: create and destroy it on the dispatcher's thread. Destroying it
// cancels the update (a swap already under way still finishes), waits for the
// thread and drops the tasks that have not run yet, so no callback runs
// afterwards. The dispatcher is borrowed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/xqvRules/RulesUpdate.h"
#include "platform/messages/Dispatcher.h"
#include "platform/threads/WorkerThread.h"

namespace xqvRules {

class TRulesUpdateThread {
  public:
    using TOnProgress = std::function<void(int64_t bytes)>;
    using TOnDone = std::function<void(const TRulesUpdateResult& result)>;

    TRulesUpdateThread(platform::messages::IDispatcher& dispatcher, std::string programFile,
                       TOnProgress onProgress, TOnDone onDone, TRulesUpdateSetup setup = {});
    ~TRulesUpdateThread();
    TRulesUpdateThread(const TRulesUpdateThread&) = delete;
    TRulesUpdateThread& operator=(const TRulesUpdateThread&) = delete;

  private:
    platform::threads::TWorkerThread<TRulesUpdateResult> worker_;
};

}  // namespace xqvRules
