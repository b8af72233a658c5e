#include "setup/installer/Installation/DistributionCodes.h"

#include <cstdint>
#include <optional>

#include "platform/files/ReadFile.h"
#include "platform/text/Utf8.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/Installation/InstallOps.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/IniProfile/IniProfile.h"

namespace Installation {

using RegistryCalls::HKEY_CURRENT_USER;
using RegistryCalls::HKEY_LOCAL_MACHINE;
using RegistryCalls::TRegKind;
using RegistryCalls::TRegVariant;

namespace {

enum class TRead { Read, Missing, Failed };

// The file's bytes, at most limit of them; Failed when it is there but
// cannot be read or is larger.
TRead ReadCodeFile(const std::string& path, size_t limit, std::string& text,
                   std::string* error = nullptr) {
    using platform::files::TReadResult;
    std::string reason;
    switch (platform::files::ReadRegularFile(path, text, limit + 1, &reason)) {
        case TReadResult::Read:
            if (text.size() <= limit) return TRead::Read;
            reason = "larger than " + std::to_string(limit / 1024) + " KiB";
            break;
        case TReadResult::Missing:
            return TRead::Missing;
        case TReadResult::NotRegular:
            reason = "not a regular file";
            break;
        case TReadResult::Failed:
            break;
    }
    if (error) *error = path + ": " + reason;
    return TRead::Failed;
}

// A code as stored: plain text on one line, at most kCodeLength characters.
std::string Code(std::string_view line) {
    const std::string text = PlainText(line, false);
    size_t i = 0;
    size_t characters = 0;
    while (i < text.size() && characters < kCodeLength) {
        const size_t n = platform::text::DecodeUtf8(text, i);
        i += n ? n : 1;
        ++characters;
    }
    return text.substr(0, i);
}

void WriteCode(TInstallManifest& manifest, RegistryCalls::RootKey root, const char* name,
               const std::string& value) {
    SetRecordedValue(manifest, root, Affiliates::kCodesKey, TRegKind::String, name,
                     TRegVariant(value));
}

// The line as a number the way a string-to-integer conversion takes it:
// decimal, an optional sign, nothing else; -1 when it is not one.
int64_t LineNumber(std::string_view line) {
    size_t i = 0;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    if (i == line.size()) return -1;
    int64_t n = 0;
    for (; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        n = n * 10 + (line[i] - '0');
        if (n > INT32_MAX) return -1;
    }
    return negative ? -n : n;
}

}  // namespace

std::string PlainText(std::string_view bytes, bool keepLayout) {
    std::string text = platform::text::IsUtf8(bytes) ? std::string(bytes)
                                                     : platform::text::Windows1252ToUtf8(bytes);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t n = platform::text::DecodeUtf8(text, i, &cp);
        if (n == 0) {  // cannot happen after the conversion; skip the byte
            ++i;
            continue;
        }
        const bool layout = cp == '\n' || cp == '\r' || cp == '\t';
        const bool control = cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0);
        if (!control || (keepLayout && layout)) out.append(text, i, n);
        i += n;
    }
    return out;
}

std::vector<std::string> TextLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

void ReadSidFile(const std::string& setupFolder, TInstallManifest& manifest) {
    std::string text;
    if (ReadCodeFile(setupFolder + "SID.txt", kCodeFileLimit, text) != TRead::Read) return;
    const auto lines = TextLines(text);
    const int64_t sid = lines.empty() ? 0 : LineNumber(lines[0]);
    if (sid > 0) WriteCode(manifest, HKEY_CURRENT_USER, "Sid", std::to_string(sid));
}

void LoadDistributionCodes(const std::string& setupFolder, TInstallManifest& manifest) {
    std::string text;
    if (ReadCodeFile(setupFolder + "Defs.ini", kCodeFileLimit, text) != TRead::Read) return;
    const IniProfile::TIniProfile ini(text);
    const std::string cd = Code(ini.ReadString("Identification", "cd", ""));
    const std::string dcc = Code(ini.ReadString("Distribution", "dcc", ""));
    const std::string drc = Code(ini.ReadString("Distribution", "drc", ""));
    const std::string mo = Code(ini.ReadString("Affiliate", "mo", ""));
    const std::string disp = Code(ini.ReadString("Url", "disp", ""));
    WriteCode(manifest, HKEY_CURRENT_USER, "cd", cd);
    WriteCode(manifest, HKEY_CURRENT_USER, "dcc", dcc);
    WriteCode(manifest, HKEY_CURRENT_USER, "drc", drc);
    WriteCode(manifest, HKEY_LOCAL_MACHINE, "mo", mo);
    WriteCode(manifest, HKEY_CURRENT_USER, "disp", disp);
}

bool WriteResellerCodes(const std::string& setupFolder, TInstallManifest& manifest,
                        std::string* error) {
    std::string text;
    switch (ReadCodeFile(setupFolder + "Reseller.txt", kCodeFileLimit, text, error)) {
        case TRead::Missing:
            return true;
        case TRead::Failed:
            return false;
        case TRead::Read:
            break;
    }
    const auto lines = TextLines(text);
    const auto& names = Affiliates::AffiliateValueNames;
    for (size_t i = 0; i < lines.size() && i < names.size(); ++i) {
        WriteCode(manifest, HKEY_CURRENT_USER, std::string(names[i]).c_str(), Code(lines[i]));
        if (i == 0 && lines.size() == 1)
            WriteCode(manifest, HKEY_CURRENT_USER, "Prd", kDefaultProductCode);
    }
    return true;
}

bool StartSetup(const std::string& setupFolder, TInstallManifest& manifest, std::string* error) {
    const bool usable = manifest.LoadHeld(error);
    ReadSidFile(setupFolder, manifest);
    LoadDistributionCodes(setupFolder, manifest);
    return usable;
}

std::string ReadLicenceText(const std::string& setupFolder) {
    std::string text;
    if (ReadCodeFile(setupFolder + "License.txt", kLicenceLimit, text) == TRead::Missing) return {};
    // A larger file shows its first part rather than nothing.
    if (text.size() > kLicenceLimit) text.resize(kLicenceLimit);
    return PlainText(text, true);
}

}  // namespace Installation
