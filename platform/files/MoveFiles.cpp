#include "platform/files/MoveFiles.h"

#include <fnmatch.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

namespace platform::files {

namespace fs = std::filesystem;

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

bool Rename(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::vector<fs::path> Children(const fs::path& folder) {
    std::vector<fs::path> children;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path());
    return children;
}

namespace {

bool Copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec) return false;
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, ec);
        return !ec;
    }
    if (fs::is_directory(status)) {
        if (!fs::create_directory(to, ec)) return false;
        fs::permissions(to, status.permissions(), ec);
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
            if (!Copy(it->path(), to / it->path().filename())) return false;
        }
        return !ec;
    }
    if (fs::is_regular_file(status)) return fs::copy_file(from, to, ec) && !ec;
    return false;  // devices, pipes and sockets are not moved
}

// A hidden name for the copy in progress, unlikely to meet another one.
std::string TemporaryName() {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != sizeof bits) {
        static thread_local std::mt19937_64 random{std::random_device{}()};
        bits = random();
    }
    char name[32];
    std::snprintf(name, sizeof name, ".move-%016llx", static_cast<unsigned long long>(bits));
    return name;
}

bool MoveEntry(const fs::path& from, const fs::path& toFolder) {
    const fs::path to = toFolder / from.filename();
    if (IsFolder(from) && Exists(to)) {
        // A folder meets a folder: merge. Nothing replaces a file by a folder.
        if (!IsFolder(to)) return false;
        bool ok = true;
        for (const auto& child : Children(from)) ok = MoveEntry(child, to) && ok;
        std::error_code ec;
        return ok && fs::remove(from, ec);
    }
    if (IsFolder(to)) return false;  // nor a folder by a file
    if (Rename(from, to)) return true;
    if (errno != EXDEV) return false;
    // Another file system: a whole copy under a temporary name is renamed
    // into place, so the target never holds half of it.
    const fs::path temp = toFolder / TemporaryName();
    std::error_code ec;
    if (!Copy(from, temp) || !Rename(temp, to)) {
        fs::remove_all(temp, ec);
        return false;
    }
    fs::remove_all(from, ec);
    return true;
}

bool Matches(const std::string& pattern, const std::string& name) {
    // The shell's "*.*" also takes names without a dot.
    if (pattern == "*.*") return true;
    return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace

bool MoveFiles(const std::string& source, const std::string& destination) {
    try {
        std::string text = source;
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        const fs::path path(text);
        const std::string pattern = path.filename().string();
        std::vector<fs::path> items;
        if (pattern.find_first_of("*?[") == std::string::npos) {
            if (Exists(path)) items.push_back(path);
        } else {
            for (const auto& child : Children(path.parent_path()))
                if (Matches(pattern, child.filename().string())) items.push_back(child);
        }
        if (items.empty() || !IsFolder(destination)) return false;
        bool ok = true;
        for (const auto& item : items) ok = MoveEntry(item, destination) && ok;
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

bool CopyEntry(const std::string& from, const std::string& to) {
    try {
        return Copy(from, to);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace platform::files
