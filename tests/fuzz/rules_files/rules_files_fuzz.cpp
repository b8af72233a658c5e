// The scoring program's local configuration as the options read and edit it,
// on any text: the sensitivity read is one of the five levels, a threshold
// written reads back as its level, every other line stays as it was and in
// its order, and the dispatch service's status line gives a number only for
// a field that is one.
#include <charconv>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/xqvRules/RulesUpdate.h"
#include "core/xqvRules/Sensitivity.h"

namespace {

// The lines as the options read them: ended by LF, a CR before it dropped
// (readCr) or, for what they wrote, kept as data.
std::vector<std::string> LinesOf(std::string_view text, bool readCr = true) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(at, end - at));
        if (readCr && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> OtherLines(std::string_view text, bool readCr = true) {
    std::vector<std::string> kept;
    for (auto& line : LinesOf(text, readCr))
        if (line.find("required_hits") == std::string::npos) kept.push_back(std::move(line));
    return kept;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzzsupport::AsText(data, size);

    for (int field = 0; field < 4; ++field) {
        const auto number = xqvRules::StatusLineNumber(text, field);
        if (!number) continue;
        // The field, split at '|', must be that number with blanks around.
        size_t at = 0;
        for (int i = 0; i < field; ++i) at = text.find('|', at) + 1;
        std::string_view f = text.substr(at, text.find('|', at) - at);
        while (!f.empty() && Blank(f.front())) f.remove_prefix(1);
        while (!f.empty() && Blank(f.back())) f.remove_suffix(1);
        int32_t parsed = 0;
        const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), parsed);
        FUZZ_CHECK(ec == std::errc() && end == f.data() + f.size() && parsed == *number,
                   "a status line field read as a number it is not: \"" + std::string(f) + "\"");
    }

    const std::string folder = fuzzsupport::FreshFolder("rules-program") + "/";
    std::filesystem::create_directories(folder + "rules");
    const std::string local = folder + "rules/local.cf";
    fuzzsupport::WriteFile(local, text);
    const int before = xqvRules::ReadSensitivity(folder);
    FUZZ_CHECK(before >= 1 && before <= 5,
               "a sensitivity outside the levels: " + std::to_string(before));

    const int level = size == 0 ? 3 : data[0] % 5 + 1;
    xqvRules::WriteRequiredHits(folder, xqvRules::SensitivityThreshold(level));
    FUZZ_CHECK(xqvRules::ReadSensitivity(folder) == level,
               "a written threshold does not read back as its level " + std::to_string(level));
    const std::string written = fuzzsupport::ReadFile(local);
    FUZZ_CHECK(OtherLines(written, false) == OtherLines(text),
               "writing the threshold changed the other lines");
    const std::string line =
        "required_hits " + std::to_string(xqvRules::SensitivityThreshold(level)) + ".0";
    for (const auto& l : LinesOf(written, false)) {
        if (l.find("required_hits") != std::string::npos)
            FUZZ_CHECK(l == line, "a threshold line was left as \"" + l + "\"");
    }
    return 0;
}
