#include "shared/xqvUtils/xqvUtils.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/files/Folders.h"
#include "platform/files/TempFiles.h"
#include "platform/shell/Xdg.h"
#include "shared/RegistryCalls/RegistryCalls.h"

namespace xqvUtils {

namespace fs = std::filesystem;

TRegistryEx::TRegistryEx() { SetLazyWrite(false); }

bool TRegistryEx::GetKeyInfo(platform::registry::KeyInfo& info) const {
    return TRegistry::GetKeyInfo(info);
}

void TRegistryEx::GetKeyNames(std::vector<std::string>& names) const {
    names.clear();
    platform::registry::KeyInfo info;
    if (GetKeyInfo(info)) TRegistry::GetKeyNames(names);
}

std::string GetDataFolder() { return platform::shell::XdgDataHome() + "/Farlake/Quillon"; }

std::string GetProgramFilesDir() {
    std::string dir = RegistryCalls::GetRegistryString(
        RegistryCalls::HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
        "ProgramFilesDir");
    if (!dir.empty()) return dir;
    return platform::shell::HomeFolder() + "/.local/opt";
}

namespace {

// An absolute, tidied form of the path without a trailing separator.
fs::path Absolute(std::string_view text) {
    std::error_code ec;
    fs::path p = text.empty() ? fs::current_path(ec) : fs::path(std::string(text));
    if (p.is_relative()) p = fs::current_path(ec) / p;
    p = p.lexically_normal();
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

uint32_t RandomNumber() {
    uint32_t x = 0;
    if (::getrandom(&x, sizeof x, 0) != sizeof x) {
        // Only a fallback when the kernel's source fails.
        x = static_cast<uint32_t>(::getpid()) ^
            static_cast<uint32_t>(std::rand());  // NOLINT(cert-msc50-cpp)
    }
    return x;
}

}  // namespace

std::string ParentFolder(std::string_view folder) {
    fs::path p = Absolute(folder);
    fs::path parent = p.parent_path();
    return parent.empty() ? std::string("/") : parent.string();
}

std::string GetTempFolder() { return platform::files::TempFolder(); }

std::string MakeTempFileName(std::string_view prefix) {
    return platform::files::MakeTempFile(prefix);
}

void SplitString(std::string_view text, char separator, std::vector<std::string>* list) {
    if (!list) return;
    list->clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) list->emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string ExtractField(std::string_view text, char separator, int index) {
    if (index < 0) return {};
    std::string out;
    int count = 0;
    for (char c : text) {
        if (c == separator) {
            if (++count > index) break;
        } else if (count == index) {
            out.push_back(c);
        }
    }
    return out;
}

std::string ReplaceChar(std::string_view text, char oldChar, char newChar) {
    std::string out(text);
    for (char& c : out) {
        if (c == oldChar) c = newChar;
    }
    return out;
}

std::string BackslashToSlash(std::string_view path) { return ReplaceChar(path, '\\', '/'); }

std::string NewGUIDText() {
    uint8_t b[16];
    if (::getrandom(b, sizeof b, 0) != sizeof b) {
        for (auto& x : b) x = static_cast<uint8_t>(RandomNumber());
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

bool IsGUIDText(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

int64_t DayDifference(RegistryCalls::TDateTime first, RegistryCalls::TDateTime second) {
    // nearbyint rounds to nearest with halves to even in the default rounding mode.
    return static_cast<int64_t>(std::nearbyint(second.days - first.days));
}

void ClearAttributes(std::string_view path) {
    platform::files::MakeOwnerWritable(std::string(path));
}

void DeleteTree(std::string_view path) {
    if (path.empty()) return;
    fs::path target = Absolute(path);
    fs::path home = Absolute(platform::shell::HomeFolder());
    if (target == target.root_path() || target == home) return;
    // Nor a folder that holds the home folder.
    auto [mis, _] = std::mismatch(target.begin(), target.end(), home.begin(), home.end());
    if (mis == target.end()) return;
    platform::files::RemoveTree(target.string());
}

}  // namespace xqvUtils
