// POP3 text as the proxy reads and writes it: the blank-separated tokens of a
// line (one tokenizer for command words, arguments and reply fields), whole
// numbers in arguments, status lines, the text a client line is logged as,
// and the dot stuffing of message lines. No I/O.
//
// Threads: any thread; the functions share no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xqvListener {

// What a line that may carry credentials is logged as.
inline constexpr const char* kMaskedCredentials = "<USER_CREDENTIALS>";

// The next blank-separated token of line at or after pos (pos then points
// past it); empty when there is none.
std::string_view NextToken(std::string_view line, size_t& pos);
// Every blank-separated token of a line.
std::vector<std::string_view> Tokens(std::string_view line);
// The 0-based blank-separated field of a line; empty beyond the last one.
std::string_view LineField(std::string_view line, size_t index);
// What follows the first field and the blanks after it.
std::string_view AfterFirstField(std::string_view line);
// The command word of a client line: its first blank-separated token, with
// blanks and control characters around it removed.
std::string CommandWord(std::string_view line);

// A whole decimal number (an optional sign and digits, nothing else); none otherwise.
std::optional<int64_t> ParseWhole(std::string_view text);
// A whole number that fits 32 bits signed, or 0 (sizes in listings and STAT).
int64_t Whole32OrZero(std::string_view text);
// A message number a server may give: 1 to 2^32-1.
std::optional<uint32_t> ParseMessageNumber(std::string_view text);

// Status lines: only a leading "+OK" or "-ERR" counts.
inline bool IsOk(std::string_view status) { return status.starts_with("+OK"); }
inline bool IsErr(std::string_view status) { return status.starts_with("-ERR"); }
// A SASL challenge: "+" alone or followed by a blank.
inline bool IsContinuation(std::string_view reply) {
    return reply == "+" || reply.starts_with("+ ");
}

// A line of a CAPA reply that offers STLS, in any case and with blanks or
// control characters around it: what the upgrade probe accepts is what the
// client must never see.
bool OffersStls(std::string_view capabilityLine);

// The text a client line is logged as: user names, passwords, APOP digests
// and AUTH initial responses are masked; every other line is logged as it is.
std::string MaskClientLine(const std::string& line);

// A message line from the server without its POP3 dot stuffing: a line that
// begins with "." loses that "." (so ".." becomes ".").
std::string_view UnstuffLine(std::string_view line);

// Where a message's header ends, as the servers read it: at the first line
// that is empty or holds nothing but CRs (its bytes CR CR LF, say). A
// server's TOP n 0 sends the header up to and with that line.
inline bool EndsHeader(std::string_view line) {
    return line.find_first_not_of('\r') == std::string_view::npos;
}

// The body lines of a message read line by line, in the pieces a line
// stream gives (a line of up to a piece's size comes whole): what the TOP
// of a message counts.
class TBodyLines {
  public:
    void Piece(std::string_view text, bool starts, bool ends) {
        if (!ends) return;
        if (inBody_)
            ++count_;
        else if (starts && EndsHeader(text))  // a line in pieces is too long to end it
            inBody_ = true;
    }
    // The line that ends the header has been read.
    bool InBody() const { return inBody_; }
    // The body lines read whole so far.
    uint64_t Count() const { return count_; }

  private:
    bool inBody_ = false;
    uint64_t count_ = 0;
};

// POP3 dot stuffing of a message file's CR LF lines, fed in blocks of any
// size so that no line is ever held whole: a line that begins with "." gets a
// second one, and Finish ends a last line that has no CR LF. A bare LF is data.
// With a body-line limit (TOP) the output stops after the header, the line
// that ends it (EndsHeader) and that many body lines.
class TDotStuffer {
  public:
    explicit TDotStuffer(std::optional<uint64_t> bodyLines = std::nullopt) : left_(bodyLines) {}
    // Appends the stuffed form of data to out; false once the limit is
    // reached (the rest of data, and all that follows, is left out).
    bool Feed(std::string_view data, std::string& out);
    void Finish(std::string& out);

  private:
    std::optional<uint64_t> left_;
    bool lineStart_ = true;
    bool afterCr_ = false;  // the last byte fed was a CR
    bool onlyCr_ = true;    // the line so far holds CRs alone
    bool inBody_ = false;
    bool done_ = false;
};

}  // namespace xqvListener
