// One TCP connection with blocking calls that each wait with a time-out and
// wake early when the connection's stop event is signalled. The descriptor is
// non-blocking underneath (SOCK_CLOEXEC, MSG_NOSIGNAL) so that no call can hang
// past its time-out. A plain connection can be upgraded to TLS (client side) with
// the certificate and host name checked; a failed check is a failed connection.
//
// Threads: a Connection is used by one thread at a time. Other threads stop it
// only through its StopEvent, never by closing it under the user's feet.
// Ownership: the connection owns its descriptor and TLS state; the StopEvent is
// borrowed and must outlive the connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/NetError.h"
#include "platform/net/StopEvent.h"

typedef struct ssl_st SSL;

namespace platform::net {

using Millis = std::chrono::milliseconds;

// The environment variable naming a PEM file of extra trusted CA certificates,
// added to the system's store (tests use it for their own CA).
inline constexpr const char* kExtraCaFileVariable = "QUILLON_TLS_CA_FILE";

class Connection {
  public:
    // Resolves host (name or address) and connects within timeout; tries every
    // address the resolver gives. Throws NetError (Failed with the reason, Timeout,
    // Stopped).
    static std::unique_ptr<Connection> Connect(const std::string& host, int port, Millis timeout,
                                               const StopEvent* stop);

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

    bool IsOpen() const { return fd_ >= 0; }
    // Closes the connection (a TLS close notice is attempted first); idempotent.
    void Close();
    int Fd() const { return fd_; }

  private:
    // Waits until fd_ has the events or throws Timeout/Stopped.
    void Wait(short events, Millis timeout);
    void CheckOpen() const;

    int fd_ = -1;
    const StopEvent* stop_ = nullptr;
    SSL* ssl_ = nullptr;
};

// Waits until fd has one of events, the stop event is signalled or the time-out
// passes. Throws NetError Timeout or Stopped; EINTR is retried with the time left.
void WaitForDescriptor(int fd, short events, Millis timeout, const StopEvent* stop);

}  // namespace platform::net
