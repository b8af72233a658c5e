#include "platform/bus/BusService.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/shell/Xdg.h"
#include "platform/text/SystemError.h"

namespace platform::bus {

namespace {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

// sd-bus finds the session bus from DBUS_SESSION_BUS_ADDRESS or
// $XDG_RUNTIME_DIR/bus. Without either (su, sudo -i, a container) it would
// find none, while quillon, started the same way, serves its bus in the
// runtime folder it falls back to: the bus there is ours too.
BusPtr OpenFallbackBus(std::string* error) {
    std::string why;
    const std::string runtime = shell::RuntimeFolder(&why);
    if (runtime.empty()) {
        if (error) *error = "no session bus: no runtime folder: " + why;
        return nullptr;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) {
        if (error) *error = std::string("no session bus: ") + text::SystemErrorText(-r);
        return nullptr;
    }
    BusPtr owned(bus);
    const std::string address = SocketAddress(runtime + "/bus");
    if ((r = sd_bus_set_address(bus, address.c_str())) >= 0 &&
        (r = sd_bus_set_bus_client(bus, 1)) >= 0 && (r = sd_bus_set_trusted(bus, 1)) >= 0 &&
        (r = sd_bus_start(bus)) >= 0)
        return owned;
    if (error) *error = "no session bus at " + runtime + "/bus: " + text::SystemErrorText(-r);
    return nullptr;
}

BusPtr OpenSessionBus(std::string* error) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const bool named = address && *address;
    if (!named && shell::XdgRuntimeDir().empty()) return OpenFallbackBus(error);
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        if (error)
            *error = "no session bus at " +
                     (named ? std::string(address) : shell::XdgRuntimeDir() + "/bus") + ": " +
                     text::SystemErrorText(-r);
        return nullptr;
    }
    return BusPtr(bus);
}

uint64_t ToUsec(std::chrono::milliseconds timeout) {
    // 0 would mean sd-bus's own default; the caller asked for no wait at all.
    return timeout.count() <= 0 ? 1 : static_cast<uint64_t>(timeout.count()) * 1000;
}

}  // namespace

std::string SocketAddress(const std::string& path) {
    // Bytes outside [-0-9A-Za-z_/.*] as %XX.
    static const char kHex[] = "0123456789abcdef";
    std::string out = "unix:path=";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '/' || c == '.' ||
                           c == '*';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void InvokeOnDispatcher(messages::IDispatcher& dispatcher, messages::Task task,
                        std::stop_token stop, const char* closingText) {
    if (dispatcher.invoke(std::move(task), std::move(stop)) != messages::TInvokeResult::Done)
        throw std::runtime_error(closingText);
}

std::string BusNameElement(std::string_view text) {
    std::string out;
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) out += '_';
    for (char c : text) {
        bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        out += ok ? c : '_';
    }
    return out;
}

bool SessionBusReachable(std::string* error) { return OpenSessionBus(error) != nullptr; }

bool NameHasOwner(std::string_view busName) {
    BusPtr bus = OpenSessionBus(nullptr);
    if (!bus) return false;
    std::string name(busName);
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

bool CallMethod(const TCallTarget& target, std::chrono::milliseconds timeout,
                const TMessageIO& append, const TMessageIO& read, std::string* error,
                std::string* errorName) {
    if (errorName) errorName->clear();
    BusPtr bus = OpenSessionBus(error);
    if (!bus) return false;
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &call, target.BusName.c_str(),
                                           target.Path.c_str(), target.Interface.c_str(),
                                           target.Member.c_str());
    if (r < 0) {
        if (error) *error = std::string("cannot make the call: ") + text::SystemErrorText(-r);
        return false;
    }
    bool ok = false;
    sd_bus_message_set_auto_start(call, target.AutoStart ? 1 : 0);
    r = append ? append(call) : 0;
    if (r < 0) {
        if (error) *error = std::string("cannot write the arguments: ") + text::SystemErrorText(-r);
        // Arguments the bus cannot carry (a text that is no UTF-8) fail as
        // the callee would fail them.
        if (errorName) *errorName = SD_BUS_ERROR_INVALID_ARGS;
    } else {
        sd_bus_error failure = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        r = sd_bus_call(bus.get(), call, ToUsec(timeout), &failure, &reply);
        if (r < 0) {
            if (error)
                *error = failure.message && *failure.message ? std::string(failure.message)
                                                             : text::SystemErrorText(-r);
            if (errorName && failure.name) *errorName = failure.name;
        } else {
            r = read ? read(reply) : 0;
            ok = r >= 0;
            if (!ok && error)
                *error = std::string("unreadable reply: ") + text::SystemErrorText(-r);
            sd_bus_message_unref(reply);
        }
        sd_bus_error_free(&failure);
    }
    sd_bus_message_unref(call);
    return ok;
}

