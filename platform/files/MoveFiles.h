// Moving and copying whole entries (files, folders with everything in them,
// symbolic links) as the shell does, within one file system or across two,
// and the plain entry steps they are made of.
// Symbolic links are moved and copied as links, never followed.
//
// Threads: any; nothing is shared between calls. Never throws.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::files {

// An entry as it stands, without following a symbolic link at its end.
bool Exists(const std::filesystem::path& path);
bool IsFolder(const std::filesystem::path& path);
// rename(2): true when it was renamed.
bool Rename(const std::filesystem::path& from, const std::filesystem::path& to);
// The folder's entries (none when it cannot be read), in no set order.
std::vector<std::filesystem::path> Children(const std::filesystem::path& folder);

// Moves what source names into the folder destination, as the shell's move
// does: source is a file or folder whose last part may hold the wildcards '*'
// and '?' ("*.*" stands for every name). A folder that meets a folder of the
// same name is merged into it; a file replaces a file of the same name. Works
// across file systems (a whole copy under a hidden temporary name is renamed
// into place, so the target never holds half of it). True when something
// matched and all of it was moved (what was moved stays moved).
bool MoveFiles(const std::string& source, const std::string& destination);

// Copies the file, folder or symbolic link at from to the path to, which is
// not there yet; folders keep their permission bits. Devices, pipes and
// sockets are not copied. False when any part could not be copied (what was
// copied stays).
bool CopyEntry(const std::string& from, const std::string& to);

}  // namespace platform::files
