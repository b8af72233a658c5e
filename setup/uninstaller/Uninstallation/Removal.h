// Removing what the install record lists, and nothing else.
//
// The record may be damaged or stale, so it never decides alone: an entry is
// touched only when it lies below one of the roots, the folders of the
// installer's own (the install folder, the menu folder, the record's
// folder), or is one of the files it writes into a folder shared with other
// programs. Below a root no symbolic link is followed: every folder on
// the way is opened with O_NOFOLLOW from the root down, so a folder replaced
// by a link, or a link planted on the way, leaves everything below it alone.
// The path down to a root is walked as the installer walked it, except where
// the installer created a folder: a created folder that became a link is not
// followed either.
//
// Folders shared with other programs (the desktop, the autostart folder,
// ...) are no roots: there only the files the installer itself writes go,
// by their full paths (ownFiles).
//
// Files and links are unlinked, never followed: a link the installer put in
// place goes, whatever it points at stays. A folder goes only when it is
// empty; what the user put into it keeps it. A root or a shared folder, or a
// folder above one, may go only that way (the installer created it and
// nothing is in it).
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
    NotOurs,  // something else is there now (a folder where a file was, a link where a folder
              // was), or it lies outside the roots: Why() and Where() say which
    Failed,   // it could not be removed; Why() says what happened
};

// What Look() found at a path.
enum class TFound {
    Regular,  // a regular file, reached without a link below its root
    Missing,  // nothing there
    Other,    // a link, a folder or anything else
    NotOurs,  // outside the roots, or behind a link: Why() and Where() say which
};

class TSafeRemoval {
  public:
    // roots: the folders of the installer's own, where anything it recorded
    // may go; created: the folders it made; ownFiles: the files it writes
    // into shared folders (or into a desktop that is the home folder),
    // removed by RemoveFile as well; shared: those shared folders that may
    // go once empty. Paths are absolute.
    TSafeRemoval(const std::set<std::string>& roots, const std::set<std::string>& created,
                 const std::set<std::string>& ownFiles = {},
                 const std::set<std::string>& shared = {});

    // A file or link, and the temporary files "<path>.tmp-XXXXXX" of an
    // interrupted write of it.
    TGone RemoveFile(const std::string& path);
    // A folder, only when empty. For Kept, Contents() names what is in it.
    TGone RemoveFolder(const std::string& path);
    // Every file or link directly in folder (a root or below one) whose name
    // matches; folders in it and everything else stay. The names removed are
    // returned.
    std::vector<std::string> RemoveFilesIn(const std::string& folder,
                                           bool (*matches)(const std::string& name));
    // The names in the folder, sorted; empty when it cannot be read.
    std::vector<std::string> List(const std::string& folder);
    // What is at path, which must lie below a root; nothing is changed.
    TFound Look(const std::string& path);
    // The digest (Installation::DigestOf) of the regular file at path, which
    // must lie below a root and is reached as Look reaches it; empty when
    // there is none.
    std::string Digest(const std::string& path);

    // Whether path lies below one of the roots (a root itself does not).
    bool Below(const std::string& path) const;

    // Why the last call gave Failed or NotOurs.
    const std::string& Why() const { return why_; }
    // For NotOurs: the folder the refusal is about (the link on the way, or
    // the folder outside the roots).
    const std::string& Where() const { return where_; }
    // What the last RemoveFolder found in a folder it kept, sorted.
    const std::vector<std::string>& Contents() const { return contents_; }

  private:
    // The folder opened with O_PATH for the *at calls; -1 with why_ set
    // (and errno ENOENT when something on the way is missing).
    int OpenFolder(const std::string& folder);
    // The deepest root at or above path; empty when there is none.
    std::string RootOf(const std::string& path) const;
    // Whether path is a root or a shared folder, or a folder above one.
    bool AtOrAboveRoot(const std::string& path) const;
    // NotOurs for a path outside the roots.
    TGone Outside(const std::string& path);

    std::set<std::string> roots_;
    std::set<std::string> created_;
    std::set<std::string> ownFiles_;
    std::set<std::string> shared_;
    std::string why_;
    std::string where_;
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