struct TBusService::Impl {
    TBusObject object;
    std::vector<sd_bus_vtable> vtable;
    BusPtr bus;
    sd_bus_slot* slot = nullptr;
    int wakeFd = -1;
    std::stop_source stop;
    std::thread thread;

    explicit Impl(TBusObject o) : object(std::move(o)) {}

    static int OnCall(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<Impl*>(userdata);
        const char* member = sd_bus_message_get_member(m);
        auto method =
            std::find_if(self->object.Methods.begin(), self->object.Methods.end(),
                         [&](const TBusMethod& x) { return member && x.Member == member; });
        if (method == self->object.Methods.end() || !method->Handler)
            return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "no such method");
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r < 0) return r;
        const char* failed = nullptr;
        std::string text;
        try {
            TBusCall call{m, reply, self->stop.get_token()};
            method->Handler(call);
        } catch (const std::exception& e) {
            text = e.what();
            failed = text.c_str();
        } catch (...) {
            failed = "the call failed";
        }
        if (failed) {
            sd_bus_message_unref(reply);
            return sd_bus_error_set(error, self->object.ErrorName.c_str(), failed);
        }
        r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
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

TBusService::TBusService(TBusObject object) : impl_(std::make_unique<Impl>(std::move(object))) {}

TBusService::~TBusService() {
    if (impl_->thread.joinable()) {
        impl_->stop.request_stop();
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(impl_->wakeFd, &one, sizeof one);
        impl_->thread.join();
    }
    if (impl_->slot) sd_bus_slot_unref(impl_->slot);
    if (impl_->bus) {
        sd_bus_release_name(impl_->bus.get(), impl_->object.BusName.c_str());
        impl_->bus.reset();
    }
    if (impl_->wakeFd >= 0) close(impl_->wakeFd);
}

bool TBusService::IsOpen() const { return impl_->thread.joinable(); }

bool TBusService::Open(std::string* error) {
    if (IsOpen()) return true;
    Impl& d = *impl_;
    d.vtable.clear();
    d.vtable.push_back(SD_BUS_VTABLE_START(0));
    for (const TBusMethod& m : d.object.Methods)
        d.vtable.push_back(SD_BUS_METHOD(m.Member.c_str(), m.Signature.c_str(), m.Result.c_str(),
                                         &Impl::OnCall, SD_BUS_VTABLE_UNPRIVILEGED));
    d.vtable.push_back(SD_BUS_VTABLE_END);

    BusPtr bus = OpenSessionBus(error);
    if (!bus) return false;
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_vtable(bus.get(), &slot, d.object.Path.c_str(),
                                     d.object.Interface.c_str(), d.vtable.data(), &d);
    if (r < 0) {
        if (error) *error = std::string("cannot publish the object: ") + text::SystemErrorText(-r);
        return false;
    }
    const std::string& name = d.object.BusName;
    r = sd_bus_request_name(bus.get(), name.c_str(), 0);
    if (r < 0) {
        sd_bus_slot_unref(slot);
        if (error)
            *error = r == -EEXIST ? name + " is owned by another process"
                                  : "cannot take " + name + ": " + text::SystemErrorText(-r);
        return false;
    }
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        sd_bus_slot_unref(slot);
        if (error) *error = std::string("eventfd: ") + text::SystemErrorText(errno);
        return false;
    }
    d.bus = std::move(bus);
    d.slot = slot;
    d.wakeFd = fd;
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

}  // namespace platform::bus
