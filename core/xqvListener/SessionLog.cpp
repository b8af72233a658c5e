#include "core/xqvListener/SessionLog.h"

#include <atomic>
#include <ctime>

#include "platform/log/ProgramLog.h"
#include "platform/shell/Xdg.h"

namespace xqvListener {

namespace {

// Dots written to the log at a time for one line of a message.
constexpr size_t kDotsBlock = 1 << 16;

// The user's local date and time in the locale's short date and time forms.
std::string NowText() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%x %X", &local);
    return std::string(buf, n);
}

}  // namespace

void TSessionLog::Open(const std::string& programFolder, const std::string& accountUID) {
    if (!IsGUIDText(accountUID)) return;
    std::string folder = programFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    folder += "Log";
    const std::string path = folder + "/" + accountUID + ".rep";
    std::lock_guard<std::mutex> lock(mutex_);
    if (platform::shell::ForceFolders(folder, 0700) && file_.Open(path)) path_ = path;
}

void TSessionLog::Write(const std::string& kind, const std::string& text) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!file_.IsOpen()) return;
        file_.Write(NowText() + "| " + kind + " | " + text + "\r\n");
    } catch (...) {
        static std::atomic<bool> told{false};  // one line, not one per session line
        if (!told.exchange(true))
            platform::log::LogCurrentException("xqvListener", "TSessionLog::Write");
        // The session log never stops the proxy.
    }
}

void TSessionLog::Dots(const std::string& kind, uint64_t count) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!file_.IsOpen()) return;
        std::string text = NowText() + "| " + kind + " | ";
        if (count > kDotsBlock) {
            file_.Write(text);
            text.clear();
            const std::string dots(kDotsBlock, '.');
            for (; count > kDotsBlock; count -= kDotsBlock) file_.Write(dots);
        }
        text.append(count, '.');
        file_.Write(text + "\r\n");
    } catch (...) {
        static std::atomic<bool> told{false};  // one line, not one per session line
        if (!told.exchange(true))
            platform::log::LogCurrentException("xqvListener", "TSessionLog::Dots");
        // The session log never stops the proxy.
    }
}

void TSessionLog::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    file_.Close();
}

}  // namespace xqvListener
