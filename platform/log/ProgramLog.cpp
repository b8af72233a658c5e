/*
 * Turns each failure into one line and sends it to the systemd journal, to standard error and to
 * an optional test sink; all three public writers go through Write. The sink lives in a
 * function-local static with its own mutex. Write copies it under the lock and calls the copy
 * after the lock is released, so a sink that calls SetLogSink does not deadlock. Any exception
 * inside Write is swallowed.
 */
#include "platform/log/ProgramLog.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>

namespace platform::log {

namespace {

std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const TLogLine&)>& Sink() {
    static std::function<void(const TLogLine&)> sink;
    return sink;
}

// Each CR and LF becomes a blank, so "a\r\nb" becomes "a  b" and a failure stays on one journal
// and terminal line.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

void Write(std::string_view unit, std::string_view what, bool told) {
    try {
        TLogLine line{OneLine(unit), OneLine(what)};
        // QUILLON_UNIT is a journal field of its own, so entries can be filtered by unit; nullptr
        // ends the field list.
        sd_journal_send("MESSAGE=%s: %s", line.Unit.c_str(), line.What.c_str(), "PRIORITY=%d",
                        LOG_WARNING, "SYSLOG_IDENTIFIER=quillon", "QUILLON_UNIT=%s",
                        line.Unit.c_str(), nullptr);
        // told always writes the short form to standard error; otherwise only a terminal gets the
        // form with the unit, so no line is written there twice.
        if (told)
            std::fprintf(stderr, "quillon: %s\n", line.What.c_str());
        else if (isatty(STDERR_FILENO) == 1)
            std::fprintf(stderr, "quillon: %s: %s\n", line.Unit.c_str(), line.What.c_str());
        std::function<void(const TLogLine&)> sink;
        {
            std::lock_guard<std::mutex> hold(SinkLock());
            sink = Sink();
        }
        if (sink) sink(line);
    } catch (...) {
        // Out of memory or a failing sink: the log cannot report on itself.
    }
}

}  // namespace

void LogFailure(std::string_view unit, std::string_view what) { Write(unit, what, false); }

void TellFailure(std::string_view unit, std::string_view what) { Write(unit, what, true); }

void LogCurrentException(std::string_view unit, std::string_view what) {
    std::string text(what);
    try {
        // Throwing the active exception again inside try is how its type is reached; outside a
        // catch block current is null and the text says so.
        if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
        text += ": no exception";
    } catch (const std::exception& error) {
        text += ": ";
        text += error.what();
    } catch (...) {
        text += ": unknown exception";
    }
    LogFailure(unit, text);
}

void SetLogSink(std::function<void(const TLogLine&)> sink) {
    std::lock_guard<std::mutex> hold(SinkLock());
    Sink() = std::move(sink);
}

}  // namespace platform::log
