// HTTP and HTTPS downloads through libcurl, the replacement for the Internet
// functions of the original platform. Proxies come from the environment the
// way the user configured them (http_proxy, https_proxy, no_proxy ...);
// certificates and host names of https servers are checked against the
// system's CA store (plus the PEM file named by QUILLON_TLS_CA_FILE, which
// tests use for their own CA); redirects are followed within http and https
// only; every wait is bounded by a connect time-out and a low-speed limit, and
// a transfer by an overall deadline and a size limit when the caller sets them.
//
// Threads: any thread may call Get; each call has its own transfer and blocks
// the caller until the transfer ends. The callbacks run on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

struct TGetOptions {
    std::string UserAgent;
    // Longest wait for the connection (name lookup and TLS handshake included).
    std::chrono::milliseconds ConnectTimeout{30000};
    // A transfer that stays below LowSpeedBytes per second for LowSpeedTime
    // ends as Failed: this is what ends a stalled server.
    long LowSpeedBytes = 100;
    std::chrono::seconds LowSpeedTime{60};
    // Longest run of the whole transfer, redirects included (0: none). A
    // server that sends just above the low-speed limit is ended by this.
    std::chrono::milliseconds Deadline{0};
    // Largest body taken (0: no limit): a reply that announces more is not
    // read, one that sends more is ended there; both end as Failed, TooLarge.
    int64_t MaxBytes = 0;
    // Extra request headers, "Name: value".
    std::vector<std::string> Headers;
};

// How a transfer ended.
enum class TGetStatus {
    Done,        // the final reply had a 2xx status and was received whole
    InitFailed,  // the transfer library could not be set up; nothing was sent
    Failed,      // no usable reply: not resolved or refused, a certificate or
                 // time-out failure, a forbidden redirect, or the reply cut short
    HttpStatus,  // the final reply's status was not 2xx; none of its body was passed on
    Aborted,     // the body sink or the keep-going test asked to stop
};

// Why a transfer ended as Failed.
enum class TGetFailure {
    None,
    Unreachable,       // not resolved, refused, or no route
    TimedOut,          // the connect time-out, the low-speed limit or the deadline
    TooManyRedirects,  // more redirects than the transfer follows (a loop)
    BadReply,          // not an HTTP reply, or a status line or header too long
    TooLarge,          // announced or sent more than MaxBytes
    CutShort,          // the connection closed before the announced end
    Other,             // a certificate, a forbidden redirect, a read error ...
};

struct TGetResult {
    TGetStatus Status = TGetStatus::Failed;
    TGetFailure Failure = TGetFailure::None;  // set with Status Failed
    long HttpCode = 0;                        // status of the last reply, 0 when none came
    std::string Error;                        // a short English reason, for logs
};

// True when the transfer library is set up (once per process) and usable.
bool Available();

// Gets the body of the final 2xx reply, piece by piece: false from the sink ends
// the transfer (Aborted). keepGoing is asked now and then, also while nothing
// arrives (about once a second then); false ends the transfer (Aborted). Both
// may be empty. An exception thrown by a callback ends the transfer and is
// thrown again here.
using TBodySink = std::function<bool(std::string_view piece)>;
using TKeepGoing = std::function<bool()>;
TGetResult Get(const std::string& url, const TGetOptions& options, const TBodySink& sink,
               const TKeepGoing& keepGoing);

// The value percent-encoded for a query: every byte but A-Z, a-z, 0-9 and
// "-._~" becomes %XX.
std::string EscapeQueryValue(std::string_view value);

}  // namespace platform::http
