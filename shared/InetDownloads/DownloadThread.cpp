#include "shared/InetDownloads/DownloadThread.h"

#include <utility>

namespace InetDownloads {

namespace {

// The byte count as it stands when the progress task runs.
std::function<void()> ByteCountTo(TDownloadThread::TOnProgress onProgress) {
    if (!onProgress) return {};
    return [onProgress = std::move(onProgress)] { onProgress(DownloadByteCount); };
}

}  // namespace

TDownloadThread::TDownloadThread(platform::messages::IDispatcher& dispatcher, std::string address,
                                 std::string fileName, TOnProgress onProgress, TOnDone onDone,
                                 TDownloadLimits limits)
    : worker_(
          dispatcher,
          [address = std::move(address), fileName = std::move(fileName),
           limits = std::move(limits)](std::stop_token stop,
                                       const std::function<void()>& progress) mutable {
              limits.Stop = std::move(stop);
              TEnd end;
              end.Result = DownloadURL(address, fileName, static_cast<bool>(progress), progress,
                                       limits, &end.Why);
              return end;
          },
          ByteCountTo(std::move(onProgress)),
          [onDone = std::move(onDone)](const TEnd& end) {
              if (onDone) onDone(end.Result, end.Why);
          }) {}

TDownloadThread::~TDownloadThread() = default;

}  // namespace InetDownloads
