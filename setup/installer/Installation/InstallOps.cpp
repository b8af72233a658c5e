/*
 * Makes the installer's folders, files, desktop entries and registry keys and values, entering
 * each one into the TInstallManifest through Add before the call that makes it, so a run that
 * stops halfway still lists it. Regular files are written under a temporary name through
 * TAtomicFile and committed over the target; links are made by CopyLink under a temporary name and
 * renamed over it. CopyProgramTo wraps CopyFileTo with digest entries, and the registry helpers
 * build on RecordMissingKeys. RunTool runs a registration program and keeps the first line of its
 * output for messages.
 */
#include "setup/installer/Installation/InstallOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/files/AtomicFile.h"
#include "platform/files/ReadFile.h"
#include "platform/files/TempFiles.h"
#include "platform/registry/Registry.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/text/SystemError.h"
#include "setup/installer/Installation/DistributionCodes.h"

namespace Installation {

namespace reg = platform::registry;

namespace {

// Stores text in *error only when a place for it is given, and returns false so callers can write
// return Fail(...).
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Must be called straight after the failing call, before anything else can change errno.
bool FailErrno(std::string* error, const std::string& what) {
    return Fail(error, what + ": " + platform::text::SystemErrorText(errno));
}

// Closes a descriptor on every way out.
struct TFd {
    // -1 means no descriptor, so the destructor closes only one that open returned.
    int fd = -1;
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Recreates the link with the same link text, not the file it leads to, under
// "<target><kTempInfix>XXXXXX", then renames it over target so the target is replaced in one step.
bool CopyLink(const std::string& source, const std::string& target, std::string* error) {
    std::string linkText(4096, '\0');
    const ssize_t n = ::readlink(source.c_str(), linkText.data(), linkText.size());
    // A text that fills the whole 4096-byte buffer may have been cut short, so it counts as a
    // failed read.
    if (n < 0 || static_cast<size_t>(n) >= linkText.size())
        return FailErrno(error, "cannot read the link " + source);
    linkText.resize(static_cast<size_t>(n));
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // Only EEXIST tries another random six-character name, up to 100 names; any other error stops
    // at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = target + std::string(platform::files::kTempInfix);
        for (int i = 0; i < 6; ++i) temp += kChars[random() % (sizeof(kChars) - 1)];
        if (::symlink(linkText.c_str(), temp.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return FailErrno(error, "cannot create a link beside " + target);
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            // unlink may change errno; restoring it keeps the message about the rename's own
            // failure.
            const int saved = errno;
            ::unlink(temp.c_str());
            errno = saved;
            return FailErrno(error, "cannot put the link " + target + " in place");
        }
        return true;
    }
    return Fail(error, "cannot create a link beside " + target);
}

bool CopyRegular(const std::string& source, const std::string& target, std::string* error) {
    TFd in;
    // O_NONBLOCK keeps open from waiting on a FIFO; fstat then turns away anything that is not a
    // regular file.
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in.fd < 0) return FailErrno(error, "cannot open " + source);
    struct stat st;
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(error, source + " is not a regular file");
    platform::files::TAtomicFile out(target);
    // Only the permission bits (st_mode & 0777) carry over: an executable source stays executable,
    // and set-user-ID and similar bits are dropped.
    if (!out.Open(st.st_mode & 0777)) return Fail(error, target + ": " + out.Error());
    std::string buffer(64 * 1024, '\0');
    while (true) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailErrno(error, "cannot read " + source);
        }
        if (!out.Write(buffer.data(), static_cast<size_t>(n)))
            return Fail(error, target + ": " + out.Error());
    }
    // Nothing replaces target before Commit, and every earlier return comes before it.
    if (!out.Commit()) return Fail(error, target + ": " + out.Error());
    return true;
}

}  // namespace

// Walks the folder's prefixes from the top. For "/a//b" it checks "/a", skips "/a/" because it
// ends in '/', then checks "/a//b". An existing prefix that is not a folder stops the walk; a
// missing one is recorded and then created.
bool MakeFolders(TInstallManifest& manifest, const std::string& folder, unsigned mode,
                 std::string* error) {
    if (folder.empty() || folder[0] != '/') return Fail(error, "not an absolute folder: " + folder);
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        const std::string part = folder.substr(0, pos);
        if (part.empty() || part.back() == '/') continue;
        struct stat st;
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return Fail(error, part + " is not a folder");
            continue;
        }
        // Recorded before mkdir, so a run killed between the two still lists the folder.
        manifest.Add({TManifestKind::Folder, part});
        // EEXIST is accepted because another process may have made the folder after stat.
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return FailErrno(error, "cannot create the folder " + part);
        ::chmod(part.c_str(), mode);  // the umask may have taken bits away
    }
    return true;
}

// The same walk as MakeFolders, but it only records; a relative folder records nothing.
void RecordMissingFolders(TInstallManifest& manifest, const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        const std::string part = folder.substr(0, pos);
        struct stat st;
        if (part.empty() || part.back() == '/' || ::stat(part.c_str(), &st) == 0) continue;
        manifest.Add({TManifestKind::Folder, part});
    }
}

