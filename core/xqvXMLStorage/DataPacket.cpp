/*
 * Reads and writes tables as XML data packets: typed field definitions, rows of variant values, an
 * AUTOINCVALUE counter and an optional change log. Every stored text passes through CleanText,
 * which keeps valid UTF-8 characters that XML allows, turns every other character into U+FFFD and
 * can cap the character count. Set applies it on writes and ParseValue on loads, so SaveToString
 * only has to escape. LoadFromString parses with pugixml, converting old Windows-1252 packets
 * first, resolves the change log into the live rows and then repairs auto-increment ids.
 * SaveToString writes the packet text directly, and SaveToFile replaces the file atomically.
 */
#include "core/xqvXMLStorage/DataPacket.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "platform/files/AtomicFile.h"
#include "platform/files/ReadFile.h"
#include "platform/text/Ascii.h"
#include "platform/text/Utf8.h"

namespace xqvXMLStorage {

using platform::text::EqualsNoCase;

namespace {

// These three bytes are the UTF-8 form of the replacement character, written in place of each
// invalid or disallowed character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Row states of a saved change log.
constexpr int kRowOriginal = 1;
// The deleted state is tested as a bit, so any RowState with that bit set drops the row. The
// original state is compared as a whole value.
constexpr int kRowDeleted = 2;

// This follows the XML 1.0 character rule. Below 0x20, only tab, LF and CR are allowed.
// Surrogates, U+FFFE, U+FFFF and anything above 0x10FFFF are excluded.
bool AllowedInXml(uint32_t c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// AutoInc and Integer share "i4"; SaveToString adds the readonly and SUBTYPE attributes that set
// AutoInc apart. A value outside the enum falls back to "string".
const char* TypeName(TFieldType type) {
    switch (type) {
        case TFieldType::AutoInc:
        case TFieldType::Integer:
            return "i4";
        case TFieldType::String:
            return "string";
        case TFieldType::DateTime:
            return "dateTime";
        case TFieldType::TimeStamp:
            return "SQLdateTime";
        case TFieldType::Boolean:
            return "boolean";
    }
    return "string";
}

// The value is built in 64 bits and stops as soon as it exceeds 2147483648, the size of INT32_MIN,
// so long digit strings cannot overflow. For example, "-2147483648" parses, while "2147483648"
// fails the range check. Empty text, or a lone sign, fails.
bool ParseInt(std::string_view text, int32_t& out) {
    if (text.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    out = static_cast<int32_t>(value);
    return true;
}

// Text that does not parse gives the empty value, not 0 or false, so "abc" in an integer field
// loads as empty. Strings are cleaned and cut to the field's Width.
TValue ParseValue(const TFieldDef& field, std::string_view text) {
    switch (field.Type) {
        case TFieldType::AutoInc:
        case TFieldType::Integer: {
            int32_t v = 0;
            if (ParseInt(text, v)) return v;
            return {};
        }
        case TFieldType::String:
            return CleanText(text, static_cast<size_t>(field.Width));
        case TFieldType::DateTime:
        case TFieldType::TimeStamp: {
            TDateTime v;
            if (ParsePacketDateTime(text, v)) return v;
            return {};
        }
        case TFieldType::Boolean:
            if (EqualsNoCase(text, "TRUE")) return true;
            if (EqualsNoCase(text, "FALSE")) return false;
            return {};
    }
    return {};
}

// The value's text, or false when the value is empty.
bool ValueText(const TValue& value, std::string& text) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        text = *s;
    } else if (const auto* i = std::get_if<int32_t>(&value)) {
        text = std::to_string(*i);
    } else if (const auto* d = std::get_if<TDateTime>(&value)) {
        text = FormatPacketDateTime(*d);
    } else if (const auto* b = std::get_if<bool>(&value)) {
        text = *b ? "TRUE" : "FALSE";
    } else {
        return false;
    }
    return true;
}

// Only the kind of value is checked, not its range; Set turns a value of the wrong kind into an
// empty slot.
bool Fits(const TFieldDef& field, const TValue& value) {
    switch (field.Type) {
        case TFieldType::AutoInc:
        case TFieldType::Integer:
            return std::holds_alternative<int32_t>(value);
        case TFieldType::String:
            return std::holds_alternative<std::string>(value);
        case TFieldType::DateTime:
        case TFieldType::TimeStamp:
            return std::holds_alternative<TDateTime>(value);
        case TFieldType::Boolean:
            return std::holds_alternative<bool>(value);
    }
    return false;
}

// Appends text as the content of a double-quoted attribute.
void AppendEscaped(std::string& out, std::string_view text) {
    // plain marks the start of the current run of bytes that need no escaping. Each special byte
    // flushes that run and then writes its reference; for example, a<b gives "a", "&lt;", and then
    // "b" at the end. A single quote stays as it is because the attribute is double-quoted.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* ref = nullptr;
        switch (text[i]) {
            case '&':
                ref = "&amp;";
                break;
            case '<':
                ref = "&lt;";
                break;
            case '>':
                ref = "&gt;";
                break;
            case '"':
                ref = "&quot;";
                break;
            case '\t':
                ref = "&#9;";
                break;
            case '\n':
                ref = "&#10;";
                break;
            case '\r':
                ref = "&#13;";
                break;
            default:
                continue;
        }
        out.append(text.substr(plain, i - plain));
        out += ref;
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

// A packet of the old single-byte code page: saved without a byte-order mark
// or an encoding declaration (so XML would take it for UTF-8) in bytes that
// are not UTF-8, or declared as Windows-1252, which the XML reader lacks.
bool IsWindows1252Packet(std::string_view xml) {
    // A first byte of 0xEF or above covers the UTF-8 and UTF-16 byte-order marks. A zero in either
    // of the first two bytes means a wide encoding without a mark.
    if (xml.size() >= 2 &&
        (static_cast<unsigned char>(xml[0]) >= 0xEF || xml[0] == '\0' || xml[1] == '\0'))
        return false;  // a byte-order mark or a wide encoding
    std::string_view decl;
    // Only a declaration at the very start counts. An unterminated one leaves decl empty, so the
    // packet falls through to the UTF-8 validity test.
    if (xml.substr(0, 5) == "<?xml") {
        const size_t end = xml.find("?>");
        decl = xml.substr(0, end == std::string_view::npos ? 0 : end);
    }
    const size_t at = decl.find("encoding");
    // Without a declared encoding, bytes that are not valid UTF-8 are taken as Windows-1252.
    if (at == std::string_view::npos) return !platform::text::IsUtf8(xml);
    // Blanks, '=' and quotes after "encoding" are skipped, and the name runs up to the next quote
    // or blank. For example, encoding = "CP1252" gives CP1252, compared ignoring case.
    std::string_view rest = decl.substr(at + 8);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '=' || rest[0] == '"' || rest[0] == '\''))
        rest.remove_prefix(1);
    const size_t stop = rest.find_first_of("\"' ");
    const std::string_view name = rest.substr(0, stop);
    return EqualsNoCase(name, "windows-1252") || EqualsNoCase(name, "cp1252");
}

}  // namespace

