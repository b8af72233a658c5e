#include "platform/shell/Browser.h"

#include <sys/stat.h>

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

bool StartLauncher(const std::string& argument) {
    try {
        platform::process::TRunRequest request;
        {
            std::lock_guard lock(launcherMutex);
            request.Program = launcher.empty() ? kDefaultUrlLauncher : launcher;
        }
        request.Arguments = {argument};
        request.Deadline = kLauncherWait;
        const auto result = platform::process::Launch(request);
        return !result || result->Succeeded();
    } catch (...) {
        return false;
    }
}

bool Open(const std::string& argument) {
    if (StartLauncher(argument)) return true;
    std::lock_guard lock(sinkMutex);
    if (failureSink) {
        try {
            failureSink(argument);
        } catch (...) {
            platform::log::LogCurrentException("platform/shell", "Open");
            // The failure is still returned.
        }
    }
    return false;
}

}  // namespace

bool OpenUrl(const std::string& url) { return IsWebAddress(url) && Open(url); }

bool OpenDocument(const std::string& path) { return IsLocalDocument(path) && Open(path); }

void SetUrlLauncher(const std::string& program) {
    std::lock_guard lock(launcherMutex);
    launcher = program;
}

void SetLaunchFailureSink(TLaunchFailureSink sink) {
    std::lock_guard lock(sinkMutex);
    failureSink = std::move(sink);
}

}  // namespace platform::shell
