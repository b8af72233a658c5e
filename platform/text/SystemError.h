// The text of a system error number, as strerror gives it, for messages and
// log lines. strerror itself hands out one buffer that every thread shares;
// this one is safe on any thread. No state.
#pragma once

#include <string>

namespace platform::text {

std::string SystemErrorText(int error);

}  // namespace platform::text