namespace {

// A byte that is a whole character XML carries as it stands.
bool PlainAscii(unsigned char c) {
    // For bytes below 0x80, this agrees with AllowedInXml, so the fast path in CleanText keeps
    // exactly what the slow path would keep.
    return (c >= 0x20 && c < 0x80) || c == 0x09 || c == 0x0A || c == 0x0D;
}

// The character at text[i]: its length in bytes (at least 1) and whether it
// is a well-formed one, with its code point. A surrogate is well-formed here
// and left to AllowedInXml; any other invalid byte is one bad character.
size_t NextChar(std::string_view text, size_t i, uint32_t& cp, bool& ok) {
    // C0, C1 and F5 to FF get no length and are invalid; the two-byte range starts at C2, which
    // already excludes the overlong two-byte forms. An invalid character uses up one byte, so a
    // sequence cut short yields one replacement per byte. For example, "\xE2\x82" at the end fails
    // the length check, returns 1, and then 0x82 is invalid on its own.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const unsigned char c = s[i];
    size_t len = 0;
    cp = 0;
    if (c < 0x80) {
        cp = c;
        len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        cp = c & 0x1F;
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        cp = c & 0x0F;
        len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        cp = c & 0x07;
        len = 4;
    }
    ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms and values beyond Unicode are invalid as well.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
        ok = false;
    return ok ? len : 1;
}

}  // namespace

