#include "FakePop3Server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

void FakePeer::Send(const std::string& raw) {
    size_t done = 0;
    while (done < raw.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; the loop
        // resends whatever a partial send left.
        ssize_t n = ::send(fd_, raw.data() + done, raw.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("fake server: send failed");
        done += static_cast<size_t>(n);
    }
}

std::string FakePeer::ReadLine() {
    for (;;) {
        auto lf = buf_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buf_.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            buf_.erase(0, lf + 1);
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            owner_.received_.push_back(line);
            return line;
        }
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // Zero means the proxy closed; a negative value includes the 10-second receive timeout set
        // in Serve.
        if (n <= 0) throw std::runtime_error("fake server: connection ended");
        buf_.append(chunk, static_cast<size_t>(n));
    }
}

// A read failure becomes a recorded test failure and the script carries on, instead of the
// exception ending it.
void FakePeer::Expect(const std::string& want) {
    try {
        EXPECT_EQ(want, ReadLine());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected \"" << want << "\": " << e.what();
    }
}

// Any data still arriving is discarded; an orderly close or a reset counts as closed, while
// another error such as the timeout does not.
bool FakePeer::WaitForClose() {
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

void FakePeer::Close() { ::shutdown(fd_, SHUT_RDWR); }

FakePop3Server::FakePop3Server(Script script) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from a{}, so the system picks one, and getsockname reads it back below.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 4) != 0) {
        throw std::runtime_error("fake server: cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

FakePop3Server::~FakePop3Server() {
    // stopping_ is set before the shutdowns, so accept and a peer's recv wake up and the thread
    // leaves its loop before join.
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    int fd = current_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
}

std::vector<std::string> FakePop3Server::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void FakePop3Server::Serve() {
    while (!stopping_) {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A script that waits for a line it never gets fails after 10 seconds instead of hanging
        // the test.
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        current_ = fd;
        ++connections_;
        // Covers the destructor having read current_ before it was set: after storing the socket,
        // stopping_ is checked again and the socket is shut down here.
        if (stopping_) ::shutdown(fd, SHUT_RDWR);
        FakePeer peer(fd, *this);
        try {
            script_(peer);
        } catch (const std::exception&) {
            // A script ends early when the proxy goes away; the test checks what it got.
        }
        current_ = -1;
        ::close(fd);
    }
}

}  // namespace testsupport
