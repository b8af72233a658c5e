// The maker's web pages by kind (shared/xqvUtils/WebPage.h), opened from the
// windows without making them wait: the browser's launcher can take seconds,
// so each page is opened on a thread of its own. Only http and https
// addresses ever reach the browser (platform/shell/Browser.h).
//
// Threads: GUI thread. Ownership: destroying a TWebPages waits for the
// launchers it started (each at most platform::shell::kLauncherWait).
#pragma once

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/messages/Dispatcher.h"
#include "shared/xqvUtils/WebPage.h"

namespace xqvUpdateCheck {

// Web page kinds of the main window's actions and the update offer.
namespace WebPageKind {
inline constexpr int Support = 1;
inline constexpr int ProgramUpdates = 2;
inline constexpr int Home = 4;
inline constexpr int Product = 5;
}  // namespace WebPageKind

inline constexpr const char* kNoConnectionText = "No Internet connection present!";

class TWebPages {
  public:
    TWebPages() = default;
    ~TWebPages();
    TWebPages(const TWebPages&) = delete;
    TWebPages& operator=(const TWebPages&) = delete;

    // Opens the kind's page when a connection is reported; nothing otherwise.
    // A browser that cannot be started is told by the TBrowserNotice.
    void Open(int kind);
    // The menu actions: without a connection the main window's message box
    // says so and nothing is opened.
    void OpenOrTell(int kind);
    // Runs a launch of another kind (the help) the same way.
    void Launch(std::function<void()> launch);
    // Waits for the launchers started so far (tests).
    void Wait();

  private:
    std::vector<std::future<void>> running_;
};

// The main window's message box "No Internet connection present!".
void ShowNoConnection();

// The warning's text (shared/xqvUtils/WebPage.h).
using xqvUtils::kNoBrowserText;
using xqvUtils::NoBrowserText;

// While it lives, every address (or help page) that the browser could not be
// started for is shown to the user in a message box, on the dispatcher's
// thread; the launcher's thread (or the one that watches a slow launcher,
// platform/shell/Browser.h) only posts it. Threads: made and destroyed on
// the dispatcher's thread. The dispatcher is borrowed and must outlive it.
class TBrowserNotice {
  public:
    explicit TBrowserNotice(platform::messages::IDispatcher& dispatcher);
    ~TBrowserNotice();
    TBrowserNotice(const TBrowserNotice&) = delete;
    TBrowserNotice& operator=(const TBrowserNotice&) = delete;
};

}  // namespace xqvUpdateCheck