// A maxChars of 0 means no limit. Each invalid byte counts as one character but is written as
// three bytes, so the output can be longer in bytes than the input; the reserve is only a hint.
std::string CleanText(std::string_view text, size_t maxChars) {
    std::string out;
    out.reserve(text.size());
    size_t chars = 0;
    size_t i = 0;
    while (i < text.size() && (maxChars == 0 || chars < maxChars)) {
        // A run of plain ASCII, most of every stored text, goes in whole.
        const size_t limit =
            maxChars == 0 ? text.size() : std::min(text.size(), i + (maxChars - chars));
        size_t run = i;
        while (run < limit && PlainAscii(static_cast<unsigned char>(text[run]))) ++run;
        if (run > i) {
            out.append(text.substr(i, run - i));
            chars += run - i;
            i = run;
            continue;
        }
        uint32_t cp = 0;
        bool ok = false;
        const size_t len = NextChar(text, i, cp, ok);
        if (ok && AllowedInXml(cp))
            out.append(text.substr(i, len));
        else
            out.append(kReplacement);
        i += len;
        ++chars;
    }
    return out;
}

// Characters are counted exactly as CleanText counts them, so the result equals the number of
// characters CleanText would keep with no limit.
size_t CharCount(std::string_view text) {
    size_t chars = 0;
    uint32_t cp = 0;
    bool ok = false;
    for (size_t i = 0; i < text.size(); ++chars) i += NextChar(text, i, cp, ok);
    return chars;
}

// Days are counted from 1899-12-30, with the fraction giving the time of day, rounded to
// milliseconds. For example, 1.5 gives "18991231T12:00:00000". NaN, infinity, or more than 1e15 ms
// gives the start date.
std::string FormatPacketDateTime(TDateTime value) {
    using namespace std::chrono;
    const double totalMs = std::round(value.days * 86400000.0);
    if (!std::isfinite(totalMs) || std::fabs(totalMs) > 1e15) return "18991230T00:00:00000";
    const auto ms = static_cast<int64_t>(totalMs);
    int64_t dayCount = ms / 86400000;
    int64_t msOfDay = ms % 86400000;
    // Division truncates toward zero, so a negative value is moved back one day. For example,
    // -0.25 gives ms -21600000, which becomes day -1 at 64800000 ms: "18991229T18:00:00000".
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --dayCount;
    }
    const year_month_day date{sys_days{year{1899} / December / 30} + days{dayCount}};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d:%02d:%02d%03d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                  static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
    return buf;
}

bool ParsePacketDateTime(std::string_view text, TDateTime& value) {
    using namespace std::chrono;
    // The lambda reads a fixed-width run of decimal digits and fails when the text is too short or
    // a character is not a digit.
    auto digits = [&](size_t pos, size_t count, int& out) {
        if (pos + count > text.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!digits(0, 4, y) || !digits(4, 2, mo) || !digits(6, 2, d)) return false;
    // A date alone, as "yyyymmdd", means midnight. Any longer text must carry the whole time part,
    // or the parse fails.
    if (text.size() > 8) {
        // "Thh:nn:ss" then optional milliseconds, with or without a point.
        if (text.size() < 17 || text[8] != 'T' || text[11] != ':' || text[14] != ':' ||
            !digits(9, 2, h) || !digits(12, 2, mi) || !digits(15, 2, s))
            return false;
        std::string_view rest = text.substr(17);
        if (!rest.empty() && (rest[0] == '.' || rest[0] == ',')) rest.remove_prefix(1);
        if (!rest.empty()) {
            // More than three fraction digits are cut, and fewer are scaled up. For example, "5"
            // gives 500 ms and "25" gives 250 ms; a non-digit in the kept part fails.
            if (rest.size() > 3) rest = rest.substr(0, 3);
            int frac = 0;
            for (char c : rest) {
                if (c < '0' || c > '9') return false;
                frac = frac * 10 + (c - '0');
            }
            for (size_t k = rest.size(); k < 3; ++k) frac *= 10;
            ms = frac;
        }
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // date.ok() rejects month 13 or day 31 of a 30-day month; a 60th second is rejected too.
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return false;
    const auto dayCount = (sys_days{date} - sys_days{year{1899} / December / 30}).count();
    const double msOfDay = ((h * 60.0 + mi) * 60.0 + s) * 1000.0 + ms;
    // This is the inverse of FormatPacketDateTime. For example, "18991231T12:00:00" gives 1.5.
    value.days = static_cast<double>(dayCount) + msOfDay / 86400000.0;
    return true;
}

TDataPacketTable::TDataPacketTable(std::vector<TFieldDef> fields) : fields_(std::move(fields)) {}

// Names are compared ignoring case; the first match wins, and -1 means no such field.
int TDataPacketTable::FieldIndex(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (EqualsNoCase(fields_[i].Name, name)) return static_cast<int>(i);
    }
    return -1;
}

bool TDataPacketTable::HasAutoInc() const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [](const TFieldDef& f) { return f.Type == TFieldType::AutoInc; });
}

