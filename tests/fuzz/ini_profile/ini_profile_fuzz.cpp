// The profile reader and editor on any text: a load keeps every byte, a read
// finds the first key of the first section, a written value reads back (also
// after the text is loaded again) without changing any other section's
// values, and a deleted key is gone.
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/text/Ascii.h"
#include "shared/IniProfile/IniProfile.h"

namespace {

using IniProfile::TIniProfile;
using TValues = std::vector<std::pair<std::string, std::string>>;

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The section names the text's header lines give: after the '[' up to a ']'
// or the line's end, without the blanks around.
std::vector<std::string> SectionNames(std::string_view text) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < text.size() && names.size() < 8) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = TrimBlanks(line);
        if (line.empty() || line.front() != '[') continue;
        line.remove_prefix(1);
        names.emplace_back(TrimBlanks(line.substr(0, line.find(']'))));
    }
    return names;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return platform::text::EqualsNoCase(a, b);
}

// What a section's values read as before an edit elsewhere.
TValues Snapshot(const TIniProfile& p, const std::string& section) {
    return p.ReadSectionValues(section);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzzsupport::AsText(data, size);
    TIniProfile profile(text);
    FUZZ_CHECK(profile.Text() == text, "a load without edits changed the text");
    FUZZ_CHECK(!profile.Modified(), "a load counts as an edit");

    const auto sections = SectionNames(text);
    for (const std::string& section : sections) {
        if (!profile.SectionExists(section)) continue;
        const TValues values = profile.ReadSectionValues(section);
        for (size_t i = 0; i < values.size() && i < 16; ++i) {
            const auto& [key, value] = values[i];
            // The first key of that name in the section is the one read.
            size_t first = 0;
            while (!EqualsNoCase(values[first].first, key)) ++first;
            if (first != i) continue;
            FUZZ_CHECK(profile.ValueExists(section, key), "a listed key does not exist: " + key);
            FUZZ_CHECK(profile.ReadString(section, key, "") == value,
                       "a key reads otherwise than its section lists it: " + key);
            profile.ReadInteger(section, key, 7);

            // Edit a copy: the new value reads back, every other section stays.
            TIniProfile edited(text);
            std::vector<std::pair<std::string, TValues>> others;
            for (const std::string& other : sections) {
                if (!EqualsNoCase(other, section))
                    others.emplace_back(other, Snapshot(edited, other));
            }
            try {
                edited.WriteString(section, key, "fuzz=value;1");
            } catch (const std::invalid_argument&) {
                continue;
            }
            FUZZ_CHECK(edited.ReadString(section, key, "") == "fuzz=value;1",
                       "a written value does not read back: [" + section + "] " + key);
            TIniProfile reloaded(edited.Text());
            FUZZ_CHECK(
                reloaded.ReadString(section, key, "") == "fuzz=value;1",
                "a written value is lost when the text is loaded again: [" + section + "] " + key);
            for (const auto& [other, before] : others) {
                FUZZ_CHECK(reloaded.ReadSectionValues(other) == before,
                           "writing [" + section + "] " + key + " changed section [" + other + "]");
            }
            edited.DeleteKey(section, key);
            FUZZ_CHECK(!edited.ValueExists(section, key),
                       "a deleted key is still there: [" + section + "] " + key);
        }
    }

    // A new section and key at the end of whatever the text holds.
    TIniProfile added(text);
    added.WriteString("Fuzz New Section", "NewKey", "new value");
    TIniProfile again(added.Text());
    FUZZ_CHECK(again.ReadString("fuzz new section", "newkey", "") == "new value" ||
                   profile.SectionExists("Fuzz New Section"),
               "a new section's key is lost when the text is loaded again");
    return 0;
}
