#include "shared/xqvUtils/AccountFields.h"

#include <charconv>
#include <cstdint>

namespace xqvUtils {

namespace {

struct TFieldText {
    const char* Label;
    const char* Empty;  // the reason an empty field is refused
};

constexpr TFieldText kTexts[] = {
    {"Account Name", "Please enter the account's name."},
    {"Display Name", "Please enter your name as others see it."},
    {"E-mail Address", "Please enter the e-mail address."},
    {"POP3 Server", "Please enter the POP3 server your mail comes from."},
    {"POP3 Port", "Please enter the POP3 server's port, a number from 1 to 65535 (normally 110)."},
};

const TFieldText& Texts(TAccountField field) { return kTexts[static_cast<size_t>(field)]; }

// One decoded character and its length in bytes; Length 0 for a sequence that
// is not UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
struct TChar {
    char32_t Code = 0;
    size_t Length = 0;
};

TChar Decode(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    size_t length = 0;
    char32_t code = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (at + length > text.size()) return {};
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

// The last character before the byte offset end (which lies after a whole one).
TChar DecodeBefore(std::string_view text, size_t end) {
    size_t start = end;
    while (start > 0 && end - start < 4) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    const TChar c = Decode(text, start);
    return start + c.Length == end ? c : TChar{};
}

bool IsBlank(char32_t c) {
    // ASCII blanks and controls, DEL, and the space separators (Zs).
    return c <= 0x20 || c == 0x7F || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Format characters (Cf) and the line and paragraph separators: characters
// that show nothing but reorder, join or break the text around them.
bool IsInvisibleFormat(char32_t c) {
    return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
           c == 0x890 || c == 0x891 || c == 0x8E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
           c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
           (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

const char* AccountFieldLabel(TAccountField field) { return Texts(field).Label; }

std::string TrimAccountField(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end) {
        const TChar c = Decode(text, begin);
        if (c.Length == 0 || !IsBlank(c.Code)) break;
        begin += c.Length;
    }
    while (end > begin) {
        const TChar c = DecodeBefore(text, end);
        if (c.Length == 0 || !IsBlank(c.Code)) break;
        end -= c.Length;
    }
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> CheckAccountField(TAccountField field, std::string_view trimmed) {
    if (trimmed.empty()) return std::string(Texts(field).Empty);
    const std::string label = Texts(field).Label;
    if (field == TAccountField::POP3Port) {
        int32_t port = 0;
        const auto [end, error] =
            std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), port);
        // The socket layer keeps 16 bits of a port: 70000 would reach port 4464.
        if (error != std::errc() || end != trimmed.data() + trimmed.size() || port < 1 ||
            port > 65535)
            return "The POP3 port \"" + std::string(trimmed) +
                   "\" is no port: enter a number from 1 to 65535.";
        return std::nullopt;
    }
    size_t characters = 0;
    bool control = false, format = false;
    for (size_t at = 0; at < trimmed.size();) {
        const TChar c = Decode(trimmed, at);
        if (c.Length == 0) return label + " holds bytes that are no UTF-8 text.";
        control = control || IsControl(c.Code);
        format = format || IsInvisibleFormat(c.Code);
        ++characters;
        at += c.Length;
    }
    if (control) return label + " holds control characters.";
    if (format) return label + " holds invisible formatting characters.";
    if (characters > kMaxAccountFieldLength)
        return label + " is longer than " + std::to_string(kMaxAccountFieldLength) + " characters.";
    return std::nullopt;
}

}  // namespace xqvUtils