// Once the counter has passed INT32_MAX, the call throws before any row is added. Every AutoInc
// field of the new row gets the same value, the counter moves only for tables that have such a
// field, and all other fields start empty.
size_t TDataPacketTable::Append() {
    if (HasAutoInc() && nextAutoInc_ > INT32_MAX) throw EIdsExhausted();
    TRecord row(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].Type == TFieldType::AutoInc) row[i] = static_cast<int32_t>(nextAutoInc_);
    }
    if (HasAutoInc()) ++nextAutoInc_;
    rows_.push_back(std::move(row));
    return rows_.size() - 1;
}

// An out-of-range field index is ignored, and a bad row index makes at() throw. AutoInc fields can
// be filled only by Append, Overwrite and loading.
void TDataPacketTable::Set(size_t row, int field, TValue value) {
    if (field < 0 || static_cast<size_t>(field) >= fields_.size()) return;
    const TFieldDef& def = fields_[static_cast<size_t>(field)];
    if (def.Type == TFieldType::AutoInc) return;
    TValue& slot = rows_.at(row)[static_cast<size_t>(field)];
    if (!Fits(def, value)) {
        slot = std::monostate{};
    } else if (auto* s = std::get_if<std::string>(&value)) {
        slot = CleanText(*s, static_cast<size_t>(def.Width));
    } else {
        slot = std::move(value);
    }
}

void TDataPacketTable::Delete(size_t row) {
    // Later rows move down one place, so an index taken before the call names another row
    // afterwards.
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
}

void TDataPacketTable::Reinsert(size_t index, TRecord record) {
    // The record is padded or cut to the field count, and an index past the end appends. Its
    // values are stored as given, without Set's checks.
    record.resize(fields_.size());
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(std::min(index, rows_.size())),
                 std::move(record));
}

void TDataPacketTable::Overwrite(size_t row, const TRecord& record) {
    TRecord& slot = rows_.at(row);
    for (size_t i = 0; i < fields_.size(); ++i) {
        const TValue value = i < record.size() ? record[i] : TValue{};
        // An AutoInc value is copied when it is an integer, with no check that it is unique and
        // without raising the counter. Every other field goes through Set, so it is cleaned and
        // its kind is checked, and a missing trailing value becomes empty.
        if (fields_[i].Type == TFieldType::AutoInc) {
            slot[i] = std::holds_alternative<int32_t>(value) ? value : TValue{};
        } else {
            Set(row, static_cast<int>(i), value);
        }
    }
}

// Unlike Append, this keeps the record's own AutoInc value rather than drawing one from the
// counter.
size_t TDataPacketTable::AppendRecord(const TRecord& record) {
    rows_.emplace_back(fields_.size());
    Overwrite(rows_.size() - 1, record);
    return rows_.size() - 1;
}

// The counter never goes down and is capped at INT32_MAX + 1, the value at which Append throws.
// For example, a counter of 10 stays 10 when asked for 5.
void TDataPacketTable::RaiseAutoInc(int64_t next) {
    nextAutoInc_ = std::max(nextAutoInc_, std::min<int64_t>(next, int64_t{INT32_MAX} + 1));
}

// The compaction is stable, and rows beyond keep's size are kept. For example, four rows with keep
// {true, false} leave rows 0, 2 and 3.
void TDataPacketTable::KeepRows(const std::vector<bool>& keep) {
    size_t out = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (i < keep.size() && !keep[i]) continue;
        if (out != i) rows_[out] = std::move(rows_[i]);
        ++out;
    }
    rows_.resize(out);
}

void TDataPacketTable::Clear() { rows_.clear(); }

