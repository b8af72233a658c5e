// The filter sensitivity: the "required_hits" line of the live rules'
// local configuration (programFolder + "rules/local.cf"), as five levels.
//
// Threads: any; each call waits only for the swap's renames and for another
// call's read-modify-write (RulesFolder.h).
#pragma once

#include <cstdint>
#include <string>

namespace xqvRules {

// Sets the threshold in programFolder + "rules/local.cf": every line holding
// "required_hits" (commented ones too) becomes "required_hits <n>.0", or the
// line is appended when there is none. The file is replaced atomically, with
// LF line ends. Throws std::runtime_error when the file cannot be read or
// written (nothing is changed then).
void WriteRequiredHits(const std::string& programFolder, uint8_t threshold);

// The thresholds written for the levels 1 to 5 (15, 9, 7, 5, 3); 0 for other levels.
uint8_t SensitivityThreshold(int level);

// The level (1 to 5) of the last "required_hits" line of the local
// configuration: its text between the first and the second blank is the
// threshold; 3 when that is not a number, 5 without such a line or file.
int ReadSensitivity(const std::string& programFolder);

// For the update: gives the candidate rules folder the live folder's last
// threshold line that is not a comment, so an update never changes the
// user's sensitivity. True when there was nothing to keep or it was kept;
// false, with why set, when the candidate's file could not be written. Call
// with RulesFileLock() held.
bool KeepUserThreshold(const std::string& liveRules, const std::string& candidateRules,
                       std::string& why);

}  // namespace xqvRules
