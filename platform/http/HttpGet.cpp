/*
 * Runs one blocking libcurl download per Get call. Get builds an easy handle and a header list,
 * points the write and progress callbacks at a TTransfer on its own stack, and after
 * curl_easy_perform chooses the status from the flags those callbacks set. OnBody checks the reply
 * status, then the byte limit, then the caller's sink. OnProgress asks keepGoing. A callback's
 * exception is kept in the TTransfer and thrown again after perform returns. FailureOf and
 * Describe turn a curl code into a failure kind and a sentence, and curl's global setup runs once
 * per process with its result cached.
 */
#include "platform/http/HttpGet.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/net/Connection.h"

namespace platform::http {

namespace {

// Used for CURLOPT_MAXREDIRS and quoted in the TooManyRedirects sentence, so the limit and its
// message stay in step.
constexpr long kMaxRedirects = 10;

// call_once runs curl_global_init a single time even when first callers race; a failure is
// remembered and every later call returns false without trying again.
bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// These deleters let unique_ptr own the handle and the header list, so every early return and a
// rethrown exception in Get free them.
struct TEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct TListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Shared by Get and both callbacks through WRITEDATA and XFERINFODATA, and alive on Get's stack
// for the whole perform. The flags record why a callback returned its stop value, since curl
// itself then reports only a write error or an abort.
struct TTransfer {
    CURL* handle = nullptr;
    const TBodySink* sink = nullptr;
    const TKeepGoing* keepGoing = nullptr;
    // 0 means no limit, as in TGetOptions; received adds up the bytes of every OnBody call.
    int64_t maxBytes = 0;
    int64_t received = 0;
    bool badStatus = false;
    bool aborted = false;
    bool tooLarge = false;
    std::exception_ptr error;
};

bool Success(long code) { return code >= 200 && code <= 299; }

// Returning anything but the byte count, 0 here, makes curl stop the transfer; Get then reads the
// reason from the flags.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t bytes = size * count;
    // Only the final reply's body arrives here (curl drops the bodies of the
    // redirects it follows), so its status is known by now.
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (!Success(code)) {
        t->badStatus = true;
        return 0;
    }
    t->received += static_cast<int64_t>(bytes);
    // The check comes before the sink, so the sink never sees more than maxBytes: with maxBytes
    // 1000, pieces of 600 and 500 give received 1100 on the second call, which stops before the
    // sink gets those 500 bytes.
    if (t->maxBytes > 0 && t->received > t->maxBytes) {
        // A reply without a length, or one that sends past it.
        t->tooLarge = true;
        return 0;
    }
    try {
        // *t->sink tests whether the std::function is set; with no sink the body is accepted and
        // dropped.
        if (*t->sink && !(*t->sink)(std::string_view(data, bytes))) {
            t->aborted = true;
            return 0;
        }
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
    return bytes;
}

// curl calls this now and then because Get turns NOPROGRESS off; a nonzero return aborts the
// transfer. The byte counts are not used.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(user);
    try {
        if (*t->keepGoing && !(*t->keepGoing)()) {
            t->aborted = true;
            return 1;
        }
    } catch (...) {
        t->error = std::current_exception();
        return 1;
    }
    return 0;
}

// Adds the tests' extra CA file to the store curl has already loaded.
CURLcode OnSslContext(CURL*, void* sslContext, void*) {
    // Read each time a TLS context is set up; an unset or empty variable leaves curl's store as it
    // is.
    const char* extra = std::getenv(platform::net::kExtraCaFileVariable);
    if (!extra || !*extra) return CURLE_OK;
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    // A file that cannot be loaded ends the transfer instead of going on without the extra CA.
    return SSL_CTX_load_verify_locations(ctx, extra, nullptr) == 1 ? CURLE_OK
                                                                   : CURLE_SSL_CACERT_BADFILE;
}

// What a failed transfer's code says, in words a log or a message can show.
TGetFailure FailureOf(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return TGetFailure::Unreachable;
        case CURLE_OPERATION_TIMEDOUT:
            return TGetFailure::TimedOut;
        case CURLE_TOO_MANY_REDIRECTS:
            return TGetFailure::TooManyRedirects;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:  // a reply without an HTTP status line
        case CURLE_BAD_CONTENT_ENCODING:
            return TGetFailure::BadReply;
        case CURLE_FILESIZE_EXCEEDED:
            return TGetFailure::TooLarge;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            return TGetFailure::CutShort;
        case CURLE_OUT_OF_MEMORY:
            // What curl says of a status line or header past its header
            // limit; on a machine with memory left, nothing else gives it.
            return TGetFailure::BadReply;
        // Any code not listed, certificate errors among them, is Other, whose message is curl's
        // own text alone.
        default:
            return TGetFailure::Other;
    }
}

