// Where the desktop's special folders are, by the kind numbers the system uses.
#pragma once

#include <cstdint>
#include <string>

namespace skushell {

enum class TSpecialFolder : uint8_t {
    StartMenu = 0,    // ~/.local/share/applications
    Programs = 1,     // ~/.local/share/applications
    MyComputer = 2,   // virtual: no path
    DesktopDir = 3,   // XDG desktop folder
    MyDocuments = 4,  // XDG documents folder
    AppData = 5,      // $XDG_DATA_HOME
    Favorites = 6,    // no counterpart: no path
    Templates = 7,    // XDG templates folder
    Desktop = 8,      // XDG desktop folder
};

// The folder's path without a trailing '/', or empty when it has none.
std::string SpecialFolderPath(uint8_t kind);

}  // namespace skushell
