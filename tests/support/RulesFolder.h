// A program folder of a test's own for the scoring program's files: the
// staged scoring program (a link), a copy of the staged rules, and a stand-in
// program file for the dispatch address; and the ZIP archives a rules update
// downloads, made by Python's zipfile module (deflated entries).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using TZipEntries = std::vector<std::pair<std::string, std::string>>;

// Writes the archive at path with the entries (name, bytes) in order; fails
// the test on error. The entries named in links are stored as Unix symbolic
// links whose target is their bytes.
void MakeZipArchive(const std::string& path, const TZipEntries& entries,
                    const std::vector<std::string>& links = {});

// Fills folder (ending in '/') from the stage folder (ending in '/'): the
// "spamassassin" link, "rules/" copied, and a program file "quillon" (a link
// to the staged program when linkProgram is set, so that it carries its
// version, else a small text file). Returns the program file's path; fails
// the test on error.
std::string MakeProgramFolder(const std::string& folder, const std::string& stageFolder,
                              bool linkProgram = false);

}  // namespace testsupport
