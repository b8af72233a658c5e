/*
 * Translates between the five sensitivity levels and the "required_hits" threshold line of a rules
 * folder's local configuration file. WriteRequiredHits rewrites the threshold lines under
 * RulesFileLock. ReadSensitivity reads the file under the same lock and maps the last threshold
 * line back to a level. KeepUserThreshold copies the live folder's own setting into a candidate
 * folder during an update, and it relies on the caller holding that lock. SetThresholdLines and
 * UserThresholdLine are the line helpers the three share.
 */
#include "core/xqvRules/Sensitivity.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/xqvRules/RulesFolder.h"
#include "shared/RegistryCalls/RegVariant.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvRules {

namespace {

// The word may appear anywhere in a line, so a commented-out line, or one that only mentions it,
// also counts as a threshold line.
constexpr std::string_view kThresholdWord = "required_hits";

bool HoldsThresholdWord(const std::string& line) {
    return line.find(kThresholdWord) != std::string::npos;
}

// Each matching line is replaced, commented ones included, so that no copy with another value
// stays behind. For example, "# required_hits 5" and "required_hits 7.0" both become
// thresholdLine. With no match, the line is added at the end.
void SetThresholdLines(std::vector<std::string>& lines, const std::string& thresholdLine) {
    bool found = false;
    for (auto& line : lines) {
        if (!HoldsThresholdWord(line)) continue;
        line = thresholdLine;
        found = true;
    }
    if (!found) lines.push_back(thresholdLine);
}

// The last line that sets the threshold (not a comment); empty when none.
std::string UserThresholdLine(const std::vector<std::string>& lines) {
    std::string found;
    for (const auto& line : lines) {
        if (!HoldsThresholdWord(line)) continue;
        // Leading blanks and tabs are skipped before the test for '#', so "  # required_hits 5" is
        // treated as a comment and not as the user's setting.
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') continue;
        found = line;
    }
    return found;
}

}  // namespace

bool KeepUserThreshold(const std::string& liveRules, const std::string& candidateRules,
                       std::string& why) {
    std::vector<std::string> lines;
    // A live folder without a readable local file has no user setting to carry over, and that
    // counts as success.
    if (!ReadLines(LocalConfigOf(liveRules), lines)) return true;  // nothing to keep
    const std::string userLine = UserThresholdLine(lines);
    if (userLine.empty()) return true;
    const std::string path = LocalConfigOf(candidateRules);
    ReadLines(path, lines);  // none there: the file gets the line alone
    // The user's line overwrites every threshold line of the candidate, so the update's own
    // default cannot remain beside it.
    SetThresholdLines(lines, userLine);
    std::string error;
    // On success, why is left untouched.
    if (WriteLines(path, lines, &error)) return true;
    why = "the threshold could not be kept: " + error;
    return false;
}

void WriteRequiredHits(const std::string& programFolder, uint8_t threshold) {
    const std::string path = LocalConfigOf(WithSlash(programFolder) + kRules);
    // The lock is held across both the read and the write, so another call's read-modify-write
    // cannot slip in between and lose this change.
    std::lock_guard<std::mutex> files(RulesFileLock());
    std::vector<std::string> lines;
    // The call throws before anything is written, so an unreadable file stays as it was.
    if (!ReadLines(path, lines)) throw std::runtime_error("Cannot read " + path);
    // Whole numbers only, so the text has a '.' whatever the locale says.
    SetThresholdLines(lines, std::string(kThresholdWord) + " " + std::to_string(threshold) + ".0");
    std::string error;
    if (!WriteLines(path, lines, &error))
        throw std::runtime_error("Cannot write " + path + ": " + error);
}

// A higher level means fewer required hits. For example, level 3 gives 7, which WriteRequiredHits
// stores as "required_hits 7.0". Any level outside 1 to 5 gives 0.
uint8_t SensitivityThreshold(int level) {
    switch (level) {
        case 1:
            return 15;
        case 2:
            return 9;
        case 3:
            return 7;
        case 4:
            return 5;
        case 5:
            return 3;
        default:
            return 0;
    }
}

int ReadSensitivity(const std::string& programFolder) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> files(RulesFileLock());
        // The lock covers only the read; parsing runs after it is released. A missing or
        // unreadable file reports level 5.
        if (!ReadLines(LocalConfigOf(WithSlash(programFolder) + kRules), lines)) return 5;
    }
    // Level 5 also stands when no line holds the word.
    int level = 5;
    // Each matching line overwrites level, so the last one wins. Unlike KeepUserThreshold, this
    // loop also reads commented lines.
    for (const auto& line : lines) {
        if (!HoldsThresholdWord(line)) continue;
        // The bands are: 15 and up gives 1, 9 up to 15 gives 2, 7 up to 9 gives 3, 5 up to 7 gives
        // 4, and below 5 gives 5. Each value from SensitivityThreshold maps back to its own level.
        // For example, "required_hits 8.0" gives 3 and "required_hits 4.5" gives 5.
        const std::optional<double> value = RegistryCalls::VarToDouble(
            RegistryCalls::TRegVariant(xqvUtils::ExtractField(line, ' ', 1)));
        // A threshold that is not a number counts as the middle level.
        if (value && *value >= 15)
            level = 1;
        else if (value && *value >= 9)
            level = 2;
        else if (!value || *value >= 7)
            level = 3;
        else if (*value >= 5)
            level = 4;
        else
            level = 5;
    }
    return level;
}

}  // namespace xqvRules
