// The rules unit's own view of the program folder: the names of the rules
// folder and of what an update puts beside it, the lock that guards the live
// rules folder's local configuration, and the small file steps the update,
// the swap and the sensitivity share. For the rules unit only.
//
// Threads: any. RulesFileLock() guards the threshold's read-modify-write and
// the swap's renames (during which "rules" is not there).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/MoveFiles.h"

namespace xqvRules {

inline constexpr const char* kRules = "rules";
inline constexpr const char* kCandidate = "rules.new";
inline constexpr const char* kOldRules = "rules.old";
inline constexpr const char* kDatabase = "bayes";
inline constexpr const char* kLocalConfig = "local.cf";

std::mutex& RulesFileLock();

// The folder with a trailing '/' (none added to an empty one).
std::string WithSlash(std::string folder);
// rulesFolder + "/local.cf".
std::string LocalConfigOf(const std::string& rulesFolder);

// Writes a failure of the rules unit to the program log.
void Report(const std::string& text);

// Without following links; never throw.
using platform::files::Children;
using platform::files::Exists;
using platform::files::IsFolder;
using platform::files::Rename;
// The text of errno, for messages.
std::string LastError();

// The file's lines without their ends (LF or CR LF); false when it is not a
// readable file.
bool ReadLines(const std::string& path, std::vector<std::string>& lines);
// Replaces the file whole, each line ended by LF as the scoring program reads
// it here, keeping the file's permissions.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines, std::string* error);

// Removes a folder that an update left, unless it holds a learning database:
// that is the user's training and is never deleted (it is reported instead).
void RemoveLeftover(const std::filesystem::path& folder);

}  // namespace xqvRules
