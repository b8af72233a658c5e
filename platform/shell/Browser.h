// Opens web addresses in the user's browser: the replacement for the shell's
// "open" verb on an address (and on a local document). The launcher (xdg-open) is started directly
// with the address as its one argument, never through a shell, and only http and https addresses
// are handed to it.
//
// Threads: any thread. OpenUrl waits for the launcher at most kLauncherWait; a
// launcher that stays in the foreground with the browser it started is left
// running and counts as success then. It is watched on: one that fails within
// kLauncherWatch of its start (xdg-open without a browser can take longer than
// kLauncherWait to say so) is told to the failure sink from the thread that
// watched it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform::shell {

inline constexpr const char* kDefaultUrlLauncher = "/usr/bin/xdg-open";
inline constexpr std::chrono::milliseconds kLauncherWait{5000};
inline constexpr std::chrono::milliseconds kLauncherWatch{30000};

// True when the address is http or https and the launcher started and did not
// report a failure. Other addresses (file:, mailto:, blanks or control
// characters) are refused without starting anything.
bool OpenUrl(const std::string& url);

// Opens a local document (the help pages) the same way: an absolute path of
// an existing regular file, without control characters, handed to the
// launcher as its one argument. False for anything else.
bool OpenDocument(const std::string& path);

// The launcher program for OpenUrl and OpenDocument; empty restores kDefaultUrlLauncher. Tests
// put a script of their own here.
void SetUrlLauncher(const std::string& program);

// Told the address (or document path) whenever the launcher could not be
// started or reported a failure, also one that came after kLauncherWait, so
// that the program can show the user what to open by hand. It runs on the
// launching thread, or on the one that watched the launcher, and must only
// hand the address on (post it); once SetLaunchFailureSink returns, the sink it
// replaced is no longer running. Empty (the default): nothing is told.
using TLaunchFailureSink = std::function<void(const std::string& address)>;
void SetLaunchFailureSink(TLaunchFailureSink sink);

// Blocks until every launcher still watched has ended (its failure told) or
// is past kLauncherWatch: for a program that ends soon after opening a page,
// so that a late failure still reaches its sink.
void WaitForLaunchers();

// How long a launcher is watched; zero restores kLauncherWatch. Tests shorten it.
void SetLauncherWatch(std::chrono::milliseconds watch);

}  // namespace platform::shell
