// What the account tests share (header only, so that the account list and
// Outlook Express tests include it too): a private home with its registry, a
// plain main-thread loop served by the test's thread, the options store, a
// prompt and mail clients that record what the accounts show and offer, and
// helpers to read the registry and to probe a local port (and RefusedWrite,
// which makes the registry refuse writes).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/xqvAccounts/xqvAccounts.h"
#include "core/xqvOE/xqvOE.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvPrompt/Prompt.h"
#include "platform/messages/EventLoop.h"
#include "platform/net/Connection.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TRegistry.h"
#include "support/Dovecot.h"
#include "support/EventPump.h"
#include "support/RefusedWrite.h"
#include "support/TestEnv.h"

namespace accounttest {

using namespace std::chrono_literals;

struct PromptRecord {
    std::string text;
    xqvPrompt::TPromptKind kind;
};

class RecordingPrompt : public xqvPrompt::IPrompt {
  public:
    xqvPrompt::TPromptResult MessageBox(const std::string& caption, const std::string& text,
                                        xqvPrompt::TPromptKind kind,
                                        xqvPrompt::TPromptButtons) override {
        EXPECT_EQ(xqvPrompt::kPromptCaption, caption);
        shown.push_back({text, kind});
        return xqvPrompt::TPromptResult::OK;
    }
    std::vector<PromptRecord> shown;
};

struct Offer {
    xqvOE::TClientKind kind;
    bool restart;
    bool operator==(const Offer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Offer& o) {
    return os << "{kind " << static_cast<int>(o.kind) << ", restart " << o.restart << "}";
}

// Mail clients that run when the test says so and record each restart offer.
class RecordingClients : public xqvOE::IMailClients {
  public:
    bool IsClientRunning(xqvOE::TClientKind kind) override {
        return running[static_cast<int>(kind)];
    }
    void AskClientRestart(xqvOE::TClientKind kind, bool restart) override {
        offers.push_back({kind, restart});
        if (onOffer) onOffer();
    }
    void RunAll(bool on) { running[0] = running[1] = running[2] = on; }
    bool running[3] = {false, false, false};
    std::vector<Offer> offers;
    // Runs at each offer, while the dialog would be up.
    std::function<void()> onOffer;
};

// A progress pop-up that counts what it is shown.
struct ProgressLog {
    int created = 0;
    int destroyed = 0;
    std::vector<xqvListener::TProgressRecord> records;
};
class RecordingProgressForm : public xqvAccounts::IProgressForm {
  public:
    explicit RecordingProgressForm(ProgressLog& log) : log_(log) { ++log_.created; }
    ~RecordingProgressForm() override { ++log_.destroyed; }
    void UpdateProgress(const xqvListener::TProgressRecord* record) override {
        log_.records.push_back(*record);
    }

  private:
    ProgressLog& log_;
};

// True when the port is one of those the accounts look for free ports in.
inline bool InListenerRanges(int port) {
    for (const auto& r : xqvAccounts::ListenerEnvironment().PortRanges) {
        if (port >= r.first && port <= r.last) return true;
    }
    return false;
}

// True when something accepts connections at 127.0.0.1:port.
inline bool Accepts(int port) {
    if (port <= 0 || port > 65535) return false;
    platform::net::StopEvent stop;
    try {
        auto c = platform::net::Connection::Connect("127.0.0.1", port, 2s, &stop);
        return c != nullptr;
    } catch (const platform::net::NetError&) {
        return false;
    }
}

// Another program's socket listening on the port, held for the object's life.
class PortSquatter {
  public:
    explicit PortSquatter(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd_, 1) == 0;
    }
    ~PortSquatter() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

// Leaves the process exactly `spare` free file descriptors until it goes, so
// that a port check (one socket, closed again) still works while a listener
// (a socket and its stop events) cannot be made.
class DescriptorSqueeze {
  public:
#ifdef __SANITIZE_ADDRESS__
    // QUILLON_SANITIZE (marked by the compiler's address sanitizer macro) also
    // turns on the undefined-behaviour sanitizer, which checks an object's type
    // by writing the object into a fresh pipe; without free descriptors it
    // takes live objects for broken ones, so that build cannot run code under
    // the squeeze.
    static constexpr bool kUsable = false;
#else
    static constexpr bool kUsable = true;
#endif
    static constexpr const char* kUnusable =
        "the sanitizers need free descriptors of their own; the ordinary build runs this";

