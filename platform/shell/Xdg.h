// The user's folders as the XDG base and user directory conventions name them.
// Values are read from the environment at every call, so tests can move them.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/Folders.h"

namespace platform::shell {

// $HOME, else the password database's home folder; never ends in '/'.
std::string HomeFolder();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string XdgDataHome();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string XdgConfigHome();
// $XDG_RUNTIME_DIR when absolute, else empty.
std::string XdgRuntimeDir();
// A user folder from user-dirs.dirs ("DESKTOP", "DOCUMENTS", "TEMPLATES" ...),
// else ~/<fallback>.
std::string XdgUserDir(std::string_view name, std::string_view fallback);
// Making folders belongs to platform/files; the names stay here for callers.
using platform::files::ForceFolders;
using platform::files::TFolderFailure;

// Empty when path is a folder (not a link) of this user that no one else may
// enter; otherwise what is wrong with it.
std::string PrivateFolderProblem(const std::string& path);

// The user's runtime folder, for the single-instance lock and the session
// bus: $XDG_RUNTIME_DIR when it is set; else the login manager's
// <loginRoot>/<uid> when it is a private folder of this user; else one
// stable folder of our own, ~/.local/state/Farlake/runtime, created 0700 and
// checked like the login manager's. Every start of the same user finds the
// same folder however it was started. Empty, with the reason, when none can
// be used.
std::string RuntimeFolder(std::string* reason = nullptr,
                          const std::string& loginRoot = "/run/user");

// For a program's start, before any other thread runs: without an absolute
// $XDG_RUNTIME_DIR, sets it to RuntimeFolder(), so that the toolkit, the
// session bus at its "bus" and the programs started later agree with the
// single-instance lock. The folder, or empty with the reason.
std::string UseRuntimeFolder(std::string* reason = nullptr);

}  // namespace platform::shell
