#include "setup/installer/Installation/RunningProgram.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/bus/BusService.h"
#include "platform/bus/InstanceLock.h"
#include "platform/bus/WindowBus.h"
#include "shared/xqvUtils/ProgramNames.h"

namespace Installation {

namespace {

using Clock = std::chrono::steady_clock;

// Looked up anew for every message: a window gone meanwhile gets nothing.
std::optional<int32_t> Send(uint32_t message, const TCloseSettings& settings) {
    return platform::bus::SendWindowMessage(Quillon::kMainFormClass, message, 0, 0,
                                            settings.SendTimeout);
}

}  // namespace

bool MainProgramRunning() {
    if (platform::bus::FindWindow(Quillon::kMainFormClass)) return true;
    // The window goes first; the program still stops its listeners and gives
    // the accounts back until it lets go of its lock.
    platform::bus::TInstanceLock lock(Quillon::kSingleInstanceMutexName);
    return lock.Acquire() == platform::bus::TLockResult::AlreadyRunning;
}

std::string MainProgramUnreachable() {
    std::string why;
    if (!platform::bus::SessionBusReachable(&why)) return why;
    if (platform::bus::FindWindow(Quillon::kMainFormClass)) return {};
    return "its window is not on this session bus";
}

void CloseMainProgram(const TCloseSettings& settings) {
    Send(platform::bus::RegisterWindowMessage(Quillon::kActivateMessageName), settings);
    std::this_thread::sleep_for(settings.ActivatePause);
    const std::optional<int32_t> agreed = Send(platform::bus::WM_QUERYENDSESSION, settings);
    std::this_thread::sleep_for(settings.QueryPause);
    Send(platform::bus::WM_CLOSE, settings);
    // A refusal (a mail session is running) leaves it to the user and the
    // question comes back; an agreement, or no answer yet, means it is taking
    // itself down, which is waited for.
    if (agreed == std::optional<int32_t>(0)) {
        std::this_thread::sleep_for(settings.ClosePause);
        return;
    }
    const auto end = Clock::now() + std::max(settings.ClosePause, settings.ShutdownLimit);
    while (MainProgramRunning() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string UnreachableText(const std::string& why, const std::string& program) {
    return "Farlake Quillon is running on your system, but " + program +
           " cannot reach it over the session bus (" + why +
           "), so it cannot close it for you.\r\rPlease close Quillon yourself (Close in its tray "
           "menu, or Ctrl+C where it was started) and click RETRY to continue or CANCEL to exit " +
           program + ".";
}

bool OfferToClose(const TAskUser& ask, const std::string& question, const std::string& program,
                  const TCloseSettings& settings) {
    while (MainProgramRunning()) {
        if (const std::string why = MainProgramUnreachable(); !why.empty()) {
            if (ask(UnreachableText(why, program), TBoxKind::Information,
                    TBoxButtons::RetryCancel) != TBoxAnswer::Retry)
                return false;
            continue;
        }
        if (ask(question, TBoxKind::Information, TBoxButtons::YesNo) != TBoxAnswer::Yes)
            return false;
        CloseMainProgram(settings);
    }
    return true;
}

}  // namespace Installation
