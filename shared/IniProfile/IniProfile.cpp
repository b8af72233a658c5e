#include "shared/IniProfile/IniProfile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "platform/files/AtomicFile.h"
#include "platform/files/ReadFile.h"
#include "platform/text/Ascii.h"
#include "platform/text/SystemError.h"

namespace IniProfile {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsQuoted(std::string_view v) {
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

// The section's name when the line is a header.
std::optional<std::string_view> HeaderName(std::string_view line) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    t.remove_prefix(1);
    return Trim(t.substr(0, t.find(']')));
}

struct TEntry {
    std::string_view Key;
    size_t ValueBegin;  // offsets into the line of the value as written, quotes included
    size_t ValueEnd;
};

std::optional<TEntry> Entry(std::string_view line) {
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    size_t begin = eq + 1, end = line.size();
    while (begin < end && IsBlank(line[begin])) ++begin;
    while (end > begin && IsBlank(line[end - 1])) --end;
    return TEntry{Trim(line.substr(0, eq)), begin, end};
}

std::string_view Value(std::string_view line, const TEntry& e) {
    std::string_view v = line.substr(e.ValueBegin, e.ValueEnd - e.ValueBegin);
    if (IsQuoted(v)) v = v.substr(1, v.size() - 2);
    return v;
}

void Check(std::string_view section, std::string_view key, std::string_view value) {
    auto plain = [](std::string_view s) {
        return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
    };
    if (!plain(section) || !plain(key) || !plain(value))
        throw std::invalid_argument("a profile entry cannot hold a line break");
    const std::string_view k = Trim(key);
    if (k.empty() || k.find('=') != std::string_view::npos || k.front() == '[' || k.front() == ';')
        throw std::invalid_argument("unusable profile key: " + std::string(key));
    if (Trim(section).empty() || section.find(']') != std::string_view::npos)
        throw std::invalid_argument("unusable profile section: " + std::string(section));
}

}  // namespace

bool TIniProfile::LoadFromFile(const std::string& path, std::string* error) {
    std::string text, reason;
    const platform::files::TReadResult r = platform::files::ReadRegularFile(path, text, 0, &reason);
    SetText(text);
    if (r == platform::files::TReadResult::Read) return true;
    if (r == platform::files::TReadResult::Missing)
        reason = platform::text::SystemErrorText(ENOENT);
    if (error) *error = path + ": " + reason;
    return false;
}

bool TIniProfile::SaveToFile(const std::string& path, std::string* error) const {
    if (!platform::files::MayReplace(path, error)) return false;
    std::string reason;
    if (platform::files::ReplaceFileAtomic(path, Text(), &reason)) return true;
    if (error) *error = path + ": " + reason;
    return false;
}

void TIniProfile::SetText(std::string_view text) {
    lines_.clear();
    modified_ = false;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines_.push_back({std::string(text), ""});
            break;
        }
        const bool cr = nl > 0 && text[nl - 1] == '\r';
        lines_.push_back({std::string(text.substr(0, cr ? nl - 1 : nl)), cr ? "\r\n" : "\n"});
        text.remove_prefix(nl + 1);
    }
}

std::string TIniProfile::Text() const {
    std::string text;
    for (const TLine& l : lines_) text += l.Text + l.End;
    return text;
}

std::optional<TIniProfile::TRange> TIniProfile::FindSection(std::string_view section) const {
    section = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto name = HeaderName(lines_[i].Text);
        if (!name || !platform::text::EqualsNoCase(*name, section)) continue;
        size_t end = i + 1;
        while (end < lines_.size() && !HeaderName(lines_[end].Text)) ++end;
        return TRange{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> TIniProfile::FindKey(const TRange& range, std::string_view key) const {
    key = Trim(key);
    for (size_t i = range.Header + 1; i < range.End; ++i) {
        auto e = Entry(lines_[i].Text);
        if (e && platform::text::EqualsNoCase(e->Key, key)) return i;
    }
    return std::nullopt;
}

bool TIniProfile::SectionExists(std::string_view section) const {
    return FindSection(section).has_value();
}

bool TIniProfile::ValueExists(std::string_view section, std::string_view key) const {
    auto range = FindSection(section);
    return range && FindKey(*range, key);
}

std::string TIniProfile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    auto range = FindSection(section);
    if (!range) return std::string(defaultValue);
    auto at = FindKey(*range, key);
    if (!at) return std::string(defaultValue);
    const std::string& line = lines_[*at].Text;
    return std::string(Value(line, *Entry(line)));
}

int32_t TIniProfile::ReadInteger(std::string_view section, std::string_view key,
                                 int32_t defaultValue) const {
    const std::string text = ReadString(section, key, "");
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty() || s.front() == '-' || s.front() == '+') return defaultValue;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, base);
    if (ec != std::errc() || end != s.data() + s.size()) return defaultValue;
    if (negative) n = -n;
    if (n < INT32_MIN || n > INT32_MAX) return defaultValue;
    return static_cast<int32_t>(n);
}

std::vector<std::pair<std::string, std::string>> TIniProfile::ReadSectionValues(
    std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> values;
    auto range = FindSection(section);
    if (!range) return values;
    for (size_t i = range->Header + 1; i < range->End; ++i) {
        const std::string& line = lines_[i].Text;
        if (auto e = Entry(line))
            values.emplace_back(std::string(e->Key), std::string(Value(line, *e)));
    }
    return values;
}

std::string TIniProfile::LineEnd() const {
    for (const TLine& l : lines_)
        if (!l.End.empty()) return l.End;
    return "\r\n";
}

void TIniProfile::Insert(size_t at, std::string text) {
    // A line added after the last one takes over its missing line end.
    std::string end = LineEnd();
    if (at == lines_.size() && !lines_.empty() && lines_.back().End.empty()) {
        lines_.back().End = end;
        end.clear();
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), TLine{std::move(text), end});
    modified_ = true;
}

void TIniProfile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    Check(section, key, value);
    auto range = FindSection(section);
    if (!range) {
        Insert(lines_.size(), "[" + std::string(Trim(section)) + "]");
        Insert(lines_.size(), std::string(Trim(key)) + "=" + std::string(value));
        return;
    }
    if (auto at = FindKey(*range, key)) {
        std::string& line = lines_[*at].Text;
        const TEntry e = *Entry(line);
        const std::string_view old =
            std::string_view(line).substr(e.ValueBegin, e.ValueEnd - e.ValueBegin);
        std::string written(value);
        if (IsQuoted(old)) written = old.front() + written + old.front();
        if (old == written) return;
        line.replace(e.ValueBegin, e.ValueEnd - e.ValueBegin, written);
        modified_ = true;
        return;
    }
    size_t after = range->End;
    while (after > range->Header + 1 && Trim(lines_[after - 1].Text).empty()) --after;
    Insert(after, std::string(Trim(key)) + "=" + std::string(value));
}

void TIniProfile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniProfile::DeleteKey(std::string_view section, std::string_view key) {
    auto range = FindSection(section);
    if (!range) return;
    while (auto at = FindKey(*range, key)) {
        // The line before a removed last line had no end of its own.
        const bool last = *at + 1 == lines_.size() && lines_[*at].End.empty();
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*at));
        if (last && !lines_.empty()) lines_.back().End.clear();
        --range->End;
        modified_ = true;
    }
}

}  // namespace IniProfile
