// Where the installer (and the uninstaller) put things: the desktop's
// special folders by the shell-folder kinds the system numbers, the install
// folder offered at start, the Eudora plug-in folder and the setup folder.
//
// The kinds map to the XDG base and user folders; kinds without a
// counterpart give an empty path. Paths never end in '/'.
//
// Any thread; none throws. Values are read at every call.
#pragma once

#include <string>

#include "shared/RegistrySchema/RegistrySchema.h"

namespace Installation {

// The product key; "Location" under it names the installed main program.
inline constexpr const char* kProductKey = RegistrySchema::kProductKey;
inline constexpr const char* kLocationValue = "Location";
// Below kProductKey in the install folder name ("<folder>/Farlake/Quillon").
inline constexpr const char* kInstallSubfolder = "/Farlake/Quillon";

// Kinds of ShellFolder that the installer uses.
enum : int {
    kShellAppData = 0,
    kShellDesktop = 3,
    kShellPrograms = 6,  // the menu's applications folder
    kShellStartUp = 8,
    kShellSystemRoot = 20,  // where the uninstaller lives
    kShellCommonFiles = 21,
    kShellProgramFiles = 22,
};

// Kinds 0 to 19: the user's folders (0 and 13 $XDG_DATA_HOME, 3 the desktop
// folder, 5 documents, 6 and 10 the menu's applications folder, 7 pictures,
// 8 the autostart folder, 18 fonts, 19 templates; the others have none).
// Kinds 20, 21 and 22: the values "SystemRoot", "CommonFilesDir" and
// "ProgramFilesDir" of HKEY_LOCAL_MACHINE
// "\Software\Microsoft\Windows\CurrentVersion", then of
// "\Software\Microsoft\Windows NT\CurrentVersion", else ~/.local/bin,
// ~/.local/lib and ~/.local/opt. Any other kind: empty.
std::string ShellFolder(int kind);
// The folder the uninstaller is copied to and its link points at: the same
// as ShellFolder(kShellSystemRoot), so the two always agree.
std::string WindowsFolder();
// "Path" of HKEY_LOCAL_MACHINE "\SOFTWARE\Microsoft\Windows\CurrentVersion\App
// Paths\Eudora.exe" followed by "/Plugins" when that key exists and names an
// absolute folder; otherwise installDir.
std::string EudoraPluginsFolder(const std::string& installDir);
// The folder of the running setup program, ending in '/'.
std::string SetupFolder();

// The install folder offered at start: the folder of the main program named
// by "Location" under HKEY_LOCAL_MACHINE, else under HKEY_CURRENT_USER, when
// that file exists; otherwise ShellFolder(kShellProgramFiles) + "/Farlake/Quillon".
std::string FindInstallDir();
// The install folder for a folder the user chose: chosen + "/Farlake/Quillon",
// one '/' between them also for the root.
std::string InstallDirFor(const std::string& chosen);

}  // namespace Installation
