// The message-header reader: what the proxy and the stores need to know about
// a mail message, taken from its header block with GMime (RFC 5322 headers,
// RFC 2047 encoded words, address lists). It never fails on content: lines
// that start no header field are skipped, so one bad line never hides the
// fields around it, and a header that cannot be parsed at all just leaves its
// fields empty. Only a file that cannot be read at all is a failure.
//
// Threads: any thread. GMime is initialised once per process on first use
// (EnsureGMime may also be called directly, as often as wanted); each call
// builds and frees its own parser and shares no state with other calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xqvMessage {

// One header line in the order of the file.
struct THeaderLine {
    std::string Name;      // as written, letter case kept
    std::string RawValue;  // the bytes after the colon, folding kept, leading blanks removed
    std::string Value;     // unfolded and decoded to UTF-8
};

struct TMessageHeader {
    std::string FromName;              // display name of the first From mailbox, decoded
    std::string FromAddress;           // its address part
    std::string FromText;              // "Name <address>", or the address alone
    std::vector<std::string> ReplyTo;  // every Reply-To address, in header order
    std::string To;                    // the "To" header, unfolded and decoded
    std::string Subject;               // decoded
    // The Date header as seconds since 1970-01-01 UTC; none when missing or unreadable.
    std::optional<int64_t> DateSeconds;
    std::vector<THeaderLine> Lines;  // all header lines, in order
};

// The most header bytes looked at; a longer header block is cut at its last
// whole line within them.
inline constexpr size_t kMaxHeaderBytes = 1 << 20;

// Makes GMime ready for use; safe to call from several places and threads.
void EnsureGMime();

// The header block of a message held in memory (it ends at the first empty line).
TMessageHeader ParseMessageHeader(std::string_view message);

// Reads the header block of the message file at path. False when the file
// cannot be opened or read; the header is then left empty.
bool ReadMessageHeader(const std::string& path, TMessageHeader& header);

// The address part of a From-style text ("Name <a@b>", "a@b", "\"N\" <a@b>"):
// the first mailbox's address; empty for an empty or blank text or one that
// names no mailbox.
std::string ParseAddress(std::string_view text);

}  // namespace xqvMessage
