#include "setup/installer/Installation/InstallManifest.h"

#include <crypto++/hex.h>
#include <crypto++/sha.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/files/AtomicFile.h"
#include "platform/files/ReadFile.h"
#include "platform/shell/Xdg.h"
#include "platform/text/SystemError.h"

namespace Installation {

namespace reg = platform::registry;

namespace {

constexpr const char* kKindNames[] = {"folder", "file",       "link",  "key",
                                      "value",  "automation", "addin", "digest"};

std::string Encode(std::string_view field) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : field) {
        if (c < 0x20 || c == 0x7f || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Decode(std::string_view field, std::string& out) {
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size()) return false;
        const int hi = HexDigit(field[i + 1]);
        const int lo = HexDigit(field[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

// Fields after the kind: path; root and key; root, key and name; path and
// name (or digest).
size_t FieldCount(TManifestKind kind) {
    switch (kind) {
        case TManifestKind::Key:
        case TManifestKind::Addin:
        case TManifestKind::Digest:
            return 2;
        case TManifestKind::Value:
            return 3;
        default:
            return 1;
    }
}

bool IsRegistryKind(TManifestKind kind) {
    return kind == TManifestKind::Key || kind == TManifestKind::Value;
}

bool HasName(TManifestKind kind) {
    return kind == TManifestKind::Value || kind == TManifestKind::Addin ||
           kind == TManifestKind::Digest;
}

std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + platform::text::SystemErrorText(errno);
}

}  // namespace

std::string FormatEntry(const TManifestEntry& entry) {
    std::string line = kKindNames[static_cast<int>(entry.Kind)];
    if (IsRegistryKind(entry.Kind)) line += "\t" + std::string(reg::RootName(entry.Root));
    line += "\t" + Encode(entry.Path);
    if (HasName(entry.Kind)) line += "\t" + Encode(entry.Name);
    return line;
}

bool ParseEntry(std::string_view line, TManifestEntry& entry) {
    const auto fields = SplitTabs(line);
    int kind = -1;
    for (int i = 0; i < static_cast<int>(std::size(kKindNames)); ++i)
        if (fields[0] == kKindNames[i]) kind = i;
    if (kind < 0) return false;
    TManifestEntry e;
    e.Kind = static_cast<TManifestKind>(kind);
    if (fields.size() != FieldCount(e.Kind) + 1) return false;
    size_t next = 1;
    if (IsRegistryKind(e.Kind)) {
        const auto root = reg::ParseRootName(fields[next++]);
        if (!root) return false;
        e.Root = *root;
    }
    if (!Decode(fields[next++], e.Path) || e.Path.empty()) return false;
    if (next < fields.size() && !Decode(fields[next], e.Name)) return false;
    entry = std::move(e);
    return true;
}

std::string DigestOf(int fd, std::string* error) {
    CryptoPP::SHA256 hash;
    std::string buffer(64 * 1024, '\0');
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = platform::text::SystemErrorText(errno);
            return {};
        }
        hash.Update(reinterpret_cast<const CryptoPP::byte*>(buffer.data()), static_cast<size_t>(n));
        at += n;
    }
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    hash.Final(digest);
    std::string hex;
    CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), false);
    encoder.Put(digest, sizeof digest);
    encoder.MessageEnd();
    return hex;
}

std::string DigestOfFile(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (error) *error = Reason("cannot open", path);
        return {};
    }
    struct stat st;
    std::string digest;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = path + " is not a regular file";
    } else {
        digest = DigestOf(fd, error);
    }
    ::close(fd);
    return digest;
}

std::string TInstallManifest::DefaultPath() {
    return platform::shell::XdgDataHome() + "/Farlake/Setup/Quillon.manifest";
}

TInstallManifest::TInstallManifest(std::string path) : path_(std::move(path)) {}

bool TInstallManifest::MakeFolder(std::string* error) {
    const size_t slash = path_.rfind('/');
    if (slash == std::string::npos || slash == 0 ||
        platform::shell::ForceFolders(path_.substr(0, slash), 0700))
        return true;
    saveError_ = Reason("cannot create the folder of", path_);
    if (error) *error = saveError_;
    return false;
}

bool TInstallManifest::Load(std::string* error) {
    const bool loaded = LoadHeld(error);
    held_ = false;
    if (!loaded) return false;
    if (MakeFolder(error)) return true;
    usable_ = false;
    return false;
}

