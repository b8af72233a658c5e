/*
 * Opens web pages and other launches on std::async threads whose futures are kept in running_, so
 * the caller returns at once. Finished futures are dropped on the next launch, and the destructor
 * waits for the rest. TBrowserNotice installs a launch-failure sink that posts a warning box to
 * the dispatcher, and removes the sink when it goes.
 */
#include "ui/xqvUpdateCheck/WebPages.h"

#include <algorithm>
#include <chrono>

#include "core/xqvPrompt/Prompt.h"
#include "platform/log/ProgramLog.h"
#include "platform/shell/Browser.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "shared/xqvUtils/WebPage.h"

namespace xqvUpdateCheck {

TWebPages::~TWebPages() { Wait(); }

void TWebPages::Open(int kind) {
    Launch([kind] { xqvUtils::OpenWebPage(kind); });
}

void TWebPages::Launch(std::function<void()> launch) {
    // Those that have ended go; the rest are waited for when the owner goes.
    std::erase_if(running_, [](std::future<void>& f) {
        // A zero wait only polls, so pruning never blocks the GUI thread.
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // The future is kept because a std::async future blocks in its destructor; dropping it here
    // would make the caller wait for the browser.
    running_.push_back(std::async(std::launch::async, [launch = std::move(launch)] {
        try {
            launch();
        } catch (...) {
            platform::log::LogCurrentException("xqvUpdateCheck", "TWebPages::Launch");
            // A browser that cannot be started shows nothing.
        }
    }));
}

void TWebPages::OpenOrTell(int kind) {
    if (!InetDownloads::IsInternetConnected()) {
        ShowNoConnection();
        return;
    }
    Open(kind);
}

void TWebPages::Wait() {
    for (auto& f : running_) f.wait();
    running_.clear();
}

void ShowNoConnection() {
    xqvPrompt::ShowPrompt(kNoConnectionText, xqvPrompt::TPromptKind::Confirmation,
                          xqvPrompt::TPromptButtons::OK);
}

TBrowserNotice::TBrowserNotice(platform::messages::IDispatcher& dispatcher) {
    // The dispatcher is captured by reference, which is why it must outlive the notice.
    platform::shell::SetLaunchFailureSink([&dispatcher](const std::string& address) {
        // The address is captured by value, so the posted task keeps its own copy after the
        // launcher's thread moves on.
        dispatcher.post([address] {
            xqvPrompt::ShowPrompt(NoBrowserText(address), xqvPrompt::TPromptKind::Warning);
        });
    });
}

TBrowserNotice::~TBrowserNotice() { platform::shell::SetLaunchFailureSink({}); }

}  // namespace xqvUpdateCheck
