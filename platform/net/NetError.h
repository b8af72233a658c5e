// Failures of the socket layer. Every blocking call of platform/net either
// completes or throws NetError; the kind tells the caller what happened, the
// message is a short English text fit for a log line.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::net {

enum class NetErrorKind {
    Timeout,      // the deadline passed with nothing to read or no room to write
    Stopped,      // the stop event was signalled while waiting
    Closed,       // the peer closed the connection (also: closed in the middle of a line)
    LineTooLong,  // a line exceeded the limit the reader was given
    Tls,          // handshake, certificate or host name check failed, or a TLS record error
    Failed,       // any other system failure (resolution, refused connection, reset ...)
};

class NetError : public std::runtime_error {
  public:
    NetError(NetErrorKind kind, const std::string& message, bool certificateRefused = false)
        : std::runtime_error(message), kind_(kind), certificateRefused_(certificateRefused) {}
    NetErrorKind Kind() const { return kind_; }
    // A TLS handshake failed because the peer's certificate did not pass the
    // checks (untrusted issuer, expired, another host's name).
    bool CertificateRefused() const { return certificateRefused_; }

  private:
    NetErrorKind kind_;
    bool certificateRefused_;
};

}  // namespace platform::net
