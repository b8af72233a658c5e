/*
 * Runs RunRulesUpdate on a TWorkerThread. The worker's stop token becomes Limits.Stop, and the
 * worker's progress notice is chained after any Progress callback the setup already had, so both
 * run on each report.
 */
#include "core/xqvRules/RulesUpdateThread.h"

#include <utility>

namespace xqvRules {

namespace {

// The byte count as it stands when the progress task runs.
std::function<void()> ByteCountTo(TRulesUpdateThread::TOnProgress onProgress) {
    if (!onProgress) return {};
    // Reads DownloadByteCount when the posted task runs on the dispatcher's thread, not when the
    // download reported, so coalesced notices show the latest count.
    return [onProgress = std::move(onProgress)] { onProgress(InetDownloads::DownloadByteCount); };
}

}  // namespace

TRulesUpdateThread::TRulesUpdateThread(platform::messages::IDispatcher& dispatcher,
                                       std::string programFile, TOnProgress onProgress,
                                       TOnDone onDone, TRulesUpdateSetup setup)
    : worker_(
          dispatcher,
          [programFile = std::move(programFile), setup = std::move(setup)](
              std::stop_token stop, const std::function<void()>& progress) mutable {
              // The caller's own stop token in the setup is replaced, so only destroying this
              // object cancels the update.
              setup.Limits.Stop = std::move(stop);
              if (progress) {
                  setup.Progress = [progress, own = std::move(setup.Progress)] {
                      if (own) own();
                      progress();
                  };
              }
              return RunRulesUpdate(programFile, setup);
          },
          ByteCountTo(std::move(onProgress)), std::move(onDone)) {}

TRulesUpdateThread::~TRulesUpdateThread() = default;

}  // namespace xqvRules
