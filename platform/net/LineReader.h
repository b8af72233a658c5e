// Line transfer over a Connection: reads one line at a time up to its LF (a CR
// before the LF is dropped; the line end is not part of the line) and writes
// lines followed by CR LF. Bytes are passed on exactly as they came otherwise.
//
// A line that ends with the connection (no LF) is not a line: the read fails
// with Closed and the partial bytes are dropped, so a caller never mistakes a
// cut reply for a whole one.
//
// Threads: one thread at a time, like the Connection it borrows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net/Connection.h"

namespace platform::net {

// The limit of command and status lines.
inline constexpr std::size_t kMaxCommandLine = 16384;
// No limit (message body lines).
inline constexpr std::size_t kUnlimitedLine = 0;

class LineReader {
  public:
    explicit LineReader(Connection& connection) : conn_(connection) {}

    // Reads one line; each wait for more data lasts at most timeout. A line
    // longer than maxLength (0: no limit) fails with LineTooLong.
    std::string ReadLine(Millis timeout, std::size_t maxLength);
    // Writes line followed by CR LF.
    void WriteLine(std::string_view line, Millis timeout);

    Connection& Conn() { return conn_; }
    // Bytes read from the connection but not yet returned as lines.
    std::size_t Buffered() const { return buf_.size() - start_; }

  private:
    Connection& conn_;
    std::string buf_;
    std::size_t start_ = 0;
};

}  // namespace platform::net
