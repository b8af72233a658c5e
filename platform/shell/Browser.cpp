#include "platform/shell/Browser.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/log/ProgramLog.h"
#include "platform/process/Process.h"
#include "platform/text/Ascii.h"

namespace platform::shell {

namespace {

std::mutex launcherMutex;
std::string launcher;  // guarded by launcherMutex; empty: the default

// Held while the sink runs, so that replacing it waits for a running call.
std::mutex sinkMutex;
TLaunchFailureSink failureSink;  // guarded by sinkMutex

bool IsWebAddress(const std::string& url) {
    if (!text::StartsWithNoCase(url, "http://") && !text::StartsWithNoCase(url, "https://"))
        return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

bool IsLocalDocument(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using Clock = std::chrono::steady_clock;

// Launchers left running at their first judgement, by number: until when a
// failure is still told, and whether it is being told now.
struct TWatch {
    Clock::time_point Until;
    bool Telling = false;
};
std::mutex watchMutex;
std::condition_variable watchEnded;
std::map<uint64_t, TWatch> watched;                    // guarded by watchMutex
uint64_t lastWatch = 0;                                // guarded by watchMutex
std::chrono::milliseconds watchTime = kLauncherWatch;  // guarded by watchMutex

void Tell(const std::string& argument) {
    std::lock_guard lock(sinkMutex);
    if (!failureSink) return;
    try {
        failureSink(argument);
    } catch (...) {
        platform::log::LogCurrentException("platform/shell", "Open");
        // The failure was returned or is past its caller.
    }
}

void EndWatch(uint64_t id) {
    std::lock_guard lock(watchMutex);
    watched.erase(id);
    watchEnded.notify_all();
}

// On the thread that reaped a launcher left running.
void LateEnd(uint64_t id, const std::string& argument, const platform::process::TRunResult& r) {
    {
        std::lock_guard lock(watchMutex);
        const auto it = watched.find(id);
        if (it == watched.end()) return;
        if (r.Succeeded() || Clock::now() > it->second.Until) {
            // Done, or a browser that ran in the foreground and ended as it liked.
            watched.erase(it);
            watchEnded.notify_all();
            return;
        }
        it->second.Telling = true;
    }
    Tell(argument);
    EndWatch(id);
}

bool StartLauncher(const std::string& argument) {
    uint64_t id = 0;
    try {
        platform::process::TRunRequest request;
        {
            std::lock_guard lock(launcherMutex);
            request.Program = launcher.empty() ? kDefaultUrlLauncher : launcher;
        }
        request.Arguments = {argument};
        request.Deadline = kLauncherWait;
        {
            std::lock_guard lock(watchMutex);
            id = ++lastWatch;
            watched[id] = {Clock::now() + watchTime};
        }
        const auto result = platform::process::Launch(
            request,
            [id, argument](const platform::process::TRunResult& r) { LateEnd(id, argument, r); });
        // Ended (or never started) at once: no late end comes.
        if (result) EndWatch(id);
        return !result || result->Succeeded();
    } catch (...) {
        if (id != 0) EndWatch(id);
        return false;
    }
}

bool Open(const std::string& argument) {
    if (StartLauncher(argument)) return true;
    Tell(argument);
    return false;
}

}  // namespace

bool OpenUrl(const std::string& url) { return IsWebAddress(url) && Open(url); }

bool OpenDocument(const std::string& path) { return IsLocalDocument(path) && Open(path); }

void SetUrlLauncher(const std::string& program) {
    std::lock_guard lock(launcherMutex);
    launcher = program;
}

void WaitForLaunchers() {
    std::unique_lock lock(watchMutex);
    for (;;) {
        const auto now = Clock::now();
        std::erase_if(watched,
                      [&](const auto& w) { return !w.second.Telling && w.second.Until <= now; });
        if (watched.empty()) return;
        auto next = Clock::time_point::max();
        for (const auto& [id, w] : watched)
            if (!w.Telling) next = std::min(next, w.Until);
        if (next == Clock::time_point::max())
            watchEnded.wait(lock);
        else
            watchEnded.wait_until(lock, next);
    }
}

void SetLauncherWatch(std::chrono::milliseconds watch) {
    std::lock_guard lock(watchMutex);
    watchTime = watch.count() > 0 ? watch : kLauncherWatch;
}

void SetLaunchFailureSink(TLaunchFailureSink sink) {
    std::lock_guard lock(sinkMutex);
    failureSink = std::move(sink);
}

}  // namespace platform::shell
