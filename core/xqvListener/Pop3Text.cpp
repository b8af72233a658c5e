/*
 * Splits POP3 lines into blank-separated tokens with a single scanner, NextToken, on which Tokens,
 * LineField, AfterFirstField and CommandWord are built. It also parses whole-number arguments,
 * masks credentials in logged client lines, and adds or removes dot stuffing. TDotStuffer keeps
 * its line state between Feed calls, so a line split across two blocks is stuffed as if it came
 * whole, and Finish comes after the last Feed.
 */
#include "core/xqvListener/Pop3Text.h"

#include <charconv>
#include <climits>

#include "platform/text/Ascii.h"

namespace xqvListener {

using platform::text::ContainsNoCase;
using platform::text::EqualsNoCase;
using platform::text::IsBlank;
using platform::text::TrimBlanksAndControls;

bool OffersStls(std::string_view capabilityLine) {
    return EqualsNoCase(TrimBlanksAndControls(capabilityLine), "STLS");
}

// pos is left past the token, so repeated calls walk the line; once only blanks remain, both loops
// stop and the token is empty.
std::string_view NextToken(std::string_view line, size_t& pos) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
    return line.substr(start, pos - start);
}

std::vector<std::string_view> Tokens(std::string_view line) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    // Leading blanks are skipped first, so only the end of the line yields an empty token.
    for (std::string_view t = NextToken(line, pos); !t.empty(); t = NextToken(line, pos)) {
        out.push_back(t);
    }
    return out;
}

std::string_view LineField(std::string_view line, size_t index) {
    size_t pos = 0;
    std::string_view t = NextToken(line, pos);
    // For "LIST 3 120", index 2 gives "120"; any index past the last field gives an empty view.
    for (size_t i = 0; i < index && !t.empty(); ++i) t = NextToken(line, pos);
    return t;
}

std::string_view AfterFirstField(std::string_view line) {
    size_t pos = 0;
    NextToken(line, pos);
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    return line.substr(pos);
}

std::string CommandWord(std::string_view line) {
    size_t pos = 0;
    // Tokens split only at blanks, so a control character next to the first token stays attached
    // to it; the token is trimmed again for that.
    const std::string_view first = NextToken(platform::text::TrimBlanksAndControls(line), pos);
    return std::string(platform::text::TrimBlanksAndControls(first));
}

std::optional<int64_t> ParseWhole(std::string_view text) {
    // One leading '+' is dropped because from_chars takes only '-'; a second one, as in "++5", is
    // refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text ("12x") or a value beyond int64 gives none.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int64_t Whole32OrZero(std::string_view text) {
    const auto v = ParseWhole(text);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return 0;
    // Negatives count as 0 as well: "-7" and "4294967296" both give 0.
    return *v < 0 ? 0 : *v;
}

std::optional<uint32_t> ParseMessageNumber(std::string_view text) {
    const auto v = ParseWhole(text);
    // "0" and any negative give none.
    if (!v || *v < 1 || *v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::string MaskClientLine(const std::string& line) {
    const std::string word = CommandWord(line);
    if (EqualsNoCase(word, "AUTH")) {
        // An initial response carries the credentials; the mechanism name does not.
        auto tokens = Tokens(line);
        // "AUTH PLAIN <response>" keeps the mechanism and masks what follows; a bare "AUTH PLAIN"
        // is logged unchanged.
        if (tokens.size() > 2) {
            return "AUTH " + std::string(tokens[1]) + " " + kMaskedCredentials;
        }
        return line;
    }
    if (EqualsNoCase(word, "APOP")) return "APOP <USER_NAME> <USER_DIGEST>";
    // These tests look at the whole line in any case, not at the command word, and USER is tried
    // first, so a line holding both words logs as USER.
    if (ContainsNoCase(line, "USER")) return "USER <USER_NAME>";
    if (ContainsNoCase(line, "PASS")) return "PASS <USER_PASSWORD>";
    return line;
}

std::string_view UnstuffLine(std::string_view line) {
    if (!line.empty() && line.front() == '.') line.remove_prefix(1);
    return line;
}

bool TDotStuffer::Feed(std::string_view data, std::string& out) {
    while (!data.empty() && !done_) {
        if (lineStart_) {
            if (left_ && inBody_) {
                if (*left_ == 0) {
                    done_ = true;
                    break;
                }
                --*left_;
            }
            // lineStart_ survives between calls, so data.front() is the line's first byte even
            // when the previous block ended the line.
            if (data.front() == '.') out += '.';
            lineStart_ = false;
            onlyCr_ = true;
        }
        const size_t lf = data.find('\n');
        const size_t take = lf == std::string_view::npos ? data.size() : lf + 1;
        const std::string_view part = data.substr(0, take);
        out.append(part);
        // When the LF is this part's only byte, its CR, if any, was the last byte of the previous
        // call, kept in afterCr_.
        const bool crBeforeLf = take >= 2 ? part[take - 2] == '\r' : afterCr_;
        const std::string_view text = part.substr(0, lf == std::string_view::npos ? take : lf);
        if (text.find_first_not_of('\r') != std::string_view::npos) onlyCr_ = false;
        // Only CR LF ends a line; a line of CRs alone ended this way is the header's end, matching
        // EndsHeader.
        if (lf != std::string_view::npos && crBeforeLf) {
            // The empty line after the header, or one of CRs alone.
            if (onlyCr_) inBody_ = true;
            lineStart_ = true;
        } else if (lf != std::string_view::npos) {
            onlyCr_ = false;  // a lone LF is data
        }
        afterCr_ = part.back() == '\r';
        data.remove_prefix(take);
    }
    return !done_;
}

void TDotStuffer::Finish(std::string& out) {
    if (lineStart_ || done_) return;
    // A last line that already ends in CR gets only LF ("abc\r" becomes "abc\r\n"); if nothing was
    // fed, lineStart_ is still set and nothing is added.
    out += afterCr_ ? "\n" : "\r\n";
    lineStart_ = true;
}

}  // namespace xqvListener
