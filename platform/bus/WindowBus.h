// Windows that other processes find by class name, and the messages they send
// them, on the user's session bus (a TBusService of BusService.h).
//
// A window class is a well-known bus name derived from the class name
// (BusNameForClass). FindWindow asks the bus whether that name has an owner.
// SendWindowMessage is a method call on the owner with a time-out; the owner's
// TBusWindow runs it on its main thread through the dispatcher and returns the
// handler's result. RegisterWindowMessage gives every process the same number
// for the same name.
//
// Threads: FindWindow and SendWindowMessage may be called from any thread, but
// never from the main thread of the process that owns the window (its bus
// thread would wait for that very thread). A TBusWindow is created and
// destroyed on the dispatcher's thread; its handler runs there, and must not
// destroy the TBusWindow (defer closing to a posted task).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/messages/Dispatcher.h"

namespace platform::bus {

class TBusService;

// Window messages of the system that travel between programs.
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUERYENDSESSION = 0x0011;

inline constexpr std::chrono::milliseconds kDefaultSendTimeout{5000};

// The message number of a registered name: in 0xC000..0xFFFF, the same in
// every process, letter case ignored.
uint32_t RegisterWindowMessage(std::string_view name);

// "org.farlake.Window.<class>" with the class name's characters that a bus
// name cannot hold replaced by '_'.
std::string BusNameForClass(std::string_view className);

// True when a process owns the class's bus name on the session bus. False
// also when there is no session bus.
bool FindWindow(std::string_view className);

// Sends the message to the owner of the class and waits for its result;
// nothing when no one owns the class, the bus is missing, the owner refused
// the call or did not answer in time.
std::optional<int32_t> SendWindowMessage(std::string_view className, uint32_t msg, int32_t wParam,
                                         int32_t lParam,
                                         std::chrono::milliseconds timeout = kDefaultSendTimeout);

// Runs on the dispatcher's thread; the returned value is the message's result.
using TWindowProc = std::function<int32_t(uint32_t msg, int32_t wParam, int32_t lParam)>;

// A window class published on the session bus while the object lives.
class TBusWindow {
  public:
    TBusWindow(std::string_view className, messages::IDispatcher& dispatcher, TWindowProc proc);
    // Gives the name up and stops the bus thread; a call waiting for the main
    // thread is answered with an error.
    ~TBusWindow();
    TBusWindow(const TBusWindow&) = delete;
    TBusWindow& operator=(const TBusWindow&) = delete;

    // Connects to the session bus and takes the class's name. False with the
    // reason when there is no bus or the name is owned by another process.
    bool Open(std::string* error = nullptr);
    bool IsOpen() const;

  private:
    TWindowProc proc_;
    std::unique_ptr<TBusService> service_;
};

}  // namespace platform::bus
