#include "shared/InetDownloads/DownloadThread.h"

#include <atomic>

namespace InetDownloads {

struct TDownloadThread::TShared {
    TShared(platform::messages::IDispatcher& on, TOnProgress progress, TOnDone done)
        : dispatcher(on), onProgress(std::move(progress)), onDone(std::move(done)) {}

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
    : shared_(std::make_shared<TShared>(dispatcher, std::move(onProgress), std::move(onDone))) {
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
        std::string why;
        const std::string result = DownloadURL(
            address, fileName, static_cast<bool>(shared->onProgress), progress, limits, &why);
        shared->dispatcher.post([shared, result, why] {
            if (shared->alive && shared->onDone) shared->onDone(result, why);
        });
    });
}

TDownloadThread::~TDownloadThread() {
    shared_->alive = false;
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace InetDownloads
