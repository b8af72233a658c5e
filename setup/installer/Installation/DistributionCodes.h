// Distribution codes: a distributor may put "SID.txt", "Defs.ini" and
// "Reseller.txt" beside the setup program; the codes they hold go under the
// codes key "FLQNAC", where the dispatch-page address reads them. "SID.txt"
// and "Defs.ini" are read when setup starts, "Reseller.txt" during the run,
// right after the main program has been copied. A missing file is skipped.
//
// What comes from these files is outside input: each file is read only up
// to kCodeFileLimit bytes, text that is not UTF-8 is taken as Windows-1252,
// control characters are dropped and every code is cut to kCodeLength
// characters, so what is stored is plain text of a bounded size.
//
// Every write is recorded in the install manifest; write failures are
// ignored. Threads: the caller's; none throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Installation {

class TInstallManifest;

inline constexpr size_t kCodeFileLimit = 64 * 1024;
inline constexpr size_t kCodeLength = 255;
// The licence shown by the wizard.
inline constexpr size_t kLicenceLimit = 1024 * 1024;
// "Prd" when "Reseller.txt" holds exactly one line.
inline constexpr const char* kDefaultProductCode = "57150";

// Bytes from a distributor's file as plain UTF-8 text: Windows-1252 when not
// valid UTF-8, a leading byte-order mark dropped, control characters removed
// (line breaks and tabs kept when keepLayout).
std::string PlainText(std::string_view bytes, bool keepLayout);
// The lines of a text file as a string list loads them: split at CR LF, LF
// or CR; a final line break adds no empty line.
std::vector<std::string> TextLines(std::string_view text);

// "SID.txt": a first line that is a positive integer is written as "Sid"
// (HKEY_CURRENT_USER), in decimal without leading zeros.
void ReadSidFile(const std::string& setupFolder, TInstallManifest& manifest);
// "Defs.ini": cd (Identification), dcc, drc (Distribution) and disp (Url)
// under HKEY_CURRENT_USER, mo (Affiliate) under HKEY_LOCAL_MACHINE, written in
// the order cd, dcc, drc, mo, disp; a missing key is written empty.
void LoadDistributionCodes(const std::string& setupFolder, TInstallManifest& manifest);
// "Reseller.txt": its first seven lines, as they stand, under the names of
// Affiliates::AffiliateValueNames; with exactly one line also "Prd" = "57150".
// False with the reason when the file exists but cannot be read whole.
bool WriteResellerCodes(const std::string& setupFolder, TInstallManifest& manifest,
                        std::string* error = nullptr);

// What setup does when it starts, before its window: the install record is
// read with its saves held (InstallManifest::LoadHeld), so that a run that
// installs nothing leaves none, and the codes of "SID.txt" and "Defs.ini"
// are written. False with the reason when the record cannot be used; the
// run then stops before it writes anything.
bool StartSetup(const std::string& setupFolder, TInstallManifest& manifest,
                std::string* error = nullptr);

// "License.txt" of the setup folder as plain text; empty when missing or
// unreadable. At most kLicenceLimit bytes are read.
std::string ReadLicenceText(const std::string& setupFolder);

}  // namespace Installation
