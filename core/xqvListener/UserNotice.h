// What a session tells the user of a failure that needs the user: a server
// that cannot be reached, a DNS blacklist that does not answer. A line on
// standard error and in the program log at once, and a box of the core's
// prompt when it shows boxes; the callers decide how often.
//
// Threads: the session thread calls; the prompt is shown on the main thread
// later, and the session does not wait for it.
#pragma once

#include <string>

#include "core/xqvListener/MainThread.h"

namespace xqvListener {

void TellUser(TMainThreadLink& main, const std::string& notice);

}  // namespace xqvListener
