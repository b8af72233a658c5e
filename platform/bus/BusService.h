// Objects of ours on the user's session bus (sd-bus), and calls to them.
//
// A TBusService owns a well-known bus name and publishes one object at one
// path with one interface while it lives. Its own bus thread reads the calls,
// one at a time, and runs each method's handler; a handler usually hands its
// work to the main thread through the dispatcher (InvokeOnDispatcher) and
// writes the reply afterwards. An exception leaving a handler becomes a D-Bus
// error of the service's error name whose message is the exception's text.
//
// CallMethod is the client side: one call on a fresh connection with a time
// limit; NameHasOwner asks the bus whether someone owns a name. The session
// bus is DBUS_SESSION_BUS_ADDRESS's, else the one in the user's runtime folder,
// found as the single-instance lock finds its folder.
//
// Threads: a TBusService is created, opened and destroyed on one thread; its
// handlers run on its bus thread. The client functions may be called from any
// thread, but never from a dispatcher thread that the called service waits for
// (the call would wait for itself).
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messages/Dispatcher.h"

namespace platform::bus {

// What a handler gets: the call with its arguments still unread, the method
// return to append the results to, and a stop token that is set when the
// service closes (a handler that waits gives up then).
struct TBusCall {
    sd_bus_message* Message = nullptr;
    sd_bus_message* Reply = nullptr;
    std::stop_token Stop;
};
using TBusHandler = std::function<void(TBusCall& call)>;

struct TBusMethod {
    std::string Member;
    std::string Signature;  // of the arguments, checked by the bus layer before the handler runs
    std::string Result;     // of the reply
    TBusHandler Handler;
};

struct TBusObject {
    std::string BusName;
    std::string Path;
    std::string Interface;
    std::string ErrorName;  // the D-Bus error name of failed calls
    std::vector<TBusMethod> Methods;
};

class TBusService {
  public:
    explicit TBusService(TBusObject object);
    // Gives the name up and stops the bus thread; a handler waiting through
    // its stop token is released first, so its caller gets an error.
    ~TBusService();
    TBusService(const TBusService&) = delete;
    TBusService& operator=(const TBusService&) = delete;

    // Connects to the session bus, publishes the object and takes the name.
    // False with the reason when there is no bus or another process owns the name.
    bool Open(std::string* error = nullptr);
    bool IsOpen() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs the task on the dispatcher's thread and waits for it (the task's own
// exception comes through). Throws std::runtime_error(closingText) when the
// task never ran: the stop came first or the dispatcher is gone.
void InvokeOnDispatcher(messages::IDispatcher& dispatcher, messages::Task task,
                        std::stop_token stop, const char* closingText);

// True when a process owns the name on the session bus; false also without a bus.
bool NameHasOwner(std::string_view busName);

// Whether the session bus can be connected to: DBUS_SESSION_BUS_ADDRESS, else
// the bus in the runtime folder ($XDG_RUNTIME_DIR, or the same fallback as the
// single-instance lock's without it, platform/shell/Xdg.h). False with the
// reason (error may be null).
bool SessionBusReachable(std::string* error = nullptr);

// The D-Bus address of the unix socket at path ("unix:path=...", the bytes an
// address cannot hold escaped).
std::string SocketAddress(const std::string& path);

// The text as one element of a bus name: each character a bus name cannot
// hold (and each '.') becomes '_', and a leading digit or an empty text gets
// a '_' in front.
std::string BusNameElement(std::string_view text);

struct TCallTarget {
    std::string BusName;
    std::string Path;
    std::string Interface;
    std::string Member;
    // Let the bus start the name's owner (D-Bus activation) when it has none.
    bool AutoStart = true;
};

// Appends the arguments to the call, or reads the results of the reply; a
// negative errno-style result fails the call.
using TMessageIO = std::function<int(sd_bus_message*)>;

// Calls the method and waits at most timeout for the reply. False when there
// is no bus, no one answered in time, the callee failed the call (error holds
// the D-Bus error's message) or the reply could not be read. errorName
// receives the D-Bus error's name when the call failed with one (the callee's
// own, or the bus's, such as a time-out; arguments that could not be written
// give org.freedesktop.DBus.Error.InvalidArgs), and is emptied otherwise.
// error and errorName may be null.
bool CallMethod(const TCallTarget& target, std::chrono::milliseconds timeout,
                const TMessageIO& append, const TMessageIO& read, std::string* error = nullptr,
                std::string* errorName = nullptr);

}  // namespace platform::bus
