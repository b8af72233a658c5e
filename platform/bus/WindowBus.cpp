#include "platform/bus/WindowBus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stop_token>
#include <thread>

namespace platform::bus {

namespace {

constexpr const char* kObjectPath = "/org/farlake/Window";
constexpr const char* kInterface = "org.farlake.Window";
constexpr const char* kErrorName = "org.farlake.Window.Error";

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

BusPtr OpenSessionBus(std::string* error) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        if (error) *error = std::string("no session bus: ") + std::strerror(-r);
        return nullptr;
    }
    return BusPtr(bus);
}

uint64_t ToUsec(std::chrono::milliseconds timeout) {
    // 0 would mean sd-bus's own default; the caller asked for no wait at all.
    return timeout.count() <= 0 ? 1 : static_cast<uint64_t>(timeout.count()) * 1000;
}

}  // namespace

uint32_t RegisterWindowMessage(std::string_view name) {
    // FNV-1a over the name in upper case: stable across processes and runs.
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        hash ^= c;
        hash *= 16777619u;
    }
    return 0xC000u + (hash % 0x4000u);
}

std::string BusNameForClass(std::string_view className) {
    std::string out = "org.farlake.Window.";
    if (className.empty() || (className[0] >= '0' && className[0] <= '9')) out += '_';
    for (char c : className) {
        bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        out += ok ? c : '_';
    }
    return out;
}

bool FindWindow(std::string_view className) {
    BusPtr bus = OpenSessionBus(nullptr);
    if (!bus) return false;
    std::string name = BusNameForClass(className);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                               name.c_str());
    sd_bus_error_free(&error);
    if (r < 0) return false;
    int has = 0;
    r = sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    return r >= 0 && has;
}

std::optional<int32_t> SendWindowMessage(std::string_view className, uint32_t msg, int32_t wParam,
                                         int32_t lParam, std::chrono::milliseconds timeout) {
    BusPtr bus = OpenSessionBus(nullptr);
    if (!bus) return std::nullopt;
    std::string name = BusNameForClass(className);
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &call, name.c_str(), kObjectPath, kInterface,
                                       "SendMessage") < 0)
        return std::nullopt;
    std::optional<int32_t> result;
    if (sd_bus_message_append(call, "uii", msg, wParam, lParam) >= 0) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call(bus.get(), call, ToUsec(timeout), &error, &reply) >= 0) {
            int32_t value = 0;
            if (sd_bus_message_read(reply, "i", &value) >= 0) result = value;
            sd_bus_message_unref(reply);
        }
        sd_bus_error_free(&error);
    }
    sd_bus_message_unref(call);
    return result;
}

struct TBusWindow::Impl {
    std::string className;
    messages::IDispatcher& dispatcher;
    TWindowProc proc;
    BusPtr bus;
    sd_bus_slot* slot = nullptr;
    int wakeFd = -1;
    std::stop_source stop;
    std::thread thread;

    Impl(std::string name, messages::IDispatcher& d, TWindowProc p)
        : className(std::move(name)), dispatcher(d), proc(std::move(p)) {}

    static int OnSendMessage(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(userdata);
        uint32_t msg = 0;
        int32_t wParam = 0, lParam = 0;
        int r = sd_bus_message_read(m, "uii", &msg, &wParam, &lParam);
        if (r < 0) return r;
        int32_t result = 0;
        messages::TInvokeResult done = messages::TInvokeResult::Closed;
        try {
            done = self->dispatcher.invoke(
                [&] { result = self->proc ? self->proc(msg, wParam, lParam) : 0; },
                self->stop.get_token());
        } catch (const std::exception& e) {
            return sd_bus_error_set(error, kErrorName, e.what());
        } catch (...) {
            return sd_bus_error_set(error, kErrorName, "the window procedure failed");
        }
        if (done != messages::TInvokeResult::Done)
            return sd_bus_error_set(error, kErrorName, "the window is closing");
        return sd_bus_reply_method_return(m, "i", result);
    }

    void Run() {
        sd_bus* b = bus.get();
        while (!stop.stop_requested()) {
            int r = sd_bus_process(b, nullptr);
            if (r < 0) break;  // connection lost: the name is gone with it
            if (r > 0) continue;
            int events = sd_bus_get_events(b);
            if (events < 0) break;
            pollfd fds[2] = {{sd_bus_get_fd(b), static_cast<short>(events), 0},
                             {wakeFd, POLLIN, 0}};
            uint64_t until = 0;
            int waitMs = -1;
            if (sd_bus_get_timeout(b, &until) >= 0 && until != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000 +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000;
                waitMs = until <= nowUs ? 0
                                        : static_cast<int>(std::min<uint64_t>(
                                              (until - nowUs + 999) / 1000, INT_MAX));
            }
            if (poll(fds, 2, waitMs) < 0 && errno != EINTR) break;
        }
    }
};

TBusWindow::TBusWindow(std::string className, messages::IDispatcher& dispatcher, TWindowProc proc)
    : impl_(std::make_unique<Impl>(std::move(className), dispatcher, std::move(proc))) {}

TBusWindow::~TBusWindow() {
    if (impl_->thread.joinable()) {
        impl_->stop.request_stop();
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(impl_->wakeFd, &one, sizeof one);
        impl_->thread.join();
    }
    if (impl_->slot) sd_bus_slot_unref(impl_->slot);
    if (impl_->bus) {
        sd_bus_release_name(impl_->bus.get(), BusNameForClass(impl_->className).c_str());
        impl_->bus.reset();
    }
    if (impl_->wakeFd >= 0) close(impl_->wakeFd);
}

bool TBusWindow::IsOpen() const { return impl_->thread.joinable(); }

bool TBusWindow::Open(std::string* error) {
    if (IsOpen()) return true;
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("SendMessage", "uii", "i", &Impl::OnSendMessage, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    BusPtr bus = OpenSessionBus(error);
    if (!bus) return false;
    sd_bus_slot* slot = nullptr;
    int r =
        sd_bus_add_object_vtable(bus.get(), &slot, kObjectPath, kInterface, vtable, impl_.get());
    if (r < 0) {
        if (error) *error = std::string("cannot publish the window: ") + std::strerror(-r);
        return false;
    }
    std::string name = BusNameForClass(impl_->className);
    r = sd_bus_request_name(bus.get(), name.c_str(), 0);
    if (r < 0) {
        sd_bus_slot_unref(slot);
        if (error)
            *error = r == -EEXIST ? name + " is owned by another process"
                                  : "cannot take " + name + ": " + std::strerror(-r);
        return false;
    }
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        sd_bus_slot_unref(slot);
        if (error) *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    impl_->bus = std::move(bus);
    impl_->slot = slot;
    impl_->wakeFd = fd;
    impl_->thread = std::thread([this] { impl_->Run(); });
    return true;
}

}  // namespace platform::bus
