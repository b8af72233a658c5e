#include "platform/bus/RunningObject.h"

#include "platform/bus/BusService.h"

namespace platform::bus {

std::string BusNameForProgID(std::string_view progId) {
    return "org.farlake.Object." + BusNameElement(progId);
}

bool RunningObjectExists(std::string_view progId) { return NameHasOwner(BusNameForProgID(progId)); }

bool InvokeRunningObject(std::string_view progId, std::string_view method,
                         std::chrono::milliseconds timeout, std::string* error) {
    TCallTarget target{BusNameForProgID(progId), kRunningObjectPath, kRunningObjectInterface,
                       std::string(method), false};
    return CallMethod(target, timeout, {}, {}, error);
}

}  // namespace platform::bus
