/*
 * Removes what an install record lists, but only where the sets given to the constructor allow.
 * Every path is first checked as text: it must be plain and absolute, and lie below a root or be
 * one of the own files. OpenFolder then walks from "/" one part at a time with openat, adding
 * O_NOFOLLOW below the root and at created folders. The descriptor it returns anchors fstatat and
 * unlinkat, so the last part is never followed either. why_ and where_ are set only on a refusal
 * or failure, and contents_ only by RemoveFolder. The registry helpers judge success by checking
 * again whether the entry still exists.
 */
#include "setup/uninstaller/Uninstallation/Removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/AtomicFile.h"
#include "platform/text/Ascii.h"
#include "platform/text/SystemError.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "shared/Affiliates/Affiliates.h"

namespace Uninstallation {

namespace reg = platform::registry;

namespace {

// Closes a descriptor on every way out.
struct TFd {
    // -1 means there is nothing to close.
    int fd = -1;
    explicit TFd(int f = -1) : fd(f) {}
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

// Only trailing slashes go, and "/" stays "/": "/opt/q//" becomes "/opt/q". Doubled slashes inside
// the path are kept.
std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The parts of an absolute path; false for a relative one or one with "."
// or ".." in it, which the installer never records.
bool Split(const std::string& path, std::vector<std::string>& parts) {
    // Empty parts from doubled or trailing slashes are skipped, so "/a//b/" gives {a, b}, and "/"
    // gives no parts but is still accepted.
    parts.clear();
    if (path.empty() || path[0] != '/') return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") return false;
        if (!part.empty()) parts.push_back(part);
        start = end + 1;
    }
    return true;
}

// Callers pass only paths that passed Split, so a slash is present; the parent of "/a" is "/".
std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name must be the leaf, the infix and exactly six more characters. For example, the infix
// followed by five or seven characters does not match. The six characters themselves are not
// checked.
bool IsTempOf(const std::string& name, const std::string& leaf) {
    const std::string prefix = leaf + std::string(platform::files::kTempInfix);
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

// Whether path is folder or lies below it.
bool AtOrBelow(const std::string& path, const std::string& folder) {
    // The boundary check stops "/opt/q2" from counting as lying below "/opt/q".
    if (folder == "/") return true;
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

// Roots, shared folders and own files that are not plain absolute paths are dropped, and "/"
// cannot be an own file. Created folders are only trimmed, since they serve only as lookups
// against prefixes in OpenFolder.
TSafeRemoval::TSafeRemoval(const std::set<std::string>& roots, const std::set<std::string>& created,
                           const std::set<std::string>& ownFiles,
                           const std::set<std::string>& shared) {
    std::vector<std::string> parts;
    for (const std::string& root : roots)
        if (Split(root, parts)) roots_.insert(Trimmed(root));
    for (const std::string& folder : shared)
        if (Split(folder, parts)) shared_.insert(Trimmed(folder));
    for (const std::string& file : ownFiles)
        if (Split(file, parts) && !parts.empty()) ownFiles_.insert(Trimmed(file));
    for (const std::string& folder : created) created_.insert(Trimmed(folder));
}

// The longest match wins: with roots "/opt/q" and "/opt/q/sub", the path "/opt/q/sub/x" gets
// "/opt/q/sub".
std::string TSafeRemoval::RootOf(const std::string& path) const {
    std::string best;
    for (const std::string& root : roots_)
        if (AtOrBelow(path, root) && root.size() > best.size()) best = root;
    return best;
}

// AtOrBelow is called with its arguments reversed, so this is true when a root or shared folder
// lies at or below path. For example, "/opt" is true for the root "/opt/q/bin".
bool TSafeRemoval::AtOrAboveRoot(const std::string& path) const {
    std::vector<std::string> parts;
    if (!Split(path, parts)) return false;
    for (const std::set<std::string>* folders : {&roots_, &shared_})
        for (const std::string& folder : *folders)
            if (AtOrBelow(folder, path)) return true;
    return false;
}

// A root itself is not below: "/opt/q" gives false, while "/opt/q/x" gives true.
bool TSafeRemoval::Below(const std::string& path) const {
    const std::string trimmed = Trimmed(path);
    std::vector<std::string> parts;
    if (!Split(trimmed, parts)) return false;
    const std::string root = RootOf(trimmed);
    return !root.empty() && root != trimmed;
}

// The result is always NotOurs; only the text differs. It says "shared" when the parent is a
// shared folder or holds one of the own files.
TGone TSafeRemoval::Outside(const std::string& path) {
    std::vector<std::string> parts;
    if (!Split(path, parts)) {
        where_ = path;
        why_ = "\"" + path + "\" is not a plain absolute path";
        return TGone::NotOurs;
    }
    where_ = Parent(path);
    const bool shared =
        shared_.count(where_) || std::any_of(ownFiles_.begin(), ownFiles_.end(),
                                             [&](auto& file) { return Parent(file) == where_; });
    if (shared)
        why_ = where_ +
               " is shared with other programs, and Quillon removes only its own entries there";
    else
        why_ = where_ + " is not one of the folders Quillon installed into";
    return TGone::NotOurs;
}

int TSafeRemoval::OpenFolder(const std::string& folder) {
    std::vector<std::string> parts;
    where_.clear();
    if (!Split(folder, parts)) {
        why_ = "\"" + folder + "\" is not a plain absolute path";
        where_ = folder;
        errno = EINVAL;
        return -1;
    }
    // Below the root nothing is followed; above it only what the installer
    // did not create itself.
    const std::string root = RootOf(folder);
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string prefix;
    for (const std::string& part : parts) {
        prefix += "/" + part;
        // With root "/opt/q" and folder "/opt/q/a", only "a" counts as below. The root itself and
        // the parts above it are followed unless the installer created them.
        const bool below = !root.empty() && prefix.size() > root.size();
        const bool guarded = below || created_.count(prefix);
        const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (guarded ? O_NOFOLLOW : 0);
        const int next = ::openat(fd, part.c_str(), flags);
        // errno is kept before fstatat and close can overwrite it.
        const int saved = errno;
        struct stat st;
        // A link opened with O_NOFOLLOW and O_DIRECTORY fails with ELOOP or ENOTDIR. fstatat
        // confirms that it is a link rather than some other non-folder.
        const bool link = next < 0 && guarded && (saved == ENOTDIR || saved == ELOOP) &&
                          ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(st.st_mode);
        ::close(fd);
        if (next < 0) {
            if ((link || saved == ENOTDIR) && created_.count(prefix)) {
                why_ = prefix + " is no longer the folder that was installed";
                where_ = prefix;
            } else if (link) {
                why_ = prefix + " is a symbolic link, which the uninstall program does not follow";
                where_ = prefix;
            } else {
                why_ = "cannot open " + prefix + ": " + platform::text::SystemErrorText(saved);
            }
            // ELOOP is reported as ENOTDIR. Callers treat only ENOENT as missing and everything
            // else as NotOurs.
            errno = saved == ELOOP ? ENOTDIR : saved;
            return -1;
        }
        fd = next;
    }
    return fd;
}

TGone TSafeRemoval::RemoveFile(const std::string& path) {
    const std::string trimmed = Trimmed(path);
    // The refusal comes before any filesystem call. This check is what lets own files in shared
    // folders through.
    if (!Below(trimmed) && !ownFiles_.count(trimmed)) return Outside(trimmed);
    TFd folder(OpenFolder(Parent(trimmed)));
    if (folder.fd < 0) return errno == ENOENT ? TGone::Missing : TGone::NotOurs;
    const std::string leaf = Leaf(trimmed);
    // Half-written copies go too; they are ours whatever their state.
    for (const std::string& name : List(Parent(trimmed))) {
        struct stat st;
        if (IsTempOf(name, leaf) &&
            ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(st.st_mode))
            ::unlinkat(folder.fd, name.c_str(), 0);
    }
    struct stat st;
    // The leaf is looked at without following, so a link is unlinked itself and its target stays.
    if (::fstatat(folder.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return TGone::Missing;
        why_ = "cannot look at " + trimmed + ": " + platform::text::SystemErrorText(errno);
        return TGone::Failed;
    }
    if (S_ISDIR(st.st_mode)) {
        why_ = trimmed + " is a folder now";
        where_ = trimmed;
        return TGone::NotOurs;
    }
    if (::unlinkat(folder.fd, leaf.c_str(), 0) != 0) {
        why_ = "cannot remove " + trimmed + ": " + platform::text::SystemErrorText(errno);
        return TGone::Failed;
    }
    return TGone::Removed;
}

TGone TSafeRemoval::RemoveFolder(const std::string& path) {
    contents_.clear();
    const std::string trimmed = Trimmed(path);
    if (trimmed == "/") return TGone::Kept;
    // A root, or a folder above one, goes only when empty: the installer made it.
    if (!Below(trimmed) && !AtOrAboveRoot(trimmed)) return Outside(trimmed);
    TFd parent(OpenFolder(Parent(trimmed)));
    if (parent.fd < 0) return errno == ENOENT ? TGone::Missing : TGone::NotOurs;
    const std::string leaf = Leaf(trimmed);
    struct stat st;
    if (::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return TGone::Missing;
        why_ = "cannot look at " + trimmed + ": " + platform::text::SystemErrorText(errno);
        return TGone::Failed;
    }
    if (!S_ISDIR(st.st_mode)) {
        why_ = trimmed + " is no longer the folder that was installed";
        where_ = trimmed;
        return TGone::NotOurs;
    }
    if (::unlinkat(parent.fd, leaf.c_str(), AT_REMOVEDIR) == 0) return TGone::Removed;
    // A folder that is not empty is reported either way, ENOTEMPTY or EEXIST.
    if (errno == ENOTEMPTY || errno == EEXIST) {
        // The names let the caller tell what the user put there from its own entries.
        contents_ = List(trimmed);
        return TGone::Kept;
    }
    why_ = "cannot remove the folder " + trimmed + ": " + platform::text::SystemErrorText(errno);
    return TGone::Failed;
}

std::vector<std::string> TSafeRemoval::List(const std::string& folder) {
    std::vector<std::string> names;
    TFd at(OpenFolder(Trimmed(folder)));
    if (at.fd < 0) return names;
    // readdir cannot use an O_PATH descriptor, so "." is reopened for reading, relative to the
    // folder reached by the guarded walk.
    const int fd = ::openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TSafeRemoval::RemoveFilesIn(const std::string& folder,
                                                     bool (*matches)(const std::string& name)) {
    std::vector<std::string> removed;
    const std::string trimmed = Trimmed(folder);
    // Only a root or a folder below one qualifies, so shared folders get nothing removed here.
    if (RootOf(trimmed).empty()) return removed;
    TFd at(OpenFolder(trimmed));
    if (at.fd < 0) return removed;
    for (const std::string& name : List(trimmed)) {
        struct stat st;
        // Folders are skipped, links are removed themselves, and an entry that fstatat cannot look
        // at is left.
        if (!matches(name) || ::fstatat(at.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(st.st_mode))
            continue;
        if (::unlinkat(at.fd, name.c_str(), 0) == 0) removed.push_back(name);
    }
    return removed;
}

TFound TSafeRemoval::Look(const std::string& path) {
    const std::string trimmed = Trimmed(path);
    // The path must lie strictly below a root; a root itself gives NotOurs.
    if (!Below(trimmed)) {
        Outside(trimmed);
        return TFound::NotOurs;
    }
    TFd folder(OpenFolder(Parent(trimmed)));
    if (folder.fd < 0) return errno == ENOENT ? TFound::Missing : TFound::NotOurs;
    struct stat st;
    if (::fstatat(folder.fd, Leaf(trimmed).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? TFound::Missing : TFound::Other;
    return S_ISREG(st.st_mode) ? TFound::Regular : TFound::Other;
}

std::string TSafeRemoval::Digest(const std::string& path) {
    // The file is opened and checked again because it may have changed after Look. O_NONBLOCK
    // keeps a FIFO put in its place from blocking the open, and fstat then rejects it.
    if (Look(path) != TFound::Regular) return {};
    const std::string trimmed = Trimmed(path);
    TFd folder(OpenFolder(Parent(trimmed)));
    if (folder.fd < 0) return {};
    TFd file(
        ::openat(folder.fd, Leaf(trimmed).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return Installation::DigestOf(file.fd);
}

TGone RemoveValue(reg::RootKey root, const std::string& key, const std::string& name) {
    // The result of DeleteValue is not used; whether the value still exists afterwards decides
    // between Failed and Removed.
    if (!reg::ValueExists(root, key, name)) return TGone::Missing;
    reg::DeleteValue(root, key, name);
    return reg::ValueExists(root, key, name) ? TGone::Failed : TGone::Removed;
}

TGone RemoveKeyTree(reg::RootKey root, const std::string& key) {
    if (!reg::KeyExists(root, key)) return TGone::Missing;
    reg::DeleteKey(root, key);
    return reg::KeyExists(root, key) ? TGone::Failed : TGone::Removed;
}

TGone RemoveKeyIfEmpty(reg::RootKey root, const std::string& key) {
    if (!reg::KeyExists(root, key)) return TGone::Missing;
    // The paths are compared normalized and without regard to case, so any spelling of the maker's
    // key is Kept, even when it is empty.
    if (platform::text::EqualsNoCase(reg::NormalizeKeyPath(key),
                                     reg::NormalizeKeyPath(Affiliates::kMakerKey)))
        return TGone::Kept;
    const auto info = reg::QueryKeyInfo(root, key);
    // A key whose counts cannot be read is reported as Failed and left.
    if (!info) return TGone::Failed;
    if (info->subKeys != 0 || info->values != 0) return TGone::Kept;
    return RemoveKeyTree(root, key);
}

}  // namespace Uninstallation
