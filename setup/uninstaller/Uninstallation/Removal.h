// Removing what the install record lists, and nothing else.
//
// Files and links are unlinked, never followed: a link the installer put in
// place goes, whatever it points at stays. A folder goes only when it is
// empty; what the user put into it keeps it. No path is walked through a
// symbolic link where the installer created a folder (or where the program
// keeps its own files): if such a folder has been replaced by a link, nothing
// below it is touched. Folders that existed before the installation are
// walked as the installer walked them.
//
// Registry keys the installer created go only when they hold nothing; the
// maker's key "\Software\Farlake" always stays.
//
// Threads: one thread at a time per object. Nothing throws.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace Uninstallation {

enum class TGone {
    Removed,  // it was there and is gone now
    Missing,  // it was not there (never made, or removed before)
    Kept,     // left on purpose: a folder with other things in it, a key in use
    NotOurs,  // something else is there now (a folder where a file was, a link where a folder was)
    Failed,   // it could not be removed; Why() says what happened
};

class TSafeRemoval {
  public:
    // created: the folders the installer made; paths are absolute.
    explicit TSafeRemoval(std::set<std::string> created);

    // Adds a folder that must be a real folder for anything below it to be
    // removed (the program's own folders inside the install folder).
    void Guard(const std::string& folder);

    // A file or link, and the temporary files "<path>.tmp-XXXXXX" of an
    // interrupted write of it.
    TGone RemoveFile(const std::string& path);
    // A folder, only when empty. For Kept, Contents() names what is in it.
    TGone RemoveFolder(const std::string& path);
    // Every file or link directly in folder whose name matches; folders in
    // it and everything else stay. The names removed are returned.
    std::vector<std::string> RemoveFilesIn(const std::string& folder,
                                           bool (*matches)(const std::string& name));
    // The names in the folder, sorted; empty when it cannot be read.
    std::vector<std::string> List(const std::string& folder);

    // Why the last call gave Failed or NotOurs.
    const std::string& Why() const { return why_; }
    // What the last RemoveFolder found in a folder it kept, sorted.
    const std::vector<std::string>& Contents() const { return contents_; }

  private:
    // The folder opened with O_PATH for the *at calls; -1 with why_ set.
    int OpenFolder(const std::string& folder);

    std::set<std::string> guarded_;
    std::string why_;
    std::vector<std::string> contents_;
};

// A registry value; Missing when it was not there.
TGone RemoveValue(platform::registry::RootKey root, const std::string& key,
                  const std::string& name);
// A key with everything in it (a fixed key of the program's own).
TGone RemoveKeyTree(platform::registry::RootKey root, const std::string& key);
// A key the installer created, only when it holds no value and no subkey.
TGone RemoveKeyIfEmpty(platform::registry::RootKey root, const std::string& key);

}  // namespace Uninstallation