    explicit DescriptorSqueeze(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        int highest = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(e.path().filename().string()));
        }
        rlimit tight = old_;
        tight.rlim_cur = static_cast<rlim_t>(highest) + 16;
        ::setrlimit(RLIMIT_NOFILE, &tight);
        for (;;) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            fds_.push_back(fd);
        }
        for (int i = 0; i < spare && !fds_.empty(); ++i) {
            ::close(fds_.back());
            fds_.pop_back();
        }
    }
    ~DescriptorSqueeze() {
        for (int fd : fds_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &old_);
    }

  private:
    rlimit old_{};
    std::vector<int> fds_;
};

using testsupport::RefusedWrite;

// Points the accounts at the test's main-thread loop, options store and
// program folder, with 5 s time-outs and four listener ports of the test's
// own, so that tests running side by side do not take each other's free
// ports. Returns those ports.
inline std::vector<int> UseTestListenerEnvironment(platform::messages::IDispatcher& dispatcher,
                                                   xqvOptions::TOptions& options,
                                                   const std::string& programFolder) {
    auto& e = xqvAccounts::ListenerEnvironment();
    e = {};
    e.Dispatcher = &dispatcher;
    e.Options = &options;
    e.ProgramFolder = programFolder + "/";
    e.ConnectTimeout = 5s;
    e.ReadTimeout = 5s;
    std::vector<int> ports;
    e.PortRanges.clear();
    for (int i = 0; i < 4; ++i) {
        ports.push_back(testsupport::FreeTcpPort());
        e.PortRanges.push_back(
            {static_cast<uint16_t>(ports.back()), static_cast<uint16_t>(ports.back())});
    }
    return ports;
}

class AccountTest : public ::testing::Test {
  public:
    AccountTest() {
        // The hive must exist before a test changes its schema.
        platform::registry::CreateKey(platform::registry::HKEY_CURRENT_USER, "\\Software");
        options_ = std::make_unique<xqvOptions::TOptions>(env_.Path("program/quillon"));
        UseTestListenerEnvironment(loop_, *options_, env_.Path("program"));
        xqvPrompt::SetPrompt(&prompt_);
        xqvOE::SetMailClients(&clients_);
        xqvOE::ClearPromptFlag(0xFF);
    }
    ~AccountTest() override {
        loop_.processPendingTasks();
        xqvAccounts::SetProgressFormFactory({});
        xqvOE::ClearPromptFlag(0xFF);
        xqvOE::SetMailClients(nullptr);
        xqvPrompt::SetPrompt(nullptr);
        xqvAccounts::ListenerEnvironment() = {};
    }

    // Runs work on another thread while this thread serves the main loop.
    template <class F>
    auto WhilePumping(F work) {
        return testsupport::WhilePumping(loop_, std::move(work));
    }
    // Serves the main loop until pred holds (at most 20 s).
    void PumpUntil(const std::function<bool()>& pred) { testsupport::PumpUntil(loop_, pred); }

    static void Import(const std::string& body) {
        std::string error;
        EXPECT_TRUE(platform::registry::ImportRegText(
            "Windows Registry Editor Version 5.00\n\n" + body, &error))
            << error;
    }
    static std::optional<platform::registry::Value> Raw(const std::string& key,
                                                        const std::string& name) {
        return platform::registry::ReadValue(platform::registry::HKEY_CURRENT_USER, key, name);
    }
    static std::string Str(const std::string& key, const std::string& name) {
        auto v = Raw(key, name);
        return v ? v->AsText() : "<missing>";
    }
    static int64_t Num(const std::string& key, const std::string& name) {
        auto v = Raw(key, name);
        if (!v) return -1;
        EXPECT_EQ(platform::registry::REG_DWORD, v->type) << name;
        return v->AsDword();
    }
    static bool KeyExists(const std::string& key) {
        return platform::registry::KeyExists(platform::registry::HKEY_CURRENT_USER, key);
    }
    static std::string Export(const std::string& key) {
        return platform::registry::ExportRegText(platform::registry::HKEY_CURRENT_USER, key);
    }
    // The prompt texts with their line breaks taken out.
    std::vector<std::string> PromptTexts() const {
        std::vector<std::string> texts;
        for (const auto& p : prompt_.shown) {
            std::string t;
            for (size_t i = 0; i < p.text.size(); ++i) {
                if (p.text.compare(i, 2, "\r\n") == 0) {
                    ++i;
                    continue;
                }
                t += p.text[i];
            }
            texts.push_back(t);
        }
        return texts;
    }

    testsupport::TestEnv env_;
    platform::messages::EventLoop loop_;
    std::unique_ptr<xqvOptions::TOptions> options_;
    RecordingPrompt prompt_;
    RecordingClients clients_;
};

}  // namespace accounttest
