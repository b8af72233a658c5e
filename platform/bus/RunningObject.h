// Other programs' running automation objects, found by their ProgID on the
// session bus (in place of the running-object table). A program that offers
// one owns the bus name BusNameForProgID(progId) and publishes, at
// kRunningObjectPath with kRunningObjectInterface, one method per automation
// method it offers, each without arguments or results.
//
// Threads: the client functions may be called from any thread, but never from
// the dispatcher thread the called object waits for.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace platform::bus {

inline constexpr const char* kRunningObjectPath = "/org/farlake/Object";
inline constexpr const char* kRunningObjectInterface = "org.farlake.Automation";
inline constexpr const char* kRunningObjectError = "org.farlake.Automation.Error";

// "org.farlake.Object." + the ProgID, each character that a bus name cannot
// hold (and each '.') replaced by '_'.
std::string BusNameForProgID(std::string_view progId);

// True when a process owns the ProgID's name; false also without a bus.
bool RunningObjectExists(std::string_view progId);

// Calls the method of the running object and waits at most timeout for it to
// return. False (error says why, may be null) when no object runs, the bus is
// missing, or the call failed or timed out. Never starts a program.
bool InvokeRunningObject(std::string_view progId, std::string_view method,
                         std::chrono::milliseconds timeout, std::string* error = nullptr);

}  // namespace platform::bus
