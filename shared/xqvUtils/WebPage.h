// Web pages of the maker's site opened in the user's browser, by kind: the
// kind picks the dispatch service's page code, the address is built from the
// stored codes and this program's version, and the browser gets it through
// the launcher (platform/shell/Browser.h).
//
// Threads: any thread; the launcher is waited for at most a few seconds.
#pragma once

#include <string>
#include <string_view>

namespace xqvUtils {

// The page code of a kind: 0 "1" (a web page), 1 and 6 "4" (support), 2 "2"
// (program download), 5 "6" (product), 7 "20" (feedback); 3, 4 and every
// other kind "5" (home page).
std::string_view WebPageCode(int kind);

// Opens the kind's page when IsInternetConnected holds: true when the launcher
// reported success. False without doing anything when no connection is
// reported, and false when no address could be built.
bool OpenWebPage(int kind);

inline constexpr const char* kNoBrowserText =
    "Quillon could not start a web browser. Open this address in your browser yourself:";

// The warning for an address (or help page) no browser could be started for:
// the address on a line of its own, so that it can be selected and copied.
// The tray program, the installer and the uninstaller show it alike.
std::string NoBrowserText(const std::string& address);

}  // namespace xqvUtils
