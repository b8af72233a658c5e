// One TCP connection with blocking calls that each wait with a time-out and
// wake early when the connection's stop event is signalled. The descriptor is
// non-blocking underneath (SOCK_CLOEXEC, MSG_NOSIGNAL) so that no call can hang
// past its time-out. A plain connection can be upgraded to TLS (client side) with
// the certificate and host name checked; a failed check is a failed connection.
//
// A relay's connection to its server can watch the relay's client while it
// waits (WatchPeer): when the client hangs up, the wait fails at once instead
// of holding the relay for the rest of its time-out. A deadline (SetDeadline)
// bounds every wait until it is lifted, so that a peer trickling a byte now and
// then cannot stretch one reply without end.
//
// Threads: a Connection is used by one thread at a time. Other threads stop it
// only through its StopEvent, never by closing it under the user's feet.
// Ownership: the connection owns its descriptor and TLS state; the StopEvent is
// borrowed and must outlive the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/NetError.h"
#include "platform/net/StopEvent.h"

typedef struct ssl_st SSL;

namespace platform::net {

using Millis = std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Another descriptor watched while a connection waits: the relay's client
// while the relay waits for its server.
struct PeerWatch {
    int fd = -1;
    // Bytes already taken from fd but not yet used (a reader's buffer).
    std::function<std::size_t()> buffered;
};

// The environment variable naming a PEM file of extra trusted CA certificates,
// added to the system's store (tests use it for their own CA).
inline constexpr const char* kExtraCaFileVariable = "QUILLON_TLS_CA_FILE";

class Connection {
  public:
    // Resolves host (name or address) and connects within timeout; tries every
    // address the resolver gives. Throws NetError (Failed with the reason, Timeout,
    // Stopped).
    // While connecting, watch (when given) is watched as WatchPeer says.
    static std::unique_ptr<Connection> Connect(const std::string& host, int port, Millis timeout,
                                               const StopEvent* stop, PeerWatch watch = {});

    // Adopts an accepted descriptor.
    Connection(int fd, const StopEvent* stop);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs the TLS client handshake over this connection. host is checked against
    // the server's certificate (as an IP address when it is one) and sent as SNI.
    // Throws NetError (Tls, Timeout, Stopped, Closed).
    void StartTls(const std::string& host, Millis timeout);
    bool IsTls() const { return ssl_ != nullptr; }

    // Reads at least one byte into buf; waits at most timeout for data.
    // Throws NetError: Closed at the end of the stream, Timeout, Stopped, Failed, Tls.
    size_t ReadSome(char* buf, size_t size, Millis timeout);
    // Writes all of data; each wait for room lasts at most timeout.
    void WriteAll(std::string_view data, Millis timeout);

    // From now on every wait also watches the peer: once it has hung up (see
    // HasHungUp) the wait fails with Closed. An empty watch ends the watching.
    void WatchPeer(PeerWatch watch) { watch_ = std::move(watch); }
    // Every wait ends by deadline at the latest, failing with Timeout; none lifts it.
    void SetDeadline(std::optional<TimePoint> deadline) { deadline_ = deadline; }
    std::optional<TimePoint> Deadline() const { return deadline_; }

    // True when the peer has gone: the connection was reset or closed, or the
    // peer ended its stream and nothing it sent is left unread (buffered: bytes
    // already read from the descriptor but not yet used). A peer that ended its
    // stream after commands still waiting to be read has not gone: it expects
    // their replies. Never waits.
    bool HasHungUp(std::size_t buffered) const;
    // Bytes received and not yet read. Never waits.
    std::size_t Unread() const;

    bool IsOpen() const { return fd_ >= 0; }
    // Closes the connection (a TLS close notice is attempted first); idempotent.
    void Close();
    int Fd() const { return fd_; }

  private:
    // Waits until fd_ has the events or throws Timeout/Stopped.
    void Wait(short events, Millis timeout);
    void CheckOpen() const;
    // Throws Timeout once the deadline has passed.
    void CheckDeadline() const;

    int fd_ = -1;
    const StopEvent* stop_ = nullptr;
    SSL* ssl_ = nullptr;
    PeerWatch watch_;
    std::optional<TimePoint> deadline_;
};

// True when the connection on fd has gone (see Connection::HasHungUp).
bool DescriptorHasHungUp(int fd, std::size_t buffered);

// Waits until fd has one of events, the stop event is signalled or the time-out
// passes; with a watch, also until the watched peer has hung up. Throws
// NetError Timeout, Stopped or (the peer gone) Closed; EINTR is retried with
// the time left.
void WaitForDescriptor(int fd, short events, Millis timeout, const StopEvent* stop,
                       const PeerWatch* watch = nullptr);

}  // namespace platform::net
