// The vetting of an unpacked rules archive, on any rules folder: the input is
// split into files at lines "=== <name>" (a name starting with '@' makes a
// symbolic link to the first line of its text instead), kept inside a fresh
// private folder. The check never throws and never changes a file, inside the
// folder or beside it; it always refuses a ".pre" file, a "loadplugin" or
// "tryplugin" line, an include of an absolute, home or parent path from the
// top, a "bayes" entry and anything but plain files and folders; and it
// accepts a folder of plain files whose text has nothing that could load
// code or include a file.
#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"
#include "core/xqvRules/RulesArchive.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxFiles = 16;
constexpr size_t kMaxDepth = 4;
constexpr size_t kMaxComponent = 64;

struct TEntry {
    std::vector<std::string> parts;  // the path inside the rules folder
    std::string text;
    bool link = false;
};

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Components that stay inside the folder: no empty, "." or ".." parts, no NULs.
std::vector<std::string> SafeParts(std::string_view name) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= name.size() && parts.size() < kMaxDepth) {
        size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        std::string part(name.substr(at, std::min(end - at, kMaxComponent)));
        part.erase(std::remove(part.begin(), part.end(), '\0'), part.end());
        if (part == "." || part == "..") part = "_";
        if (!part.empty()) parts.push_back(part);
        at = end + 1;
    }
    return parts;
}

std::vector<TEntry> Split(std::string_view input) {
    std::vector<TEntry> entries;
    TEntry current;
    current.parts = {"00_input.cf"};
    size_t at = 0;
    while (at < input.size()) {
        size_t end = input.find('\n', at);
        const size_t next = end == std::string_view::npos ? input.size() : end + 1;
        const std::string_view line = input.substr(at, next - at);
        if (line.starts_with("=== ")) {
            if (entries.size() + 1 >= kMaxFiles) break;
            entries.push_back(std::move(current));
            current = {};
            std::string_view name = line.substr(4);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.remove_suffix(1);
            current.link = name.starts_with("@");
            if (current.link) name.remove_prefix(1);
            current.parts = SafeParts(name);
            if (current.parts.empty()) current.parts = {"file" + std::to_string(entries.size())};
        } else {
            current.text += line;
        }
        at = next;
    }
    entries.push_back(std::move(current));
    return entries;
}

// Every entry below the folder, links not followed: its kind and bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().lexically_relative(folder).string();
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_symlink(status)) {
            found[name] = "link " + fs::read_symlink(it->path(), ec).string();
        } else if (fs::is_directory(status)) {
            found[name] = "folder";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            found[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return found;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first word of a line and the rest after blanks, read plainly: only
// lines with no '#' before the word count.
std::optional<std::pair<std::string, std::string_view>> Setting(std::string_view line) {
    size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    if (end == at || line.substr(0, end).find('#') != std::string_view::npos) return std::nullopt;
    size_t value = end;
    while (value < line.size() && IsBlank(line[value])) ++value;
    return std::pair{Lower(line.substr(at, end - at)), line.substr(value)};
}

// Whether the file plainly loads code or includes a file outside the folder.
bool MustRefuseText(const std::string& text, bool topLevel) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto setting = Setting(line);
        // "lang xx <setting>" counts as the setting.
        if (setting && setting->first == "lang") {
            const auto language = Setting(setting->second);
            setting = language ? Setting(language->second) : std::nullopt;
        }
        if (setting) {
            const auto& [key, value] = *setting;
            if (key == "loadplugin" || key == "tryplugin") return true;
            if (key == "include" && (value.starts_with("/") || value.starts_with("~") ||
                                     (topLevel && value.starts_with("../"))))
                return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<TEntry> entries = Split(fuzzsupport::AsText(data, size));
    const fs::path base = fuzzsupport::FreshFolder("rules-archive");
    const fs::path rules = base / "rules";
    fs::create_directories(rules);
    // Beside the rules folder: what a link or an include could reach.
    fuzzsupport::WriteFile((base / "outside.cf").string(), "loadplugin Outside::Plugin\n");

    bool mustRefuse = false;
    bool harmless = true;
    for (const TEntry& entry : entries) {
        fs::path path = rules;
        for (const auto& part : entry.parts) path /= part;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec || fs::exists(fs::symlink_status(path, ec))) continue;  // the name is taken
        if (entry.link) {
            const std::string target = entry.text.substr(0, entry.text.find('\n'));
            fs::create_symlink(target.empty() ? "../outside.cf" : target, path, ec);
            if (ec) continue;
            mustRefuse = true;
            continue;
        }
        std::ofstream out(path, std::ios::binary);
        out.write(entry.text.data(), static_cast<std::streamsize>(entry.text.size()));
        out.close();
        if (!out) continue;
        if (entry.parts.front() == "bayes") mustRefuse = true;
        if (Lower(path.extension().string()) == ".pre") mustRefuse = true;
        if (MustRefuseText(entry.text, entry.parts.size() == 1)) mustRefuse = true;
        const std::string lower = Lower(entry.text);
        if (lower.find("plugin") != std::string::npos || lower.find("include") != std::string::npos)
            harmless = false;
    }
    // A folder made for a name that then held no file is still plain.
    for (fs::recursive_directory_iterator it(rules), end; it != end; ++it) {
        const fs::path inRules = it->path().lexically_relative(rules);
        if (*inRules.begin() == "bayes") mustRefuse = true;
    }
    harmless = harmless && !mustRefuse;

    const auto before = Snapshot(base);
    std::optional<std::string> refusal;
    try {
        refusal = xqvRules::RulesArchiveRefusal(rules.string());
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, std::string("the check threw: ") + e.what());
    } catch (...) {
        FUZZ_CHECK(false, "the check threw");
    }
    FUZZ_CHECK(Snapshot(base) == before, "the check changed a file");
    if (mustRefuse) FUZZ_CHECK(refusal.has_value(), "rules that can run code were accepted");
    if (harmless)
        FUZZ_CHECK(!refusal.has_value(), "harmless rules were refused: " + refusal.value_or(""));
    if (refusal) FUZZ_CHECK(!refusal->empty(), "a refusal without a reason");
    return 0;
}