bool TInstallManifest::LoadHeld(std::string* error) {
    usable_ = false;
    held_ = true;
    pending_ = false;
    saveError_.clear();
    entries_.clear();
    lines_.clear();
    std::string text;
    std::string readError;
    const auto read = platform::files::ReadRegularFile(path_, text, 0, &readError);
    bool readable =
        read == platform::files::TReadResult::Read || read == platform::files::TReadResult::Missing;
    if (read == platform::files::TReadResult::Read) readable = Parse(text);
    if (!readable) {
        // Whatever it holds may be all that lists an earlier installation.
        entries_.clear();
        lines_.clear();
        const std::string aside = path_ + ".unreadable-" + std::to_string(std::time(nullptr));
        if (!platform::files::RenameNoReplace(path_, aside)) {
            saveError_ = Reason("cannot move aside the unreadable", path_);
            if (error) *error = saveError_;
            return false;
        }
    }
    usable_ = true;
    return true;
}

bool TInstallManifest::Begin(std::string* error) {
    if (!held_) return true;
    held_ = false;
    if (!usable_) return Save(error);
    if (!MakeFolder(error)) return false;
    return !pending_ || Save(error);
}

bool TInstallManifest::Parse(const std::string& text) {
    entries_.clear();
    lines_.clear();
    const size_t eol = text.find('\n');
    if (text.substr(0, eol) != kHeader) return false;
    if (eol == std::string::npos) return true;
    size_t start = eol + 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        TManifestEntry entry;
        if (ParseEntry(line, entry)) {
            if (Contains(entry)) continue;
            entries_.push_back(entry);
            line = FormatEntry(entry);
        }
        lines_.push_back(std::move(line));
    }
    return true;
}

TInstallManifest::TReadState TInstallManifest::Read(std::string* error) {
    usable_ = false;
    saveError_.clear();
    entries_.clear();
    lines_.clear();
    std::string text;
    std::string reason;
    switch (platform::files::ReadRegularFile(path_, text, 0, &reason)) {
        case platform::files::TReadResult::Read:
            break;
        case platform::files::TReadResult::Missing:
            if (error) *error = path_ + " does not exist";
            return TReadState::Missing;
        default:
            if (error) *error = reason;
            return TReadState::Unreadable;
    }
    if (!Parse(text)) {
        entries_.clear();
        lines_.clear();
        if (error) *error = path_ + " is not an install record";
        return TReadState::Unreadable;
    }
    usable_ = true;
    return TReadState::Read;
}

bool TInstallManifest::Remove(const std::vector<TManifestEntry>& gone, std::string* error) {
    std::vector<TManifestEntry> kept;
    for (const auto& e : entries_)
        if (std::find(gone.begin(), gone.end(), e) == gone.end()) kept.push_back(e);
    if (kept.size() == entries_.size()) return true;
    std::vector<std::string> lines;
    for (const auto& line : lines_) {
        TManifestEntry entry;
        if (ParseEntry(line, entry) && std::find(gone.begin(), gone.end(), entry) != gone.end())
            continue;
        lines.push_back(line);
    }
    entries_ = std::move(kept);
    lines_ = std::move(lines);
    return Save(error);
}

bool TInstallManifest::Delete(std::string* error) {
    if (::unlink(path_.c_str()) == 0 || errno == ENOENT) {
        entries_.clear();
        lines_.clear();
        return true;
    }
    if (error) *error = Reason("cannot delete", path_);
    return false;
}

bool TInstallManifest::Contains(const TManifestEntry& entry) const {
    for (const auto& e : entries_)
        if (e == entry) return true;
    return false;
}

bool TInstallManifest::Add(const TManifestEntry& entry, std::string* error) {
    if (Contains(entry)) return true;
    entries_.push_back(entry);
    lines_.push_back(FormatEntry(entry));
    return Save(error);
}

bool TInstallManifest::Save(std::string* error) {
    if (held_ && usable_) {
        pending_ = true;
        return true;
    }
    std::string failure;
    if (!usable_) {
        failure = "the install record " + path_ + " could not be opened";
    } else {
        std::string text(kHeader);
        text += '\n';
        for (const auto& line : lines_) text += line + '\n';
        std::string reason;
        if (platform::files::WriteFileAtomic(path_, text, &reason)) return true;
        failure = "cannot save the install record " + path_ + ": " + reason;
    }
    if (saveError_.empty()) saveError_ = failure;
    if (error) *error = failure;
    return false;
}

}  // namespace Installation
