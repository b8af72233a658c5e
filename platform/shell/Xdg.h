// The user's folders as the XDG base and user directory conventions name them.
// Values are read from the environment at every call, so tests can move them.
#pragma once

#include <string>
#include <string_view>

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
// Creates the folder and its missing parents; the folders made get mode.
bool ForceFolders(const std::string& path, unsigned mode = 0700);

}  // namespace platform::shell