TLoadResult TDataPacketTable::LoadFromString(std::string_view xml, std::string* error) {
    // The table is emptied first, so every failure leaves no rows. The auto-increment counter is
    // not reset.
    Clear();
    pugi::xml_document doc;
    pugi::xml_parse_result parsed;
    // pugixml cannot decode Windows-1252, so such packets are converted to UTF-8 first; any other
    // packet's encoding is detected by pugixml.
    if (IsWindows1252Packet(xml)) {
        const std::string utf8 = platform::text::Windows1252ToUtf8(xml);
        parsed =
            doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    } else {
        parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    }
    if (!parsed) {
        if (error != nullptr)
            *error =
                std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
        return TLoadResult::Unreadable;
    }
    const pugi::xml_node packet = doc.child("DATAPACKET");
    const pugi::xml_node rowData = packet.child("ROWDATA");
    if (!packet || !rowData) {
        if (error != nullptr) *error = "not a data packet";
        return TLoadResult::Unreadable;
    }

    // The packet's rows in file order (1-based in the change log), with states.
    struct TFileRow {
        pugi::xml_node node;
        int state = 0;
    };
    std::vector<TFileRow> fileRows;
    for (pugi::xml_node row : rowData.children("ROW")) {
        // A row without RowState reads as state 0.
        fileRows.push_back({row, row.attribute("RowState").as_int(0)});
    }

    // The change log: triples of (row, row it replaces, state). A row that
    // replaces another takes the other's place in the table.
    const pugi::xml_node params = packet.child("METADATA").child("PARAMS");
    std::map<size_t, size_t> replacedBy;
    std::vector<bool> isReplacement(fileRows.size() + 1, false);
    {
        // CHANGE_LOG is a flat list of numbers read three at a time. Reading stops at the first
        // non-number, and an incomplete last triple is ignored.
        std::istringstream log(params.attribute("CHANGE_LOG").as_string(""));
        long long entry = 0, original = 0, state = 0;
        while (log >> entry >> original >> state) {
            // An entry naming a row outside the packet, or naming the row itself, is skipped. A
            // later entry for the same original replaces an earlier one.
            if (entry < 1 || original < 1 || entry == original ||
                static_cast<size_t>(entry) > fileRows.size() ||
                static_cast<size_t>(original) > fileRows.size())
                continue;
            replacedBy[static_cast<size_t>(original)] = static_cast<size_t>(entry);
            isReplacement[static_cast<size_t>(entry)] = true;
        }
    }

    // Each row that is not itself a replacement follows its chain to the newest version, which
    // takes the original's place. For example, the log "3 1 4" loads row 3's values at row 1's
    // position, skips position 3, and keeps row 2. The guard bounds the walk, so a cycle such as 1
    // to 2 and 2 to 1 still ends.
    for (size_t pos = 1; pos <= fileRows.size(); ++pos) {
        if (isReplacement[pos]) continue;
        size_t current = pos;
        for (size_t guard = 0; guard <= fileRows.size(); ++guard) {
            const auto next = replacedBy.find(current);
            if (next == replacedBy.end()) break;
            current = next->second;
        }
        const TFileRow& source = fileRows[current - 1];
        // A deleted final version drops the whole chain.
        if ((source.state & kRowDeleted) != 0) continue;
        // An original image that nothing in the log replaces is a stale
        // before-image of a change: its row lives on elsewhere or was dropped.
        if (source.state == kRowOriginal && current == pos && !params.attribute("CHANGE_LOG"))
            continue;
        TRecord record(fields_.size());
        // Rows as a rule name the fields in their order: that one is tried first.
        size_t expected = 0;
        // Each attribute is first tried as the field after the previous one, and FieldIndex is
        // searched only when that fails. Unknown attributes are skipped, and a field named twice
        // keeps the later value.
        for (pugi::xml_attribute attr : source.node.attributes()) {
            const int field =
                expected < fields_.size() && EqualsNoCase(fields_[expected].Name, attr.name())
                    ? static_cast<int>(expected)
                    : FieldIndex(attr.name());
            if (field < 0) continue;
            expected = static_cast<size_t>(field) + 1;
            record[static_cast<size_t>(field)] =
                ParseValue(fields_[static_cast<size_t>(field)], attr.value());
        }
        rows_.push_back(std::move(record));
    }

    // Rows whose auto-increment value is missing, or already taken by an
    // earlier row (files written before ids were kept unique), get fresh ones
    // after the highest in the file, and the counter never goes back below
    // what the packet says it had reached.
    int64_t highest = 0;
    // highest is taken over every AutoInc field of every loaded row.
    for (const TRecord& row : rows_) {
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].Type != TFieldType::AutoInc) continue;
            if (const auto* v = std::get_if<int32_t>(&row[i]))
                highest = std::max<int64_t>(highest, *v);
        }
    }
    // A missing AUTOINCVALUE reads as 0, and the value is clamped to 0 through INT32_MAX + 1.
    const int64_t stored = std::clamp<long long>(params.attribute("AUTOINCVALUE").as_llong(0), 0,
                                                 int64_t{INT32_MAX} + 1);
    // nextAutoInc_ also keeps its value from before the load, since Clear leaves it. For example,
    // ids 1, 2, 2 with AUTOINCVALUE 3 set the counter to 3, the second 2 becomes 3, and the
    // counter ends at 4.
    nextAutoInc_ = std::max({nextAutoInc_, highest + 1, stored});
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].Type != TFieldType::AutoInc) continue;
        // Each AutoInc field has its own set. The first row with a given id keeps it, while later
        // duplicates and empty ids are renumbered.
        std::set<int32_t> seen;
        for (TRecord& row : rows_) {
            const auto* v = std::get_if<int32_t>(&row[i]);
            if (v != nullptr && seen.insert(*v).second) continue;
            if (nextAutoInc_ > INT32_MAX) {
                row[i] = std::monostate{};  // no fresh id left: found by nothing
            } else {
                row[i] = static_cast<int32_t>(nextAutoInc_++);
            }
        }
    }
    return TLoadResult::Loaded;
}

