#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log/ProgramLog.h"
#include "platform/text/SystemError.h"

namespace platform::net {

TcpServer::TcpServer(const Settings& settings, SessionHandler onSession,
                     ListenErrorHandler onListenError)
    : onSession_(std::move(onSession)), onListenError_(std::move(onListenError)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(settings.port));
    if (inet_pton(AF_INET, settings.address.c_str(), &addr.sin_addr) != 1) {
        throw NetError(NetErrorKind::Failed, "not an IPv4 address: " + settings.address);
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0)
        throw NetError(NetErrorKind::Failed,
                       std::string("socket: ") + text::SystemErrorText(errno));
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, settings.backlog) != 0) {
        int err = errno;
        ::close(listenFd_);
        listenFd_ = -1;
        throw NetError(NetErrorKind::Failed, "Could not bind socket. " +
                                                 text::SystemErrorText(err) + " (port " +
                                                 std::to_string(settings.port) + ")");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TcpServer::~TcpServer() { Stop(); }

void TcpServer::Stop() {
    std::call_once(stopped_, [this] {
        stop_.Signal();
        if (acceptThread_.joinable()) acceptThread_.join();
        // The accepting thread has ended, so sessionThread_ is no longer touched by it.
        if (sessionThread_.joinable()) sessionThread_.join();
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
    });
}

void TcpServer::AcceptLoop() {
    while (!stop_.IsSignalled()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (onListenError_)
                onListenError_(std::string("poll: ") + text::SystemErrorText(errno));
            return;
        }
        if (fds[1].revents) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            int err = errno;
            if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED ||
                err == EPROTO) {
                continue;
            }
            if (onListenError_)
                onListenError_(std::string("accept: ") + text::SystemErrorText(err));
            // Out of descriptors and the like: pause instead of spinning.
            pollfd wait{stop_.Fd(), POLLIN, 0};
            ::poll(&wait, 1, 100);
            continue;
        }
        if (sessionRunning_.load() && !sessionEnding_.load()) {
            ::close(fd);  // one client at a time; the second one gets no reply
            continue;
        }
        // The last session has ended, or is ending: its remaining steps are
        // short, and this client is the next one.
        if (sessionThread_.joinable()) sessionThread_.join();
        if (stop_.IsSignalled()) {
            ::close(fd);
            return;
        }
        auto client = std::make_unique<Connection>(fd, &stop_);
        sessionEnding_.store(false);
        sessionRunning_.store(true);
        try {
            sessionThread_ = std::thread([this, c = std::move(client)]() mutable {
                try {
                    onSession_(std::move(c));
                } catch (...) {
                    platform::log::LogCurrentException("platform/net", "TcpServer::AcceptLoop");
                }
                c.reset();
                sessionRunning_.store(false);
            });
        } catch (...) {
            sessionRunning_.store(false);  // no thread could be made; the client is dropped
        }
    }
}

}  // namespace platform::net
