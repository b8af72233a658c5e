#include "core/xqvEngine/ScoringDaemon.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "core/xqvEngine/ScorerSocket.h"
#include "core/xqvEngine/xqvEngine.h"
#include "platform/process/Process.h"
#include "platform/shell/Xdg.h"

#ifndef QUILLON_SPAMD
#define QUILLON_SPAMD "/usr/sbin/spamd"
#endif

namespace xqvEngine {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::mutex& RunningMutex() {
    static std::mutex m;
    return m;
}
std::vector<TScoringDaemon*>& RunningDaemons() {
    static std::vector<TScoringDaemon*> daemons;
    return daemons;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string Absolute(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

bool Connectable(const std::string& path) {
    if (path.empty()) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string DefaultDaemonProgram() { return QUILLON_SPAMD; }

TScoringDaemon::TScoringDaemon(std::string programFolder, TDaemonSettings settings)
    : programFolder_(WithSlash(Absolute(programFolder))),
      rules_(programFolder_ + "rules"),
      socket_(ScorerSocketPath(rules_)),
      outputFile_(socket_.empty() ? std::string() : socket_.substr(0, socket_.size() - 5) + ".out"),
      settings_(std::move(settings)) {
    if (settings_.Program.empty()) settings_.Program = DefaultDaemonProgram();
    {
        std::lock_guard lock(RunningMutex());
        RunningDaemons().push_back(this);
    }
    thread_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
}

TScoringDaemon::~TScoringDaemon() {
    {
        std::lock_guard lock(RunningMutex());
        auto& all = RunningDaemons();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }
    thread_.request_stop();
    {
        std::lock_guard lock(mutex_);
        run_.request_stop();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::error_code ec;
    if (!socket_.empty()) fs::remove(socket_, ec);
}

std::vector<std::string> TScoringDaemon::Arguments() const {
    // The script's "-L -C <rules> -x" with no site files and no user
    // preferences; in the foreground, so that the watch sees it end.
    return {"--socketpath=" + socket_,
            "--socketmode=0600",
            "-C",
            rules_,
            "--siteconfigpath=/dev/null",
            "-x",
            "-L",
            "--min-children=1",
            "--max-children=" + std::to_string(std::max(1, settings_.Children)),
            "-s",
            "null"};
}

void TScoringDaemon::Report(const std::string& text) const {
    std::cerr << ("quillon: " + text + "\n") << std::flush;
    if (!settings_.OnFailure) return;
    try {
        settings_.OnFailure(text);
    } catch (...) {
    }
}

void TScoringDaemon::Watch(std::stop_token stop) {
    if (socket_.empty()) {
        Report("SCORING DAEMON NOT STARTED: no runtime folder for its socket; the script scores");
        return;
    }
    platform::shell::ForceFolders(fs::path(socket_).parent_path().string(), 0700);
    auto backoff = settings_.FirstBackoff;
    while (!stop.stop_requested()) {
        std::stop_token runStop;
        {
            std::lock_guard lock(mutex_);
            run_ = std::stop_source();
            runStop = run_.get_token();
            reload_ = false;
            ++starts_;
        }
        std::error_code ec;
        // A socket left by a killed daemon would keep the new one from binding.
        fs::remove(socket_, ec);
        platform::process::TRunRequest request;
        request.Program = settings_.Program;
        request.Arguments = Arguments();
        request.StdoutFile = outputFile_;
        request.StderrFile = outputFile_ + ".err";
        // The rules name the learning database relative to the program folder.
        request.WorkingFolder = programFolder_;
        request.Stop = runStop;
        const auto started = Clock::now();
        const platform::process::TRunResult result = platform::process::Run(request);
        fs::remove(socket_, ec);
        bool reloading = false;
        {
            std::lock_guard lock(mutex_);
            reloading = reload_;
        }
        if (stop.stop_requested()) break;
        if (reloading) {
            backoff = settings_.FirstBackoff;
            continue;
        }
        if (Clock::now() - started >= settings_.StableRun) backoff = settings_.FirstBackoff;
        std::string text = "SCORING DAEMON FAILED: " + request.Program + " " + result.Describe();
        if (const std::string tail = ErrorTail(request.StderrFile); !tail.empty())
            text += ": " + tail;
        Report(text + "; the script scores until it is restarted in " +
               std::to_string(backoff.count()) + " ms");
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, stop, backoff, [this] { return reload_; });
        backoff = std::min(backoff * 2, settings_.MaxBackoff);
    }
}

void TScoringDaemon::Reload() {
    std::error_code ec;
    // No new message reaches the daemon with the old rules.
    if (!socket_.empty()) fs::remove(socket_, ec);
    {
        std::lock_guard lock(mutex_);
        reload_ = true;
        run_.request_stop();
    }
    changed_.notify_all();
}

int TScoringDaemon::Starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

bool TScoringDaemon::WaitUntilUp(std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (Connectable(socket_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Connectable(socket_);
}

void TScoringDaemon::ReloadRunning(const std::string& rulesFolder) {
    const std::string rules = Absolute(rulesFolder);
    std::lock_guard lock(RunningMutex());
    for (TScoringDaemon* daemon : RunningDaemons()) {
        if (daemon->rules_ == rules) daemon->Reload();
    }
}

}  // namespace xqvEngine
