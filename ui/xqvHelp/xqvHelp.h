// The help: HTML pages in the program folder's "help" folder, one a topic,
// opened in the user's browser at the topic asked for (the page shown, for the
// main window's Help); a topic without a page opens the index.
//
// Threads: GUI thread (the launcher is waited for at most a few seconds).
#pragma once

#include <string>

#include "core/xqvOptions/MainPages.h"

namespace xqvHelp {

inline constexpr const char* kHelpFolder = "help";
inline constexpr const char* kIndexTopic = "index";

// The topic of a main-window page ("options", "accounts", ...); the index
// for None and numbers without a page.
std::string TopicOfPage(xqvOptions::TPage page);

// The page of the topic below programFolder ("<folder>help/<topic>.html"),
// or the index when the topic has no page (or is not a plain name); empty
// when neither exists.
std::string HelpPagePath(const std::string& programFolder, const std::string& topic);

// Opens the topic's page (HelpPagePath of the program folder); false, with a
// line on standard error, when there is no help to open or the launcher
// failed; a launcher failure is shown to the user where a TBrowserNotice
// (ui/xqvUpdateCheck/WebPages.h) lives.
bool OpenHelp(const std::string& topic);

}  // namespace xqvHelp
