// The checks of an account's text fields, shared by the account dialog and
// the automation object, so that an account made through either passes the
// same rules. The texts are UTF-8; they are shown in the pages, written to the
// registry and sent to the POP3 server, so they must be plain, bounded,
// visible text.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace xqvUtils {

// The account fields, in the order they are checked.
enum class TAccountField { AccountName, DisplayName, Email, POP3Server, POP3Port };

// The longest text field, in characters.
inline constexpr size_t kMaxAccountFieldLength = 255;

// The field's label as the dialog shows it ("Account Name" ...).
const char* AccountFieldLabel(TAccountField field);

// The text without the blanks and control characters at either end that the
// user cannot see: ASCII blanks and controls, DEL, and the Unicode space
// separators (no-break space, ideographic space ...).
std::string TrimAccountField(std::string_view text);

// The reason the trimmed text of the field is refused, nothing when it passes:
// empty; not UTF-8; longer than kMaxAccountFieldLength characters; holding a
// control character (C0, DEL, C1) or an invisible formatting character
// (bidirectional controls, zero-width characters, the byte-order mark, line
// and paragraph separators, any other format character). The port's text must
// be a whole number from 1 to 65535.
std::optional<std::string> CheckAccountField(TAccountField field, std::string_view trimmed);

}  // namespace xqvUtils