TLoadResult TDataPacketTable::LoadFromFile(const std::string& path, std::string* error) {
    std::string content;
    std::string why;
    switch (platform::files::ReadRegularFile(path, content, 0, &why)) {
        case platform::files::TReadResult::Read:
            return LoadFromString(content, error);
        // A missing file leaves an empty table, sets no error, and is reported apart from an
        // unreadable one.
        case platform::files::TReadResult::Missing:
            Clear();
            return TLoadResult::Missing;
        case platform::files::TReadResult::NotRegular:
        case platform::files::TReadResult::Failed:
            break;
    }
    Clear();
    // When the file is not regular or the read fails, the error gets the reader's explanation.
    if (error != nullptr) *error = why;
    return TLoadResult::Unreadable;
}

std::string TDataPacketTable::SaveToString() const {
    // Written directly rather than through a document tree: at ten thousand
    // rows building the tree costs many times the write itself. Every text
    // is clean already (Set and the reader see to it), so escaping is all that
    // is left; tab, CR and LF are written as references so that a reader's
    // attribute normalisation cannot turn them into blanks.
    std::string out;
    // The buffer is sized at one eighth above the last save, or at 256 bytes per row plus 4096,
    // whichever is larger. lastSaveSize_ only tunes this reservation.
    out.reserve(std::max(lastSaveSize_ + lastSaveSize_ / 8, 4096 + rows_.size() * 256));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    out += "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (const TFieldDef& def : fields_) {
        out += "<FIELD attrname=\"";
        AppendEscaped(out, def.Name);
        out += "\" fieldtype=\"";
        out += TypeName(def.Type);
        out += '"';
        // The readonly and SUBTYPE attributes mark AutoInc, since it shares "i4" with Integer;
        // only strings get a WIDTH.
        if (def.Type == TFieldType::AutoInc) out += " readonly=\"true\" SUBTYPE=\"Autoinc\"";
        if (def.Required) out += " required=\"true\"";
        if (def.Type == TFieldType::String) {
            out += " WIDTH=\"";
            out += std::to_string(def.Width);
            out += '"';
        }
        out += "/>";
    }
    out += "</FIELDS><PARAMS AUTOINCVALUE=\"";
    // The counter is saved so that a later load, which takes the larger of this and the highest id
    // plus one, does not hand out again the ids of rows deleted from the end.
    out += std::to_string(nextAutoInc_);
    out += "\"/></METADATA><ROWDATA>";
    std::string text;
    for (const TRecord& row : rows_) {
        out += "<ROW";
        for (size_t i = 0; i < fields_.size() && i < row.size(); ++i) {
            // A string cell is written from the row itself. Other kinds are formatted into text,
            // which is reused from cell to cell, and empty cells are left out; a load restores
            // those as empty.
            const std::string* value = std::get_if<std::string>(&row[i]);
            if (value == nullptr) {
                if (!ValueText(row[i], text)) continue;
                value = &text;
            }
            out += ' ';
            out += fields_[i].Name;
            out += "=\"";
            AppendEscaped(out, *value);
            out += '"';
        }
        out += "/>";
    }
    out += "</ROWDATA></DATAPACKET>\n";
    lastSaveSize_ = out.size();
    return out;
}

bool TDataPacketTable::SaveToFile(const std::string& path, std::string* error) const {
    // The whole text is produced first and then handed to WriteFileAtomic, which fills error on
    // failure.
    return platform::files::WriteFileAtomic(path, SaveToString(), error);
}

}  // namespace xqvXMLStorage
