// The one word-wrap routine of the system: notices, tooltips and message boxes
// that are shown wrapped go through it, each at its own width and with its own
// break characters.
//
// Pure text in, text out (UTF-8); safe from any thread; never throws beyond
// std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace TextWrap {

// The line break that wrapped texts carry.
inline constexpr std::string_view kCRLF = "\r\n";
// Message boxes and notices break after blanks, hyphens and full stops.
inline constexpr std::string_view kMessageBreakChars = " -.";
// Tooltips also break after commas.
inline constexpr std::string_view kHintBreakChars = " ,-.";
// The usual width of a wrapped text.
inline constexpr int kDefaultColumns = 45;

// Breaks text into lines of at most maxColumns characters (code points), each
// line ending right after one of breakChars; breakStr is put between the lines.
// - A line takes as much as fits: the break goes after the last break
//   character within the width. The break character stays at the end of its
//   line; blanks (space, tab) that follow a break are dropped, nothing else is.
// - A word longer than the width is never cut: its line runs on to the next
//   break character after it.
// - Line breaks already in the text ("\n" or "\r\n") are kept as they are and
//   start a new count.
// - No break is added at the very end of the text.
// maxColumns below 1 leaves the text unchanged.
std::string WrapText(std::string_view text, std::string_view breakStr, std::string_view breakChars,
                     int maxColumns);

// The common case: CR LF, blanks, '-' and '.', 45 columns unless told otherwise.
inline std::string WrapMessage(std::string_view text, int maxColumns = kDefaultColumns) {
    return WrapText(text, kCRLF, kMessageBreakChars, maxColumns);
}

}  // namespace TextWrap
