#include "setup/installer/Installation/BrowserFailures.h"

#include <mutex>

#include "platform/shell/Browser.h"

namespace Installation {

struct TBrowserFailures::TState {
    std::mutex Mutex;
    std::vector<std::string> Addresses;  // guarded by Mutex
};

TBrowserFailures::TBrowserFailures() : state_(std::make_shared<TState>()) {
    platform::shell::SetLaunchFailureSink([state = state_](const std::string& address) {
        std::lock_guard lock(state->Mutex);
        state->Addresses.push_back(address);
    });
}

TBrowserFailures::~TBrowserFailures() { platform::shell::SetLaunchFailureSink({}); }

std::vector<std::string> TBrowserFailures::Wait() {
    platform::shell::WaitForLaunchers();
    std::lock_guard lock(state_->Mutex);
    return state_->Addresses;
}

}  // namespace Installation
