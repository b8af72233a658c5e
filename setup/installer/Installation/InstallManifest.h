// The install record: every file, folder, link, registry key and value and
// registration that the installer makes, so that the uninstaller removes
// exactly those and nothing a registry value or a folder name might point at.
//
// One manifest per user, at DefaultPath(), outside the install folder and the
// data folder, so that installations into several folders and reinstalls all
// add to the same record. Each entry is recorded (and the file saved) before
// the thing is made, so a run that is cancelled, fails or is killed still
// lists everything it may have made; an entry whose thing is missing means
// "nothing to remove". A file being written under a temporary name
// "<path>.tmp-XXXXXX" (platform/files/AtomicFile.h) is covered by the entry
// of its path.
//
// The file is UTF-8 text, replaced atomically at every save. The first line is
// kHeader; every other line is one entry: its kind and fields separated by
// TAB, each field percent-encoded ('%', TAB, CR, LF and other control
// characters as %XX):
//
//   folder  PATH                 a folder the installer created; remove it
//                                only when empty
//   file    PATH                 a file or symbolic link it put in place
//   link    PATH                 a desktop entry (menu, desktop, autostart)
//   key     ROOT  KEY            a registry key it created (did not exist);
//                                remove it only when it holds nothing else
//   value   ROOT  KEY  NAME      a registry value it wrote
//   automation  PROGRAM          quillon registered with "/regserver";
//                                undo with PROGRAM "/unregserver"
//   addin   LIBRARY  HELPER      an add-in registered through its
//                                DllRegisterServer; undo with HELPER /s /u
//   digest  PATH  SHA256         the SHA-256 (lower-case hex) of a program
//                                as the installer wrote it at PATH: only a
//                                program that still matches is run, and only
//                                a folder holding one is an install folder
//
// ROOT is a root key's name as .reg files spell it ("HKEY_CURRENT_USER").
// Lines of kinds this version does not know are kept as they are.
//
// Threads: one thread at a time per object.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/Registry.h"

namespace Installation {

inline constexpr std::string_view kHeader = "Quillon install manifest 1";

enum class TManifestKind { Folder, File, Link, Key, Value, Automation, Addin, Digest };

struct TManifestEntry {
    TManifestEntry() = default;
    TManifestEntry(TManifestKind kind, std::string path,
                   platform::registry::RootKey root = platform::registry::HKEY_CURRENT_USER,
                   std::string name = {})
        : Kind(kind), Path(std::move(path)), Root(root), Name(std::move(name)) {}

    TManifestKind Kind = TManifestKind::File;
    // Folder, File, Link, Digest: the path. Key, Value: the key.
    // Automation: the program. Addin: the library.
    std::string Path;
    platform::registry::RootKey Root = platform::registry::HKEY_CURRENT_USER;
    // Value: the value's name. Addin: the registration helper. Digest: the
    // digest.
    std::string Name;

    bool operator==(const TManifestEntry&) const = default;
};

// One line of the file for the entry, without its line break.
std::string FormatEntry(const TManifestEntry& entry);
// The entry of a line; false for lines of unknown kinds or a wrong field count.
bool ParseEntry(std::string_view line, TManifestEntry& entry);

// The SHA-256 of what the descriptor reads from its start to its end, in
// lower-case hex; empty with the reason when it cannot be read.
std::string DigestOf(int fd, std::string* error = nullptr);
// The same of a regular file (a link is not followed).
std::string DigestOfFile(const std::string& path, std::string* error = nullptr);

class TInstallManifest {
  public:
    // XdgDataHome() + "/Farlake/Setup/Quillon.manifest".
    static std::string DefaultPath();

    explicit TInstallManifest(std::string path = DefaultPath());

    // Reads the manifest when there is one (none is an empty record). A file
    // that exists but cannot be read is moved aside ("<path>.unreadable-<time>")
    // and never overwritten. False with the reason when the folder cannot be
    // made or an unreadable file cannot be moved aside; saves then fail too.
    bool Load(std::string* error = nullptr);
    // As Load, but nothing is written, not even the folder, until Begin():
    // what is added meanwhile is kept in memory. For setup, which records the
    // distributor's codes when it starts and leaves no record when it then
    // installs nothing.
    bool LoadHeld(std::string* error = nullptr);
    // Saves what was held, and every change at once from then on; false with
    // the reason (also when the folder cannot be made). True when nothing is
    // held.
    bool Begin(std::string* error = nullptr);

    // Reads the manifest and changes nothing (no folder made, an unreadable
    // file left where it is), for the uninstaller. Saves work afterwards only
    // when it was Read.
    enum class TReadState { Read, Missing, Unreadable };
    TReadState Read(std::string* error = nullptr);

    // Takes the entries out of the record and saves it.
    bool Remove(const std::vector<TManifestEntry>& gone, std::string* error = nullptr);
    // Nothing is listed, not even lines of kinds this version does not know.
    bool Empty() const { return lines_.empty(); }
    // Deletes the file (nothing listed any more); false with the reason.
    bool Delete(std::string* error = nullptr);

    // Records the entry unless it is already there, saving the file at once.
    // False with the reason when the file could not be saved (the entry is
    // kept in memory and goes with the next save that works).
    bool Add(const TManifestEntry& entry, std::string* error = nullptr);
    bool Contains(const TManifestEntry& entry) const;

    const std::vector<TManifestEntry>& Entries() const { return entries_; }
    const std::string& Path() const { return path_; }
    // The reason of the first save that failed (or of an unusable file);
    // empty while every save worked.
    const std::string& SaveError() const { return saveError_; }

  private:
    bool Save(std::string* error);
    bool MakeFolder(std::string* error);
    // Fills the record from the file's text; false when it is no manifest.
    bool Parse(const std::string& text);

    std::string path_;
    bool usable_ = false;
    bool held_ = false;
    // Changed while held: Begin() saves.
    bool pending_ = false;
    std::string saveError_;
    std::vector<TManifestEntry> entries_;
    // Every line after the header in file order: known entries formatted
    // again, unknown ones as read.
    std::vector<std::string> lines_;
};

}  // namespace Installation
