// The system's one HTTP client: a test whether the machine has a way to the
// Internet, and DownloadURL, which fetches an address either into a text (the
// dispatch service's status line) or into a file (update and learning-database
// archives). The reply is handed on in blocks of at most kBlockSize bytes; after
// each block the progress callback runs and a cancel request is honoured.
//
// Threads: DownloadURL blocks its caller until the transfer ends and calls the
// progress callback on that thread. A caller that owns windows must not call
// it on the main thread (nor pump the event loop from the callback): it runs
// the download on a worker (TDownloadThread) and gets progress through the
// dispatcher. DownloadCancelFlag and DownloadByteCount are atomic and shared by
// every download of the process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace InetDownloads {

// When set, a download that has not opened its address yet ends with
// kCancelRequest, and a running one stops after its current block (and fails
// too). DownloadURL never clears it: whoever sets it owns it.
extern std::atomic<bool> DownloadCancelFlag;
// Bytes received by the running download: 0 when its transfer starts, raised
// after each block. Progress callbacks read it.
extern std::atomic<int64_t> DownloadByteCount;

inline constexpr std::string_view kAgentName = "Harrowby";
inline constexpr size_t kBlockSize = 1025;

// Results of DownloadURL.
inline constexpr std::string_view kDownloadDone = "0";  // into a file: it is complete
inline constexpr std::string_view kCancelRequest = "Download Cancel Request";
// Into a file: no complete 2xx reply (not reachable, HTTP status outside
// 2xx, cut short, stalled); in text mode the result is empty instead.
inline constexpr std::string_view kUrlFailed = "URL failed";
// Into a file: the transfer library is not usable; empty in text mode.
inline constexpr std::string_view kInitFailed = "WinInet failed to initialize";
// The file cannot be written, or a callback raised an error (both modes).
inline constexpr std::string_view kException = "An exception occurred";

using TProgressCallback = std::function<void()>;

// The default bounds of a download into a file.
inline constexpr std::chrono::milliseconds kDefaultFileDeadline{15 * 60 * 1000};
inline constexpr int64_t kDefaultFileLimit = 256 * 1024 * 1024;

// Bounds of one download; the defaults suit the dispatch service, tests
// shorten them. Every bound that ends a download ends it as a failure with its
// reason (see DownloadURL's failure).
struct TDownloadLimits {
    std::chrono::milliseconds ConnectTimeout{30000};
    // A transfer below LowSpeedBytes per second for LowSpeedTime has stalled.
    long LowSpeedBytes = 100;
    std::chrono::seconds LowSpeedTime{60};
    // Longest run of a whole download, from the request to the last byte: a
    // server that trickles just above the low-speed limit is ended by it.
    std::chrono::milliseconds TextDeadline{60000};                 // text mode
    std::chrono::milliseconds FileDeadline{kDefaultFileDeadline};  // into a file
    // An end that several text downloads share (a check for updates fetches
    // the status line twice): a text download ends by it at the latest,
    // whatever TextDeadline leaves, and one that would start after it fails
    // at once. None when unset.
    std::optional<std::chrono::steady_clock::time_point> TextEnd;
    // Longest reply kept in text mode; a longer one is a failure.
    size_t TextLimit = 1024 * 1024;
    // Largest reply written into a file: a reply announcing more is not read,
    // one that sends more is ended there (callers set the maximum of what they
    // fetch: the rules archive, the learning database).
    int64_t FileLimit = kDefaultFileLimit;
    // A stop request acts like DownloadCancelFlag, for one download only.
    std::stop_token Stop;
};

// True when the machine has a default route over an interface that is up (or
// what the test installed by SetConnectionTest says).
bool IsInternetConnected();
// Replaces the connection test (tests); an empty function restores the real one.
void SetConnectionTest(std::function<bool()> test);

// Fetches address (http or https; redirects are followed within them) with the
// agent name kAgentName, the user's proxy settings and no cached reply.
//
// An empty fileName returns the reply as the result text: each block's bytes
// up to its first zero byte; empty on any failure. Otherwise the reply goes to
// a temporary file beside fileName that replaces it only once the whole reply
// has arrived: the result is kDownloadDone, and after any failure fileName is
// as it was and no partial file is left.
//
// With progress set, callback runs once before the address is opened, once
// when the transfer starts and once after each block. When the download does
// not succeed, failure (when given) receives the reason in a few English words
// ("the server redirected more than 10 times (a redirect loop)", "the reply is
// larger than 1048576 bytes", "the server took too long ..."); it is cleared
// first. Never throws.
std::string DownloadURL(const std::string& address, const std::string& fileName, bool progress,
                        const TProgressCallback& callback, const TDownloadLimits& limits = {},
                        std::string* failure = nullptr);

}  // namespace InetDownloads
