/*
 * Derives a Unix socket path for each rules folder inside the user's runtime folder and keeps a
 * small record file beside it with a daemon's pid and start time. Readers compare that record with
 * /proc, because a pid alone can be reused by another process. WaitForDaemon polls the socket
 * until it accepts a connection, the recorded process is gone, or the bound passes.
 */
#include "core/xqvEngine/ScorerSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/shell/Xdg.h"
#include "shared/EvalCRCAsm/EvalCRCAsm.h"

namespace xqvEngine {

std::string ScorerSocketPath(const std::string& rulesFolder) {
    const std::string runtime = platform::shell::RuntimeFolder();
    if (runtime.empty() || rulesFolder.empty()) return {};
    std::error_code ec;
    // Different spellings of one folder become one absolute, normalised string, so they give the
    // same CRC and therefore the same socket.
    std::string rules = std::filesystem::absolute(rulesFolder, ec).lexically_normal().string();
    if (ec) return {};
    while (rules.size() > 1 && rules.back() == '/') rules.pop_back();
    // Standard CRC-32 with inversion before and after.
    const uint32_t crc = ~EvalCRCAsm::UpdateCRC32(~0u, rules.data(), rules.size());
    char name[32];
    // Eight hex digits: a CRC of 0x1a2b3c4d gives "/scorer-1a2b3c4d.sock".
    std::snprintf(name, sizeof name, "/scorer-%08x.sock", crc);
    std::string path = runtime + "/Farlake" + name;
    // sun_path must also hold the terminating zero, so a path that fills the field exactly is
    // refused as well.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
    return path;
}

std::string DaemonRecordPath(const std::string& socketPath) {
    if (socketPath.empty()) return {};
    std::string path = socketPath;
    // "scorer-1a2b3c4d.sock" gives "scorer-1a2b3c4d.daemon"; any other name just gets ".daemon"
    // appended.
    if (path.ends_with(".sock")) path.resize(path.size() - 5);
    return path + ".daemon";
}

bool WriteDaemonRecord(const std::string& socketPath, const TDaemonRecord& record) {
    const std::string path = DaemonRecordPath(socketPath);
    if (path.empty()) return false;
    const std::string temporary = path + ".new";
    const std::string text =
        std::to_string(record.Pid) + " " + std::to_string(record.StartTime) + "\n";
    // O_NOFOLLOW refuses a symbolic link at the temporary name, and mode 0600 keeps the file to
    // its owner.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // A reader sees the old record or the new one, never half of one.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<TDaemonRecord> ReadDaemonRecord(const std::string& socketPath) {
    const std::string path = DaemonRecordPath(socketPath);
    if (path.empty()) return std::nullopt;
    std::ifstream in(path);
    TDaemonRecord record;
    long long pid = 0;
    // A missing or malformed file, pid 0 or 1, or a zero start time all count as no record.
    if (!(in >> pid >> record.StartTime) || pid <= 1 || record.StartTime == 0) return std::nullopt;
    record.Pid = static_cast<pid_t>(pid);
    return record;
}

void RemoveDaemonRecord(const std::string& socketPath) {
    const std::string path = DaemonRecordPath(socketPath);
    if (!path.empty()) ::unlink(path.c_str());
}

std::optional<TProcessInfo> ProcessInfo(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The name in parentheses may hold anything, spaces and ')' included.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    // Field 3 onwards: state ppid pgrp session tty_nr tpgid flags minflt
    // cminflt majflt cmajflt utime stime cutime cstime priority nice
    // num_threads itrealvalue starttime.
    std::string state;
    long long parent = 0, group = 0;
    fields >> state >> parent >> group;
    std::string skip;
    // Skips fields 6 through 21, so the next read is field 22, starttime.
    for (int i = 0; i < 16 && fields; ++i) fields >> skip;
    TProcessInfo info;
    fields >> info.StartTime;
    // Zombie and dead processes count as not running.
    if (!fields || state == "Z" || state == "X") return std::nullopt;
    info.Parent = static_cast<pid_t>(parent);
    info.Group = static_cast<pid_t>(group);
    return info;
}

bool RecordedProcessRuns(const TDaemonRecord& record) {
    const auto info = ProcessInfo(record.Pid);
    // The start time must match as well, so a reused pid is not taken for the daemon.
    return info && info->StartTime == record.StartTime;
}

bool SocketTakesConnections(const std::string& socketPath) {
    if (socketPath.empty() || socketPath.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // No terminator is copied: the zeroed address and the length check above supply it.
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool WaitForDaemon(const std::string& socketPath, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + bound;
    for (;;) {
        if (SocketTakesConnections(socketPath)) return true;
        const auto record = ReadDaemonRecord(socketPath);
        // When there is no record, or the recorded process has ended, no daemon is coming, so the
        // wait ends early and does not use up the whole bound.
        if (!record || !RecordedProcessRuns(*record)) return false;
        const auto now = Clock::now();
        if (now >= end) return false;
        // Polls every 50 ms, and never sleeps past the deadline.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
}

}  // namespace xqvEngine