bool CopyFileTo(TInstallManifest& manifest, const std::string& source, const std::string& target,
                std::string* error) {
    struct stat st;
    // lstat lets the source's own type decide, so a link is copied as a link.
    if (::lstat(source.c_str(), &st) != 0) return FailErrno(error, "cannot find " + source);
    // Recorded once the source is found and before a link's target is checked, so a later failure
    // leaves an entry whose file may be missing, which means nothing to remove.
    manifest.Add({TManifestKind::File, target});
    if (S_ISLNK(st.st_mode)) {
        struct stat to;
        if (::stat(source.c_str(), &to) != 0 || !S_ISREG(to.st_mode))
            return Fail(error, source + " does not lead to a file");
        return CopyLink(source, target, error);
    }
    if (!S_ISREG(st.st_mode)) return Fail(error, source + " is not a regular file");
    return CopyRegular(source, target, error);
}

bool CopyProgramTo(TInstallManifest& manifest, const std::string& source, const std::string& target,
                   std::string* error) {
    struct stat st;
    // A link leads to a program that is not ours.
    if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return CopyFileTo(manifest, source, target, error);
    std::string why;
    // The source's digest is what the target will hold once the copy is done.
    const std::string digest = DigestOfFile(source, &why);
    if (digest.empty()) return Fail(error, why);
    // The new digest goes in before the copy, so whichever program sits at target during the copy,
    // old or new, matches an entry.
    manifest.Add({TManifestKind::Digest, target, reg::HKEY_CURRENT_USER, digest});
    // Until the copy is in place, the program there is the one before it.
    if (!CopyFileTo(manifest, source, target, error)) return false;
    // Once the copy is in place, only digests for target that differ from the new one are dropped;
    // an identical one was never added twice.
    std::vector<TManifestEntry> earlier;
    for (const auto& e : manifest.Entries())
        if (e.Kind == TManifestKind::Digest && e.Path == target && e.Name != digest)
            earlier.push_back(e);
    manifest.Remove(earlier);
    return true;
}

bool WriteFileTo(TInstallManifest& manifest, const std::string& target, std::string_view text,
                 unsigned mode, std::string* error) {
    // Recorded before TAtomicFile replaces the target the same way CopyRegular does.
    manifest.Add({TManifestKind::File, target});
    platform::files::TAtomicFile out(target);
    if (out.Open(mode) && out.Write(text.data(), text.size()) && out.Commit()) return true;
    return Fail(error, target + ": " + out.Error());
}

bool WriteLink(TInstallManifest& manifest, const std::string& path, std::string_view name,
               const std::vector<std::string>& command, unsigned mode, std::string* error) {
    // Checked before recording, so a command that cannot be written as a desktop entry leaves no
    // entry.
    if (platform::shell::DesktopEntryText(name, command).empty())
        return Fail(error, "the command of " + path + " cannot be written in a desktop entry");
    manifest.Add({TManifestKind::Link, path});
    if (platform::shell::WriteDesktopEntry(path, name, command, mode)) return true;
    return FailErrno(error, "cannot write " + path);
}

void RecordMissingKeys(TInstallManifest& manifest, RegistryCalls::RootKey root,
                       std::string_view key) {
    // Takes the path up to each backslash after its first character and adds one leading
    // backslash: "A\B\C" gives "\A", "\A\B" and "\A\B\C", each recorded only while missing, top
    // first.
    const std::string path = reg::NormalizeKeyPath(key);
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('\\', pos + 1);
        const std::string part = "\\" + path.substr(0, pos);
        if (!reg::KeyExists(root, part)) manifest.Add({TManifestKind::Key, part, root});
    }
}

bool CreateRecordedKey(TInstallManifest& manifest, RegistryCalls::RootKey root,
                       std::string_view key) {
    RecordMissingKeys(manifest, root, key);
    // Records first, then creates; CreateKey's result is returned as it is.
    return reg::CreateKey(root, reg::NormalizeKeyPath(key));
}

bool SetRecordedValue(TInstallManifest& manifest, RegistryCalls::RootKey root, std::string_view key,
                      RegistryCalls::TRegKind kind, std::string_view name,
                      const RegistryCalls::TRegVariant& value) {
    // A key that cannot be made ends the call before the value is recorded.
    if (!CreateRecordedKey(manifest, root, key)) return false;
    // The value uses the same "\"-prefixed normalized key as the key entries, so both are spelled
    // alike in the record.
    manifest.Add(
        {TManifestKind::Value, "\\" + reg::NormalizeKeyPath(key), root, std::string(name)});
    return RegistryCalls::SetRegistryValue(root, key, false, kind, name, value);
}

TToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                 std::chrono::milliseconds limit, const std::string& folder) {
    // Standard output and error share one temporary file, so FirstLine is the first non-empty line
    // of either.
    platform::files::TTempFile output("reg");
    platform::process::TRunRequest request;
    request.Program = program;
    request.Arguments = arguments;
    request.StdoutFile = output.Path();
    request.StderrFile = output.Path();
    request.WorkingFolder = folder;
    request.Deadline = limit;
    TToolRun run;
    run.Result = platform::process::Run(request);
    std::string text;
    platform::files::ReadRegularFile(output.Path(), text, 4096);
    for (const auto& line : TextLines(PlainText(text, true))) {
        if (line.empty()) continue;
        run.FirstLine = line;
        break;
    }
    return run;
}

}  // namespace Installation