// A fixed phrase per kind, with detail added after ": ", except BadReply and TooLarge, which drop
// detail, and Other and None, which are detail alone. TimedOut with a 5000 ms deadline and detail
// "x" gives "the server took too long (the whole download may take 5000 ms): x".
std::string Describe(TGetFailure failure, const TGetOptions& options, const std::string& detail) {
    std::string text;
    switch (failure) {
        case TGetFailure::Unreachable:
            text = "the server cannot be reached";
            break;
        case TGetFailure::TimedOut:
            text = "the server took too long";
            if (options.Deadline.count() > 0)
                text += " (the whole download may take " +
                        std::to_string(options.Deadline.count()) + " ms)";
            break;
        case TGetFailure::TooManyRedirects:
            text = "the server redirected more than " + std::to_string(kMaxRedirects) +
                   " times (a redirect loop)";
            break;
        case TGetFailure::BadReply:
            // curl's own word for an over-long line ("Out of memory") would mislead.
            return "the server's reply is no valid HTTP reply (a malformed or over-long status "
                   "line or header)";
        case TGetFailure::TooLarge:
            return "the reply is larger than " + std::to_string(options.MaxBytes) + " bytes";
        case TGetFailure::CutShort:
            text = "the reply was cut short";
            break;
        case TGetFailure::Other:
        case TGetFailure::None:
            return detail;
    }
    if (!detail.empty()) text += ": " + detail;
    return text;
}

}  // namespace

bool Available() { return GlobalInit(); }

TGetResult Get(const std::string& url, const TGetOptions& options, const TBodySink& sink,
               const TKeepGoing& keepGoing) {
    TGetResult result;
    if (!GlobalInit()) {
        result.Status = TGetStatus::InitFailed;
        result.Error = "the transfer library could not be initialised";
        return result;
    }
    std::unique_ptr<CURL, TEasyDeleter> easy(curl_easy_init());
    if (!easy) {
        result.Status = TGetStatus::InitFailed;
        result.Error = "no transfer handle";
        return result;
    }
    CURL* h = easy.get();
    TTransfer transfer;
    transfer.handle = h;
    transfer.sink = &sink;
    transfer.keepGoing = &keepGoing;
    transfer.maxBytes = options.MaxBytes;

    std::unique_ptr<curl_slist, TListDeleter> headers;
    // curl_slist_append returns the head of the list; when it fails, the list built so far is
    // still owned by headers and freed on return.
    for (const auto& line : options.Headers) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) {
            result.Status = TGetStatus::InitFailed;
            result.Error = "out of memory";
            return result;
        }
        (void)headers.release();  // next heads the same list
        headers.reset(next);
    }

    // curl writes its detailed message here; the zero fill lets Get tell after perform whether it
    // wrote one.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Both the first request and every redirect are limited to http and https, so a Location with
    // another scheme ends as Failed.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps curl from using signals for its time-outs, which matters because Get may run on any
    // thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A reply of 400 or more then ends with CURLE_HTTP_RETURNED_ERROR; OnBody refuses the body of
    // any other final status outside 2xx.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    if (!options.UserAgent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, options.UserAgent.c_str());
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.ConnectTimeout.count()));
    // A transfer below LowSpeedBytes per second for LowSpeedTime seconds ends with a time-out
    // code, which FailureOf turns into TimedOut.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.LowSpeedBytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.LowSpeedTime.count()));
    if (options.Deadline.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.Deadline.count()));
    // curl refuses a reply whose announced length is above the limit (FILESIZE_EXCEEDED); OnBody
    // covers replies that announce none or send past it.
    if (options.MaxBytes > 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.MaxBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // curl leaves the progress callback off by default; without this OnProgress never runs and
    // keepGoing is never asked.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(h);
    // Read whatever rc is, so HttpCode holds the last status even when curl stopped with an error.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.HttpCode);
    // A callback's exception comes before every status; the unique_ptrs still free the handle and
    // the list while it unwinds.
    if (transfer.error) std::rethrow_exception(transfer.error);

    // The callback flags come before rc because they explain the stop code in rc. A 404 under
    // FAILONERROR gives rc HTTP_RETURNED_ERROR and reaches the HttpStatus branch.
    if (transfer.tooLarge) {
        result.Status = TGetStatus::Failed;
        result.Failure = TGetFailure::TooLarge;
        result.Error = Describe(result.Failure, options, {});
    } else if (transfer.aborted) {
        result.Status = TGetStatus::Aborted;
        result.Error = "stopped by the caller";
    } else if (transfer.badStatus || rc == CURLE_HTTP_RETURNED_ERROR ||
               (rc == CURLE_OK && !Success(result.HttpCode))) {
        result.Status = TGetStatus::HttpStatus;
        result.Error = "HTTP status " + std::to_string(result.HttpCode);
    } else if (rc == CURLE_OK) {
        result.Status = TGetStatus::Done;
    } else {
        result.Status = TGetStatus::Failed;
        // curl's detailed text is preferred; without it the generic text for the code is used.
        const std::string detail = errorText[0] ? errorText : curl_easy_strerror(rc);
        result.Failure = FailureOf(rc);
        result.Error = Describe(result.Failure, options, detail);
    }
    return result;
}

std::string EscapeQueryValue(std::string_view value) {
    // An empty value returns here, so curl is never asked to escape zero bytes.
    if (value.empty()) return {};
    // The handle argument has been unused since curl 7.82.
    char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    if (!escaped) throw std::bad_alloc();
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

}  // namespace platform::http
