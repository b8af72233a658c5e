// Profile (ini) files as mail clients keep their settings in them: sections of
// "key=value" lines, read and edited the way Windows reads and writes such
// files, and saved back whole and atomically.
//
// Reading: section and key names compare without regard to the letter case of
// a-z (platform::text::EqualsNoCase), the first matching section and, in it,
// the first matching key win; blanks around keys and values are ignored and
// one pair of matching quotes around a value is taken off; a missing key reads
// as the caller's default.
//
// Editing keeps every byte it does not have to change: line ends (CR LF or LF,
// a last line without one), blank lines, comments, the spelling of keys, the
// blanks around '=' and the quotes of a value that is rewritten. A new key goes
// after the last line of its section, a new section at the end of the file,
// both with the file's own line end (CR LF for a file that has none).
//
// Threads: a TIniProfile belongs to the thread that uses it. Nothing is cached
// between loads: load, edit and save again for every change, so that edits of
// other programs in between are not lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace IniProfile {

class TIniProfile {
  public:
    TIniProfile() = default;
    explicit TIniProfile(std::string_view text) { SetText(text); }

    // Reads the whole file; false with the reason when it cannot be read (a
    // missing file too), and the profile is then empty.
    bool LoadFromFile(const std::string& path, std::string* error = nullptr);
    // Replaces the file with Text() atomically, keeping its mode and following
    // a symbolic link (platform::files::ReplaceFileAtomic). A file that may
    // not be changed (platform::files::MayReplace) is refused and stays as it is.
    bool SaveToFile(const std::string& path, std::string* error = nullptr) const;

    void SetText(std::string_view text);
    std::string Text() const;
    // True once an edit changed a byte since the last load or SetText.
    bool Modified() const { return modified_; }

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // A decimal number, or hexadecimal after "0x"; the default when the key
    // is missing or its value is no number in the 32-bit range.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    // The section's "key=value" lines in file order, as read; comments
    // (';') and lines without '=' are left out.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(
        std::string_view section) const;

    // Sets the value, creating the key and its section when needed. Throws
    // std::invalid_argument for a line break or NUL in any argument, '=' or a
    // leading '[' or ';' in the key, or ']' in the section's name.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    // Removes every line of the key from the section; nothing when it is missing.
    void DeleteKey(std::string_view section, std::string_view key);

  private:
    struct TLine {
        std::string Text;
        std::string End;  // "\r\n", "\n", or "" for a last line without one
    };
    struct TRange {
        size_t Header;  // the section's header line
        size_t End;     // one past its last line
    };

    std::optional<TRange> FindSection(std::string_view section) const;
    std::optional<size_t> FindKey(const TRange& range, std::string_view key) const;
    std::string LineEnd() const;
    void Insert(size_t at, std::string text);

    std::vector<TLine> lines_;
    bool modified_ = false;
};

}  // namespace IniProfile
