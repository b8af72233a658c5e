#include "platform/net/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/text/SystemError.h"

namespace platform::net {

namespace {

using Clock = std::chrono::steady_clock;

// The queued OpenSSL errors as one text, and the queue emptied.
std::string TlsErrorText() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? "TLS failure" : text;
}

bool IsIpAddress(const std::string& host) {
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// A peer that closed the socket without a TLS close notice.
bool IsUnexpectedEof(int sslError) {
    if (sslError == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return true;
    return sslError == SSL_ERROR_SSL &&
           ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

struct CtxDeleter {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// A fresh client context per handshake, so that the CA variable is read each time.
std::unique_ptr<SSL_CTX, CtxDeleter> MakeClientContext() {
    std::unique_ptr<SSL_CTX, CtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) throw NetError(NetErrorKind::Tls, TlsErrorText());
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
        throw NetError(NetErrorKind::Tls, "cannot load the system's CA store: " + TlsErrorText());
    }
    if (const char* extra = std::getenv(kExtraCaFileVariable); extra && *extra) {
        if (SSL_CTX_load_verify_locations(ctx.get(), extra, nullptr) != 1) {
            throw NetError(NetErrorKind::Tls,
                           std::string("cannot load CA file ") + extra + ": " + TlsErrorText());
        }
    }
    return ctx;
}

// A socket BIO whose writes use MSG_NOSIGNAL: OpenSSL's own socket BIO writes
// with write(), which raises SIGPIPE when the peer has gone.
int BioWrite(BIO* bio, const char* data, int size) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int size) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = ::recv(fd, data, static_cast<size_t>(size), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
    }
    return static_cast<int>(n);
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillon socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

}  // namespace

bool DescriptorHasHungUp(int fd, std::size_t buffered) {
    if (fd < 0) return true;
    pollfd p{fd, POLLRDHUP, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    if (!(p.revents & POLLRDHUP)) return false;
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0) return true;
    return unread == 0 && buffered == 0;
}

void WaitForDescriptor(int fd, short events, Millis timeout, const StopEvent* stop,
                       const PeerWatch* watch) {
    const auto deadline = Clock::now() + timeout;
    if (watch && watch->fd < 0) watch = nullptr;
    // An ended stream with commands left unread is no hang-up; after one look
    // only a reset or close of the peer ends the wait.
    short watchEvents = POLLRDHUP;
    for (;;) {
        if (stop && stop->IsSignalled()) throw NetError(NetErrorKind::Stopped, "Stopped");
        auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (left.count() < 0) left = Millis(0);
        pollfd fds[3] = {{fd, events, 0}};
        nfds_t count = 1;
        nfds_t stopAt = 0, watchAt = 0;
        if (stop) {
            stopAt = count;
            fds[count++] = {stop->Fd(), POLLIN, 0};
        }
        if (watch) {
            watchAt = count;
            fds[count++] = {watch->fd, watchEvents, 0};
        }
        int n = ::poll(fds, count, static_cast<int>(left.count()));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw NetError(NetErrorKind::Failed, "poll: " + text::SystemErrorText(errno));
        }
        if (stopAt && fds[stopAt].revents) throw NetError(NetErrorKind::Stopped, "Stopped");
        if (watchAt && fds[watchAt].revents) {
            const std::size_t buffered = watch->buffered ? watch->buffered() : 0;
            if (DescriptorHasHungUp(watch->fd, buffered)) {
                throw NetError(NetErrorKind::Closed, "The client has hung up");
            }
            watchEvents = 0;
        }
        // Errors and hang-ups count as ready: the following call reports them.
        if (fds[0].revents) return;
        if (n == 0 && Clock::now() >= deadline)
            throw NetError(NetErrorKind::Timeout, "Read timed out");
    }
}

// Callers move their watch in; each address tried takes a copy.
// NOLINTBEGIN(performance-unnecessary-value-param)
std::unique_ptr<Connection> Connection::Connect(const std::string& host, int port, Millis timeout,
                                                const StopEvent* stop, PeerWatch watch) {
    // NOLINTEND(performance-unnecessary-value-param)
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        throw NetError(NetErrorKind::Failed, "cannot resolve " + host + ": " + gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);
    std::string lastError = "no address for " + host;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          ai->ai_protocol);
        if (fd < 0) {
            lastError = "socket: " + text::SystemErrorText(errno);
            continue;
        }
        auto conn = std::make_unique<Connection>(fd, stop);
        conn->WatchPeer(watch);
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno != EINPROGRESS) {
            lastError = text::SystemErrorText(errno);
            continue;
        }
        if (rc != 0) {
            try {
                conn->Wait(POLLOUT, timeout);
            } catch (const NetError& e) {
                if (e.Kind() == NetErrorKind::Timeout) {
                    throw NetError(NetErrorKind::Timeout, "Connect timed out");
                }
                throw;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                lastError = text::SystemErrorText(err);
                continue;
            }
        }
        return conn;
    }
    throw NetError(NetErrorKind::Failed, lastError);
}

