#include "platform/bus/WindowBus.h"

#include <stdexcept>

#include "platform/bus/BusService.h"
#include "platform/text/Ascii.h"

namespace platform::bus {

namespace {

constexpr const char* kObjectPath = "/org/farlake/Window";
constexpr const char* kInterface = "org.farlake.Window";
constexpr const char* kErrorName = "org.farlake.Window.Error";

}  // namespace

uint32_t RegisterWindowMessage(std::string_view name) {
    // FNV-1a over the name in upper case: stable across processes and runs.
    uint32_t hash = 2166136261u;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(text::AsciiUpper(c));
        hash *= 16777619u;
    }
    return 0xC000u + (hash % 0x4000u);
}

std::string BusNameForClass(std::string_view className) {
    return "org.farlake.Window." + BusNameElement(className);
}

bool FindWindow(std::string_view className) { return NameHasOwner(BusNameForClass(className)); }

std::optional<int32_t> SendWindowMessage(std::string_view className, uint32_t msg, int32_t wParam,
                                         int32_t lParam, std::chrono::milliseconds timeout) {
    // No window is ever started by the bus: a program that is not running has none.
    TCallTarget target{BusNameForClass(className), kObjectPath, kInterface, "SendMessage", false};
    int32_t value = 0;
    bool ok = CallMethod(
        target, timeout,
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "uii", msg, wParam, lParam); },
        [&](sd_bus_message* m) { return sd_bus_message_read(m, "i", &value); });
    if (!ok) return std::nullopt;
    return value;
}

TBusWindow::TBusWindow(std::string_view className, messages::IDispatcher& dispatcher,
                       TWindowProc proc)
    : proc_(std::move(proc)) {
    TBusMethod send{"SendMessage", "uii", "i", [this, &dispatcher](TBusCall& call) {
                        uint32_t msg = 0;
                        int32_t wParam = 0, lParam = 0;
                        if (sd_bus_message_read(call.Message, "uii", &msg, &wParam, &lParam) < 0)
                            throw std::runtime_error("unreadable window message");
                        int32_t result = 0;
                        InvokeOnDispatcher(
                            dispatcher, [&] { result = proc_ ? proc_(msg, wParam, lParam) : 0; },
                            call.Stop, "the window is closing");
                        if (sd_bus_message_append(call.Reply, "i", result) < 0)
                            throw std::runtime_error("cannot write the result");
                    }};
    service_ = std::make_unique<TBusService>(TBusObject{
        BusNameForClass(className), kObjectPath, kInterface, kErrorName, {std::move(send)}});
}

TBusWindow::~TBusWindow() = default;

bool TBusWindow::IsOpen() const { return service_->IsOpen(); }

bool TBusWindow::Open(std::string* error) { return service_->Open(error); }

}  // namespace platform::bus
