// The addresses (and help pages) no browser could be started for, while the
// installer or the uninstaller opens them: the program ends soon after, so it
// waits for the launchers still watched (platform/shell/Browser.h) and shows
// the user each address to open by hand (xqvUtils::NoBrowserText).
//
// Threads: made, waited for and destroyed on one thread; the failures come
// from the launching and the watching threads. One object at a time: it holds
// the browser's failure sink while it lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Installation {

class TBrowserFailures {
  public:
    TBrowserFailures();
    ~TBrowserFailures();
    TBrowserFailures(const TBrowserFailures&) = delete;
    TBrowserFailures& operator=(const TBrowserFailures&) = delete;

    // Waits for the launchers still watched; the addresses that failed so
    // far, in the order they failed.
    std::vector<std::string> Wait();

  private:
    struct TState;
    std::shared_ptr<TState> state_;
};

}  // namespace Installation
