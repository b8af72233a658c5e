#include "shared/TextWrap/TextWrap.h"

#include <vector>

namespace TextWrap {
namespace {

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Wraps one line that holds no line break of its own.
void WrapLine(std::string_view line, std::string_view breakStr, std::string_view breakChars,
              std::size_t maxColumns, std::string& out) {
    // Byte offset of every character, so that widths count characters, not bytes.
    std::vector<std::size_t> starts;
    starts.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!IsContinuationByte(static_cast<unsigned char>(line[i]))) starts.push_back(i);
    }
    const std::size_t count = starts.size();
    if (count == 0) return;
    auto isBreak = [&](std::size_t ch) {
        const char c = line[starts[ch]];
        return breakChars.find(c) != std::string_view::npos;
    };
    auto isBlank = [&](std::size_t ch) {
        const char c = line[starts[ch]];
        return IsBlank(c) && breakChars.find(c) != std::string_view::npos;
    };
    auto bytes = [&](std::size_t from, std::size_t to) {  // characters [from, to)
        const std::size_t end = to < count ? starts[to] : line.size();
        return line.substr(starts[from], end - starts[from]);
    };

    std::size_t start = 0;
    while (count - start > maxColumns) {
        // A break only counts when its line holds more than blanks.
        std::size_t firstSolid = start;
        while (firstSolid < count && isBlank(firstSolid)) ++firstSolid;

        std::size_t breakAt = count;  // none
        for (std::size_t ch = start + maxColumns; ch-- > firstSolid;) {
            if (isBreak(ch)) {
                breakAt = ch;
                break;
            }
        }
        if (breakAt == count) {
            // Nothing fits: the overlong word keeps its line up to its own end.
            for (std::size_t ch = std::max(start + maxColumns, firstSolid); ch < count; ++ch) {
                if (isBreak(ch)) {
                    breakAt = ch;
                    break;
                }
            }
        }
        if (breakAt >= count - 1) break;  // no break left before the end

        out.append(bytes(start, breakAt + 1));
        start = breakAt + 1;
        while (start < count && isBlank(start)) ++start;
        if (start == count) return;  // only blanks were left
        out.append(breakStr);
    }
    out.append(bytes(start, count));
}

}  // namespace

std::string WrapText(std::string_view text, std::string_view breakStr, std::string_view breakChars,
                     int maxColumns) {
    if (maxColumns < 1) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::size_t lineEnd = end;
        if (lineEnd > pos && text[lineEnd - 1] == '\r') --lineEnd;
        WrapLine(text.substr(pos, lineEnd - pos), breakStr, breakChars,
                 static_cast<std::size_t>(maxColumns), out);
        if (nl == std::string_view::npos) break;
        out.append(text.substr(lineEnd, nl + 1 - lineEnd));  // the text's own break
        pos = nl + 1;
    }
    return out;
}

}  // namespace TextWrap
