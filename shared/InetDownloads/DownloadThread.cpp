#include "shared/InetDownloads/DownloadThread.h"

#include <atomic>

namespace InetDownloads {

struct TDownloadThread::TShared {
    platform::messages::IDispatcher& dispatcher;
    TOnProgress onProgress;
    TOnDone onDone;
    // Read and written on the dispatcher's thread only.
    bool alive = true;
    std::atomic<bool> progressQueued{false};
};

TDownloadThread::TDownloadThread(platform::messages::IDispatcher& dispatcher, std::string address,
                                 std::string fileName, TOnProgress onProgress, TOnDone onDone,
                                 TDownloadLimits limits)
    : shared_(new TShared{dispatcher, std::move(onProgress), std::move(onDone)}) {
    thread_ = std::jthread([shared = shared_, address = std::move(address),
                            fileName = std::move(fileName),
                            limits = std::move(limits)](std::stop_token stop) mutable {
        limits.Stop = stop;
        auto progress = [&shared] {
            if (!shared->onProgress || shared->progressQueued.exchange(true)) return;
            shared->dispatcher.post([shared] {
                shared->progressQueued = false;
                if (shared->alive) shared->onProgress(DownloadByteCount);
            });
        };
        const std::string result =
            DownloadURL(address, fileName, static_cast<bool>(shared->onProgress), progress, limits);
        shared->dispatcher.post([shared, result] {
            if (shared->alive && shared->onDone) shared->onDone(result);
        });
    });
}

TDownloadThread::~TDownloadThread() {
    shared_->alive = false;
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace InetDownloads
