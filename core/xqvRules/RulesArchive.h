// The rules archive of an update: unpacking it within its bounds, and vetting
// the "rules" folder it brings before anything of it is installed.
//
// The archive's rules are refused when they could make the scoring program
// run code (a ".pre" file, a "loadplugin" or "tryplugin" line, an "include"
// of a path outside the rules folder) or replace the learning database
// ("rules/bayes"); anything but plain files and folders is refused too.
// Lines are read as the scoring program reads them: comments go (an escaped
// '#' stays), blanks around go, a "lang xx" prefix goes, and a setting's name
// counts without case and with '-' as '_'.
//
// Threads: any. Reads only below the folders it is given (links are not
// followed) and writes only into the unpack folder. RulesArchiveRefusal never
// throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/unzip/ZipExtract.h"

namespace xqvRules {

// Unpacks the ZIP archive into the folder (which exists), to at most
// unpackedLimit bytes; entries stored as symbolic links are refused. Nothing
// when it was unpacked whole; else why not, for the user (ZipFailureText of
// the first entry that failed, "... would unpack to more than N bytes").
std::optional<std::string> UnpackRulesArchive(const std::string& archive, const std::string& folder,
                                              uint64_t unpackedLimit);

// What is wrong, in words, naming the entry as the archive stores it
// ("the rules archive was refused: rules/etc is a symbolic link", "the rules
// archive is not a valid ZIP archive").
std::string ZipFailureText(const unzip::TZipFailure& failure);

// Why the unpacked rules folder may not be installed, naming the file as the
// archive does ("rules/80.cf line 2 loads a plug-in"); nothing when it may.
// A folder that cannot be read is refused.
std::optional<std::string> RulesArchiveRefusal(const std::string& rulesFolder);

}  // namespace xqvRules
