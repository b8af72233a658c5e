#include "shared/InetDownloads/InetDownloads.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "platform/files/AtomicFile.h"
#include "platform/http/HttpGet.h"
#include "platform/net/DefaultRoute.h"

namespace InetDownloads {

std::atomic<bool> DownloadCancelFlag{false};
std::atomic<int64_t> DownloadByteCount{0};

namespace {

std::mutex connectionTestMutex;
std::function<bool()> connectionTest;  // guarded by connectionTestMutex

// One download's state between the transfer's pieces and the blocks handed on.
class TDownload {
  public:
    TDownload(const std::string& fileName, bool progress, const TProgressCallback& callback,
              const TDownloadLimits& limits)
        : progress_(progress), callback_(callback), limits_(limits) {
        if (!fileName.empty()) file_.emplace(fileName);
    }

    bool ToFile() const { return file_.has_value(); }
    bool OpenFile() { return file_->Open(); }
    bool CommitFile() { return file_->Commit(); }
    bool Cancelled() const { return DownloadCancelFlag || limits_.Stop.stop_requested(); }

    void Notify() {
        if (progress_ && callback_) callback_();
    }

    // The transfer has started: the count starts again, and the empty first
    // block is handed on.
    void Opened() {
        if (opened_) return;
        opened_ = true;
        DownloadByteCount = 0;
        Notify();
    }

    // Takes a piece of the reply; false ends the transfer.
    bool Take(std::string_view piece) {
        Opened();
        received_ += piece.size();
        if (!ToFile() && received_ > limits_.TextLimit) {
            tooLarge_ = true;
            return false;
        }
        pending_.append(piece);
        size_t used = 0;
        bool going = true;
        while (going && pending_.size() - used >= kBlockSize) {
            going = Hand(std::string_view(pending_).substr(used, kBlockSize)) && !Cancelled();
            used += kBlockSize;
        }
        pending_.erase(0, used);
        return going;
    }

    // The reply is complete: what is left is the last, shorter block.
    bool Finish() {
        Opened();
        if (pending_.empty()) return true;
        const bool ok = Hand(pending_);
        pending_.clear();
        return ok;
    }

    bool WriteFailed() const { return writeFailed_; }
    bool TooLarge() const { return tooLarge_; }
    std::string& Text() { return text_; }

  private:
    bool Hand(std::string_view block) {
        if (ToFile()) {
            if (!file_->Write(block.data(), block.size())) {
                writeFailed_ = true;
                return false;
            }
        } else {
            text_.append(block.substr(0, block.find('\0')));
        }
        DownloadByteCount += static_cast<int64_t>(block.size());
        Notify();
        return true;
    }

    const bool progress_;
    const TProgressCallback& callback_;
    const TDownloadLimits& limits_;
    std::optional<platform::files::TAtomicFile> file_;
    std::string pending_;
    std::string text_;
    size_t received_ = 0;
    bool opened_ = false;
    bool writeFailed_ = false;
    bool tooLarge_ = false;
};

}  // namespace

bool IsInternetConnected() {
    std::function<bool()> test;
    {
        std::lock_guard lock(connectionTestMutex);
        test = connectionTest;
    }
    try {
        return test ? test() : platform::net::HasDefaultRoute();
    } catch (...) {
        return false;
    }
}

void SetConnectionTest(std::function<bool()> test) {
    std::lock_guard lock(connectionTestMutex);
    connectionTest = std::move(test);
}

std::string DownloadURL(const std::string& address, const std::string& fileName, bool progress,
                        const TProgressCallback& callback, const TDownloadLimits& limits,
                        std::string* failure) {
    std::string why;
    const auto told = [&](std::string result) {
        if (failure) *failure = result == kDownloadDone ? std::string() : std::move(why);
        return result;
    };
    try {
        TDownload download(fileName, progress, callback, limits);
        const bool toFile = download.ToFile();
        auto failed = [toFile](std::string_view text) {
            return toFile ? std::string(text) : std::string();
        };
        if (toFile && !download.OpenFile()) {
            why = "the file cannot be written";
            return told(std::string(kException));
        }
        if (!platform::http::Available()) {
            why = "the transfer library cannot be used";
            return told(failed(kInitFailed));
        }
        download.Notify();
        if (download.Cancelled()) {
            why = "cancelled";
            return told(std::string(kCancelRequest));
        }

        platform::http::TGetOptions options;
        options.UserAgent = std::string(kAgentName);
        options.ConnectTimeout = limits.ConnectTimeout;
        options.LowSpeedBytes = limits.LowSpeedBytes;
        options.LowSpeedTime = limits.LowSpeedTime;
        options.Deadline = toFile ? limits.FileDeadline : limits.TextDeadline;
        if (!toFile && limits.TextEnd) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *limits.TextEnd - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                why = "the time limit of the check ran out";
                return told(failed(kUrlFailed));
            }
            if (options.Deadline.count() <= 0 || left < options.Deadline) options.Deadline = left;
        }
        options.MaxBytes = toFile ? limits.FileLimit : static_cast<int64_t>(limits.TextLimit);
        // Neither a proxy nor a server may answer from a cache: the status line
        // and the archives change on the server.
        options.Headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
        const auto result = platform::http::Get(
            address, options, [&](std::string_view piece) { return download.Take(piece); },
            [&] { return !download.Cancelled(); });

        if (download.WriteFailed()) {
            why = "the file cannot be written";
            return told(std::string(kException));
        }
        if (result.Status != platform::http::TGetStatus::Done) {
            why = result.Error;
            if (download.Cancelled()) {
                why = "cancelled";
                return told(std::string(kCancelRequest));
            }
            if (download.TooLarge())
                why = "the reply is larger than " + std::to_string(limits.TextLimit) + " bytes";
            if (result.Status == platform::http::TGetStatus::InitFailed)
                return told(failed(kInitFailed));
            return told(failed(kUrlFailed));
        }
        if (!download.Finish()) {
            why = "the file cannot be written";
            return told(std::string(kException));
        }
        if (!toFile) return told(std::move(download.Text()));
        if (!download.CommitFile()) {
            why = "the file cannot be written";
            return told(std::string(kException));
        }
        return told(std::string(kDownloadDone));
    } catch (...) {
        why = "an error occurred";
        return told(std::string(kException));
    }
}

}  // namespace InetDownloads