Connection::Connection(int fd, const StopEvent* stop) : fd_(fd), stop_(stop) {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() { Close(); }

void Connection::CheckOpen() const {
    if (fd_ < 0) throw NetError(NetErrorKind::Closed, "Not connected");
}

bool Connection::HasHungUp(std::size_t buffered) const {
    return DescriptorHasHungUp(fd_,
                               buffered + (ssl_ ? static_cast<std::size_t>(SSL_pending(ssl_)) : 0));
}

std::size_t Connection::Unread() const {
    if (fd_ < 0) return 0;
    int unread = 0;
    if (::ioctl(fd_, FIONREAD, &unread) != 0 || unread < 0) unread = 0;
    return static_cast<std::size_t>(unread) +
           (ssl_ ? static_cast<std::size_t>(SSL_pending(ssl_)) : 0);
}

void Connection::CheckDeadline() const {
    if (deadline_ && Clock::now() >= *deadline_) {
        throw NetError(NetErrorKind::Timeout, "Reply timed out");
    }
}

void Connection::Wait(short events, Millis timeout) {
    const PeerWatch* watch = watch_.fd >= 0 ? &watch_ : nullptr;
    if (deadline_) {
        CheckDeadline();
        const auto left = std::chrono::duration_cast<Millis>(*deadline_ - Clock::now()) + Millis(1);
        if (left < timeout) {
            try {
                WaitForDescriptor(fd_, events, left, stop_, watch);
            } catch (const NetError& e) {
                if (e.Kind() == NetErrorKind::Timeout) CheckDeadline();
                throw;
            }
            return;
        }
    }
    WaitForDescriptor(fd_, events, timeout, stop_, watch);
}

void Connection::StartTls(const std::string& host, Millis timeout) {
    CheckOpen();
    if (ssl_) return;
    auto ctx = MakeClientContext();
    SSL* ssl = SSL_new(ctx.get());  // holds its own reference to the context
    if (!ssl) throw NetError(NetErrorKind::Tls, TlsErrorText());
    ssl_ = ssl;
    if (IsIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    BIO* bio = BIO_new(SocketBioMethod());
    if (!bio) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        throw NetError(NetErrorKind::Tls, TlsErrorText());
    }
    // The BIO carries the descriptor itself, as OpenSSL's own socket BIO does.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_)));
    SSL_set_bio(ssl, bio, bio);  // the SSL owns the BIO from here
    for (;;) {
        ERR_clear_error();
        int rc = SSL_connect(ssl);
        if (rc == 1) break;
        int err = SSL_get_error(ssl, rc);
        if (err == SSL_ERROR_WANT_READ) {
            Wait(POLLIN, timeout);
        } else if (err == SSL_ERROR_WANT_WRITE) {
            Wait(POLLOUT, timeout);
        } else {
            std::string text = "TLS handshake failed";
            long verify = SSL_get_verify_result(ssl);
            const bool refused = verify != X509_V_OK;
            if (refused) {
                text += std::string(": ") + X509_verify_cert_error_string(verify);
                ERR_clear_error();
            } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                text += ": connection closed";
            } else {
                text += ": " + TlsErrorText();
            }
            SSL_free(ssl_);
            ssl_ = nullptr;
            throw NetError(NetErrorKind::Tls, text, refused);
        }
    }
}

size_t Connection::ReadSome(char* buf, size_t size, Millis timeout) {
    CheckOpen();
    CheckDeadline();
    for (;;) {
        if (stop_ && stop_->IsSignalled()) throw NetError(NetErrorKind::Stopped, "Stopped");
        if (ssl_) {
            ERR_clear_error();
            int n = SSL_read(ssl_, buf, static_cast<int>(size));
            if (n > 0) return static_cast<size_t>(n);
            int err = SSL_get_error(ssl_, n);
            if (err == SSL_ERROR_WANT_READ) {
                Wait(POLLIN, timeout);
            } else if (err == SSL_ERROR_WANT_WRITE) {
                Wait(POLLOUT, timeout);
            } else if (err == SSL_ERROR_ZERO_RETURN || IsUnexpectedEof(err)) {
                throw NetError(NetErrorKind::Closed, "Connection closed gracefully");
            } else {
                throw NetError(NetErrorKind::Tls, TlsErrorText());
            }
            continue;
        }
        ssize_t n = ::recv(fd_, buf, size, 0);
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) throw NetError(NetErrorKind::Closed, "Connection closed gracefully");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Wait(POLLIN, timeout);
            continue;
        }
        if (errno == ECONNRESET) throw NetError(NetErrorKind::Closed, "Connection reset by peer");
        throw NetError(NetErrorKind::Failed, text::SystemErrorText(errno));
    }
}

void Connection::WriteAll(std::string_view data, Millis timeout) {
    CheckOpen();
    while (!data.empty()) {
        if (stop_ && stop_->IsSignalled()) throw NetError(NetErrorKind::Stopped, "Stopped");
        if (ssl_) {
            ERR_clear_error();
            size_t written = 0;
            int rc = SSL_write_ex(ssl_, data.data(), data.size(), &written);
            if (rc == 1) {
                data.remove_prefix(written);
                continue;
            }
            int err = SSL_get_error(ssl_, rc);
            if (err == SSL_ERROR_WANT_WRITE) {
                Wait(POLLOUT, timeout);
            } else if (err == SSL_ERROR_WANT_READ) {
                Wait(POLLIN, timeout);
            } else if (IsUnexpectedEof(err) || errno == EPIPE || errno == ECONNRESET) {
                ERR_clear_error();
                throw NetError(NetErrorKind::Closed, "Connection closed");
            } else {
                throw NetError(NetErrorKind::Tls, TlsErrorText());
            }
            continue;
        }
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            try {
                Wait(POLLOUT, timeout);
            } catch (const NetError& e) {
                if (e.Kind() == NetErrorKind::Timeout) {
                    throw NetError(NetErrorKind::Timeout, "Write timed out");
                }
                throw;
            }
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET) {
            throw NetError(NetErrorKind::Closed, "Connection closed");
        }
        throw NetError(NetErrorKind::Failed, text::SystemErrorText(errno));
    }
}

void Connection::Close() {
    if (ssl_) {
        // One non-blocking attempt at the close notice; the peer may already be gone.
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace platform::net
