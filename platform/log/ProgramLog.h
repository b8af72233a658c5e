// The program log: one place for failures that a unit handles by going on
// (a swallowed exception, a clean-up that failed, a notice that could not be
// shown). Each line names the unit and what failed. Lines go to the system
// journal, and to standard error as well when standard error is a terminal,
// so a user running quillon from a shell sees them and a desktop session
// keeps them in the journal. The log's own failures are ignored: logging never
// throws and never blocks on anything but the journal socket.
//
// Threads: any thread. A sink (tests) runs on the logging thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::log {

struct TLogLine {
    std::string Unit;  // the unit that failed, e.g. "xqvListener"
    std::string What;  // what failed and why, one line
};

// Writes one line. Line breaks in what are folded into blanks.
void LogFailure(std::string_view unit, std::string_view what);

// For a failure the user is told of on standard error as well, whether or not
// it is a terminal (a start from a script, a pipe): one line "quillon: what"
// there, and the line in the journal and the sink as LogFailure writes it,
// never twice on a terminal.
void TellFailure(std::string_view unit, std::string_view what);

// For a catch block: what, followed by the text of the exception being
// handled ("unknown exception" when it is not a std::exception).
void LogCurrentException(std::string_view unit, std::string_view what);

// Hands every line to sink as well (tests); an empty function removes it.
void SetLogSink(std::function<void(const TLogLine&)> sink);

}  // namespace platform::log
