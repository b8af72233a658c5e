/*
 * Unpacks a downloaded rules archive and decides whether the unpacked rules may be installed.
 * UnpackRulesArchive extracts every entry under a size limit and turns the extractor's failures
 * into one message through ZipFailureText. RulesArchiveRefusal then walks the unpacked rules
 * folder. It refuses the learning database, anything that is neither a plain file nor a folder,
 * plug-in files, and rule lines that load plug-ins or include files outside the folder. Both
 * return no value when nothing is wrong, and otherwise a message naming the first problem found.
 */
#include "core/xqvRules/RulesArchive.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "core/xqvRules/RulesFolder.h"
#include "platform/text/Ascii.h"
#include "shared/unzip/ZipExtract.h"
#include "shared/unzip/ZipRead.h"
#include "shared/unzip/unzip.h"

namespace xqvRules {

namespace {

namespace fs = std::filesystem;

// Drops leading and trailing whitespace; all-blank text gives an empty string.
std::string Trimmed(std::string_view text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return std::string(text.substr(a, b - a));
}

// Splits off the first blank-separated word.
std::pair<std::string, std::string> FirstWord(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    // For "include  sub/a.cf " this gives "include" and "sub/a.cf"; text without a blank gives the
    // whole text and an empty rest.
    return {text.substr(0, end), Trimmed(std::string_view(text).substr(end))};
}

// Whether an included path stays inside the rules folder. The scoring
// program takes it relative to the including file and expands "~" and
// "__name__" words, so those never count as inside.
bool IncludeInside(const std::string& value, const fs::path& fileFolder) {
    if (value.empty()) return true;  // the check of the candidate refuses it
    if (value[0] == '/' || value[0] == '~' || value.find("__") != std::string::npos) return false;
    // Resolved against the including file's folder. From "sub", "../x.cf" becomes "x.cf" and stays
    // inside, while "../../x.cf" becomes "../x.cf" and starts with "..".
    const fs::path target = (fileFolder / value).lexically_normal();
    return target.empty() || *target.begin() != "..";
}

// Why one file of the archive's rules may not be installed; empty when it may.
// inRules: its path inside the rules folder; name: as the archive names it.
std::string CodeInFile(const fs::path& file, const fs::path& inRules, const fs::path& name) {
    std::vector<std::string> lines;
    if (!ReadLines(file.string(), lines)) return name.string() + " cannot be read";
    int number = 0;
    for (const auto& raw : lines) {
        ++number;
        std::string line;
        for (size_t i = 0; i < raw.size(); ++i) {
            // A '#' not preceded by a backslash starts a comment, and the rest of the line is not
            // checked.
            if (raw[i] == '#' && (i == 0 || raw[i - 1] != '\\')) break;
            line += raw[i];
        }
        auto [key, value] = FirstWord(Trimmed(line));
        // A "lang" line carries a language word and then a directive: "lang de include ../x.cf" is
        // checked as "include" with "../x.cf".
        if (key == "lang") std::tie(key, value) = FirstWord(FirstWord(value).second);
        // Keys are compared in lower case with '-' read as '_', so "LoadPlugin" still matches
        // "loadplugin".
        for (char& c : key) c = c == '-' ? '_' : platform::text::AsciiLower(c);
        const std::string where = name.string() + " line " + std::to_string(number);
        // The first offending line is reported, and the rest of the file is not read.
        if (key == "loadplugin" || key == "tryplugin") return where + " loads a plug-in";
        if (key == "include" && !IncludeInside(value, inRules.parent_path()))
            return where + " includes a file outside the rules folder";
    }
    return {};
}

std::string RefusalOf(const fs::path& rules) {
    std::error_code ec;
    // Errors land in ec instead of throwing. The loop stops at the first one, and the message
    // after the loop reports it.
    for (fs::recursive_directory_iterator it(rules, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path inRules = it->path().lexically_relative(rules);
        // Any entry whose first component inside the rules folder has the database's name is
        // refused, including that folder itself as soon as it is met.
        if (*inRules.begin() == kDatabase) return "it would replace the learning database";
        // Named as in the archive.
        const fs::path relative = fs::path(kRules) / inRules;
        // symlink_status does not follow links, so a link is refused as not a plain file rather
        // than checked through its target.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) return relative.string() + " is not a plain file";
        // Extensions are compared in lower case, so "a.PRE" is refused like "a.pre".
        const std::string extension = platform::text::AsciiLower(relative.extension().string());
        if (extension == ".pre") return relative.string() + " is a plug-in file";
        if (std::string why = CodeInFile(it->path(), inRules, relative); !why.empty()) return why;
    }
    if (ec) return "its rules cannot be read: " + ec.message();
    return {};
}

// An entry's name as the archive stores it, fit for one line of a message:
// control bytes show as '?', and a name longer than any a file may have is cut.
std::string ShownName(std::string_view stored) {
    if (stored.empty()) return "an entry without a name";
    std::string shown;
    // Cut to kMaxZipName bytes, with "..." added when the stored name is longer.
    for (char c : stored.substr(0, unzip::kMaxZipName)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    if (stored.size() > unzip::kMaxZipName) shown += "...";
    return shown;
}

}  // namespace

std::string ZipFailureText(const unzip::TZipFailure& failure) {
    const std::string name = ShownName(failure.StoredName);
    switch (failure.Code) {
        case unzip::kZipBadArchive:
            return "the rules archive is not a valid ZIP archive";
        case unzip::kZipLinkEntry:
            return "the rules archive was refused: " + name + " is a symbolic link";
        case unzip::kZipUnsafeName:
            // One code covers three refusals, told apart by the stored name: a zero byte is
            // checked first, then a name that is too long, and otherwise a path leading out of the
            // folder.
            if (failure.StoredName.find('\0') != std::string::npos)
                return "the rules archive was refused: " + name + " has a zero byte in its name";
            if (failure.StoredName.size() > unzip::kMaxZipName)
                return "the rules archive was refused: " + name + " has a name longer than " +
                       std::to_string(unzip::kMaxZipName) + " bytes";
            return "the rules archive was refused: " + name + " lies outside the rules folder";
        case unzip::kZipBadCRC:
            return "the rules archive is damaged: " + name + " does not match its checksum";
        case unzip::kZipTruncated:
            return "the rules archive is damaged: " + name + " is cut short";
        case unzip::kZipBadData:
            return "the rules archive is damaged: " + name + " holds data that cannot be unpacked";
        case unzip::kZipBadMethod:
            return "the rules archive cannot be unpacked: " + name +
                   " is packed by a method this program does not know";
        case unzip::kZipEncrypted:
            return "the rules archive cannot be unpacked: " + name + " is encrypted";
        case unzip::kZipCannotWrite:
            return "the rules archive could not be unpacked: " + name + " could not be written";
        case unzip::kZipTooLarge:
            return "the rules archive would unpack to more than its size limit";
        default:
            return "the rules archive is damaged: " + name + " cannot be unpacked";
    }
}

std::optional<std::string> UnpackRulesArchive(const std::string& archive, const std::string& folder,
                                              uint64_t unpackedLimit) {
    std::vector<unzip::TZipFailure> failures;
    if (unzip::ExtractAllFromZip(archive, folder, &failures, unpackedLimit)) return {};
    // A size-limit failure anywhere in the list wins over the first failure, so the message names
    // the limit rather than whichever failure came first.
    const auto bomb = std::find_if(failures.begin(), failures.end(),
                                   [](const auto& f) { return f.Code == unzip::kZipTooLarge; });
    if (bomb != failures.end())
        return "the rules archive would unpack to more than " + std::to_string(unpackedLimit) +
               " bytes";
    // A failed extraction that reported no failure still gets a message.
    if (failures.empty()) return std::string("the rules archive is damaged");
    return ZipFailureText(failures.front());
}

std::optional<std::string> RulesArchiveRefusal(const std::string& rulesFolder) {
    // An exception from reading or walking the unpacked rules becomes a refusal message instead of
    // leaving this function.
    try {
        std::string why = RefusalOf(rulesFolder);
        if (why.empty()) return {};
        return why;
    } catch (const std::exception& e) {
        return std::string("its rules cannot be read: ") + e.what();
    }
}

}  // namespace xqvRules
