// Line transfer over a Connection: reads one line at a time up to its CR LF
// (the line end is not part of the line) and writes lines followed by CR LF.
// A lone LF or CR is data like any other byte, so what a line holds reaches
// the other side exactly as it came. Only a reader made for a mail client's
// commands also ends a line at a bare LF (see LineEnds).
//
// A line that ends with the connection (no line end) is not a line: the read
// fails with Closed and the partial bytes are dropped, so a caller never
// mistakes a cut reply for a whole one.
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
// The most bytes of one line a piece holds (ReadPiece).
inline constexpr std::size_t kLinePiece = 1 << 16;

enum class LineEnds {
    CrLf,      // CR LF only: every server reply, every message line
    CrLfOrLf,  // also a bare LF, as POP3 servers read commands (a CR before it is dropped)
};

class LineReader {
  public:
    explicit LineReader(Connection& connection, LineEnds ends = LineEnds::CrLf)
        : conn_(connection), ends_(ends) {}

    // Reads one line; each wait for more data lasts at most timeout. A line
    // longer than maxLength (0: no limit) fails with LineTooLong.
    std::string ReadLine(Millis timeout, std::size_t maxLength);
    // Reads the next piece of the current line into piece: the rest of the
    // line when it ends within maxPiece bytes (true: its line end is consumed),
    // otherwise exactly maxPiece bytes of it (false: the line goes on). So a
    // line of any length passes through in bounded memory, and a line of at
    // most maxPiece bytes always comes whole. maxPiece is at least 2.
    bool ReadPiece(Millis timeout, std::size_t maxPiece, std::string& piece);
    // Reads the next block of a dot-stuffed message body as it came, CR LF and
    // stuffing kept, at most maxBlock bytes (and at least 8): true once the
    // terminating line "." has been read (it is not part of the block; the
    // block then holds what came before it). atBodyStart: nothing of the body
    // has been read yet, so a "." line first is the end. A block ends after
    // its last whole line when it holds one, so that a transfer cut short
    // has passed on only whole lines; a longer line goes in maxBlock pieces.
    // No line is looked at on its own: memory stays within the block.
    bool ReadBodyBlock(Millis timeout, std::size_t maxBlock, bool atBodyStart, std::string& block);
    // Writes line followed by CR LF.
    void WriteLine(std::string_view line, Millis timeout);

    Connection& Conn() { return conn_; }
    // Bytes read from the connection but not yet returned as lines.
    std::size_t Buffered() const { return buf_.size() - start_; }
    // True when bytes of the peer wait to be read, here or in the connection.
    bool HasUnread() const { return Buffered() > 0 || conn_.Unread() > 0; }
    // True when the peer has gone with nothing left to read from it.
    bool PeerHasHungUp() const { return conn_.HasHungUp(Buffered()); }

  private:
    // The offset of the next line end at or after from, and its length; npos when none yet.
    std::size_t FindLineEnd(std::size_t from, std::size_t& endLength) const;
    // Reads more bytes from the connection into the buffer (up to want at once).
    void Fill(Millis timeout, std::size_t want = 16384);

    Connection& conn_;
    LineEnds ends_;
    std::string buf_;
    std::size_t start_ = 0;
};

}  // namespace platform::net
