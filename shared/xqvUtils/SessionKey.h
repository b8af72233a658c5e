// The key of one POP3 session: it names the session in its progress records
// and in the program's receiving set. Here, below both the listener and the
// options store, so that each names it without including the other.
//
// Threads: any thread.
#pragma once

#include <cstdint>

namespace xqvUtils {

// Keys come from NewSessionKey() and are never reused within a run, so a
// session that has ended can never be mistaken for a new one.
using TSessionKey = uint64_t;
// A fresh key, never 0.
TSessionKey NewSessionKey();

}  // namespace xqvUtils
