// DownloadURL against a real HTTP server (tests/support/http_server.py) started
// by each test on a port of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages/EventLoop.h"
#include "shared/InetDownloads/DownloadThread.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "support/Dovecot.h"
#include "support/EventPump.h"
#include "support/FileSizeLimit.h"
#include "support/HttpServer.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace {

namespace fs = std::filesystem;
using namespace InetDownloads;
using namespace std::chrono_literals;
using testsupport::FilesIn;
using testsupport::ReadFile;
using testsupport::WriteFile;

// What the server's /bytes/N sends.
std::string Pattern(size_t n) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Short bounds, so that a stalled transfer ends within a test's patience.
TDownloadLimits Quick() {
    TDownloadLimits limits;
    limits.ConnectTimeout = 2000ms;
    limits.LowSpeedTime = 1s;
    // Loopback replies are far faster; curl averages the speed over a few
    // seconds, so a low bar would let a stall after the first bytes go on.
    limits.LowSpeedBytes = 1000;
    return limits;
}

class Downloads : public ::testing::Test {
  protected:
    void SetUp() override {
        // Whatever proxy the machine has must not come between the test and
        // its own server.
        env_.Set("no_proxy", "*");
        DownloadCancelFlag = false;
        server_.emplace(env_.Root());
        ASSERT_TRUE(server_->Running()) << server_->Error();
        fs::create_directories(Box());
        WriteFile(Target(), "old contents");
    }
    void TearDown() override { DownloadCancelFlag = false; }

    std::string Box() const { return env_.Path("box"); }
    std::string Target() const { return env_.Path("box/target.zip"); }
    std::string Url(const std::string& path) const { return server_->Url(path); }

    // The target as it was before a failed download, alone in its folder.
    void ExpectTargetUntouched() {
        EXPECT_EQ(ReadFile(Target()), "old contents");
        EXPECT_EQ(FilesIn(Box()), std::vector<std::string>{"target.zip"});
    }

    testsupport::TestEnv env_;
    std::optional<testsupport::HttpServer> server_;
};

// Records each progress call and the byte count it saw.
struct Progress {
    std::vector<int64_t> counts;
    TProgressCallback callback() {
        return [this] { counts.push_back(DownloadByteCount); };
    }
};

TEST_F(Downloads, HandsTheReplyOnInBlocksWithAProgressCallAfterEach) {
    struct Case {
        size_t size;
        std::vector<int64_t> counts;  // at each call after the first
    };
    const Case cases[] = {
        {0, {0}},
        {1, {0, 1}},
        {1025, {0, 1025}},
        {2050, {0, 1025, 2050}},
        {2051, {0, 1025, 2050, 2051}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string url = Url("/bytes/" + std::to_string(c.size));
        for (bool toFile : {false, true}) {
            SCOPED_TRACE(toFile ? "into a file" : "into a text");
            // The first call comes before the address is opened, so it still
            // sees the count of the previous download.
            DownloadByteCount = 777;
            Progress progress;
            const std::string result =
                DownloadURL(url, toFile ? Target() : "", true, progress.callback(), Quick());
            ASSERT_FALSE(progress.counts.empty());
            EXPECT_EQ(progress.counts.front(), 777);
            EXPECT_EQ(std::vector<int64_t>(progress.counts.begin() + 1, progress.counts.end()),
                      c.counts);
            if (toFile) {
                EXPECT_EQ(result, kDownloadDone);
                EXPECT_EQ(ReadFile(Target()), Pattern(c.size));
            } else {
                EXPECT_EQ(result, Pattern(c.size));
            }
            EXPECT_EQ(DownloadByteCount, static_cast<int64_t>(c.size));
        }
    }
    EXPECT_EQ(FilesIn(Box()), std::vector<std::string>{"target.zip"});

    // Without the progress flag the callback never runs.
    Progress progress;
    EXPECT_EQ(DownloadURL(Url("/bytes/2050"), "", false, progress.callback(), Quick()),
              Pattern(2050));
    EXPECT_TRUE(progress.counts.empty());
}

TEST_F(Downloads, ZeroByteInTextModeLosesTheRestOfItsBlockOnly) {
    const std::string url = Url("/zero/1030/3000");
    const std::string all = Pattern(3000);
    EXPECT_EQ(DownloadURL(url, "", false, {}, Quick()), all.substr(0, 1030) + all.substr(2050));

    std::string withZero = all;
    withZero[1030] = '\0';
    EXPECT_EQ(DownloadURL(url, Target(), false, {}, Quick()), kDownloadDone);
    EXPECT_EQ(ReadFile(Target()), withZero);
}

TEST_F(Downloads, CancelBeforeOpeningSendsNothing) {
    DownloadCancelFlag = true;
    for (bool toFile : {false, true}) {
        Progress progress;
        EXPECT_EQ(DownloadURL(Url("/bytes/10"), toFile ? Target() : "", true, progress.callback(),
                              Quick()),
                  kCancelRequest);
        EXPECT_EQ(progress.counts.size(), 1u);
        EXPECT_TRUE(DownloadCancelFlag) << "the flag belongs to whoever set it";
    }
    ExpectTargetUntouched();
}

TEST_F(Downloads, CancelDuringTheTransferIsAFailureNotAShorterFile) {
    for (bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "into a file" : "into a text");
        DownloadCancelFlag = false;
        DownloadByteCount = 0;
        Progress progress;
        auto cancelAfterFirstBlock = [&] {
            progress.counts.push_back(DownloadByteCount);
            if (DownloadByteCount >= 1025) DownloadCancelFlag = true;
        };
        EXPECT_EQ(DownloadURL(Url("/bytes/100000"), toFile ? Target() : "", true,
                              cancelAfterFirstBlock, Quick()),
                  kCancelRequest);
        // It stops after the block during which the flag was set.
        ASSERT_EQ(progress.counts.size(), 3u);
        EXPECT_EQ(progress.counts.back(), 1025);
    }
    ExpectTargetUntouched();
}

TEST_F(Downloads, FailuresLeaveTheTargetAsItWas) {
    // An address where a socket listens but nobody ever answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string silentUrl = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    const int unused = testsupport::FreeLoopbackPort(SOCK_STREAM);

    const std::pair<const char*, std::string> cases[] = {
        {"not found", Url("/status/404")},
        {"server error", Url("/status/500")},
        {"moved without an address", Url("/status/301")},
        {"redirect out of http", Url("/redirect?to=file:///etc/passwd")},
        {"redirect to a failure", Url("/redirect?to=" + Url("/status/404"))},
        {"cut short", Url("/cut/5000/2000")},
        {"stalled mid-reply", Url("/stall/2000")},
        {"stalled before the body", Url("/stall/0")},
        {"never answered", silentUrl},
        {"nothing listening", "http://127.0.0.1:" + std::to_string(unused) + "/bytes/10"},
        {"not a web address", "ftp://127.0.0.1/file"},
    };
    for (const auto& [what, url] : cases) {
        SCOPED_TRACE(what);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(DownloadURL(url, Target(), false, {}, Quick()), kUrlFailed);
        EXPECT_EQ(DownloadURL(url, "", false, {}, Quick()), "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        ExpectTargetUntouched();
    }
    ::close(silent);
}

// Servers that would keep a download going, or fill the disk, are ended by
// the download's own bounds, each with its reason.
TEST_F(Downloads, HostileServersEndWithTheirOwnReason) {
    TDownloadLimits limits = Quick();
    // A server that sends 150 bytes a second stays above this low-speed bar.
    limits.LowSpeedBytes = 100;
    limits.FileDeadline = limits.TextDeadline = 3s;
    limits.FileLimit = 1024 * 1024;
    limits.TextLimit = 64 * 1024;
    struct Case {
        const char* what;
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"drips 150 bytes a second", "/drip/150", "the server took too long"},
        {"announces 10 GB", "/huge", "the reply is larger than "},
        {"a body without end", "/endless", "the reply is larger than "},
        {"redirects in a loop", "/loop", "redirected more than 10 times (a redirect loop)"},
        {"an over-long status line", "/longstatus/200000", "is no valid HTTP reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool toFile : {true, false}) {
            const auto started = std::chrono::steady_clock::now();
            std::string why = "not cleared";
            const std::string result =
                DownloadURL(Url(c.path), toFile ? Target() : "", false, {}, limits, &why);
            EXPECT_EQ(result, toFile ? std::string(kUrlFailed) : std::string());
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
            ExpectTargetUntouched();
        }
    }
    std::string why;
    EXPECT_EQ(DownloadURL(Url("/endless"), Target(), false, {}, limits, &why), kUrlFailed);
    EXPECT_EQ(why, "the reply is larger than 1048576 bytes");
    EXPECT_EQ(DownloadURL(Url("/endless"), "", false, {}, limits, &why), "");
    EXPECT_EQ(why, "the reply is larger than 65536 bytes");

    // At the limit a reply is whole, and a success clears the reason.
    EXPECT_EQ(DownloadURL(Url("/bytes/1048576"), Target(), false, {}, limits, &why), kDownloadDone);
    EXPECT_EQ(why, "");
    EXPECT_EQ(fs::file_size(Target()), 1048576u);
}

// Text downloads that share one end: a dripping server holds them up for
// that one deadline together, not for a deadline each; files keep theirs.
TEST_F(Downloads, TextDownloadsThatShareAnEndEndByIt) {
    TDownloadLimits limits = Quick();
    limits.LowSpeedBytes = 100;
    limits.TextDeadline = 3s;
    const auto started = std::chrono::steady_clock::now();
    limits.TextEnd = started + limits.TextDeadline;
    std::string first, second;
    EXPECT_EQ(DownloadURL(Url("/drip/400"), "", false, {}, limits, &first), "");
    EXPECT_NE(first.find("the server took too long"), std::string::npos) << first;
    // Started at the end (or a hair before it, as the transfer library's
    // clock goes): it fails at once.
    EXPECT_EQ(DownloadURL(Url("/drip/400"), "", false, {}, limits, &second), "");
    EXPECT_TRUE(second == "the time limit of the check ran out" ||
                second.find("the server took too long") != std::string::npos)
        << second;
    // Two deadlines would be 6 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // A shared end that lies later than the download's own deadline leaves it.
    limits.TextEnd = std::chrono::steady_clock::now() + 1h;
    EXPECT_EQ(DownloadURL(Url("/bytes/3000"), "", false, {}, limits), Pattern(3000));
    // Files are bounded by their own deadline only.
    limits.TextEnd = std::chrono::steady_clock::now();
    EXPECT_EQ(DownloadURL(Url("/bytes/3000"), Target(), false, {}, limits), kDownloadDone);
}

TEST_F(Downloads, FollowsRedirectsWithinTheWeb) {
    EXPECT_EQ(DownloadURL(Url("/redirect?to=" + Url("/bytes/3000")), Target(), false, {}, Quick()),
              kDownloadDone);
    EXPECT_EQ(ReadFile(Target()), Pattern(3000));
}

TEST_F(Downloads, WriteFailuresAreExceptionsAndLeaveNothing) {
    EXPECT_EQ(DownloadURL(Url("/bytes/10"), env_.Path("no/such/folder/file"), false, {}, Quick()),
              kException);
    {
        testsupport::FileSizeLimit limit(5000);
        EXPECT_EQ(DownloadURL(Url("/bytes/20000"), Target(), false, {}, Quick()), kException);
    }
    ExpectTargetUntouched();

    auto throwing = [] {
        if (DownloadByteCount > 0) throw std::runtime_error("callback failed");
    };
    EXPECT_EQ(DownloadURL(Url("/bytes/5000"), Target(), true, throwing, Quick()), kException);
    ExpectTargetUntouched();
}

TEST_F(Downloads, TextModeKeepsABoundedReply) {
    TDownloadLimits limits = Quick();
    limits.TextLimit = 4096;
    EXPECT_EQ(DownloadURL(Url("/bytes/4096"), "", false, {}, limits), Pattern(4096));
    EXPECT_EQ(DownloadURL(Url("/bytes/4097"), "", false, {}, limits), "");
    // Files are not bounded by it.
    EXPECT_EQ(DownloadURL(Url("/bytes/8000"), Target(), false, {}, limits), kDownloadDone);
    EXPECT_EQ(fs::file_size(Target()), 8000u);
}

TEST_F(Downloads, AsksWithTheAgentNameAndNoCacheThroughTheUsersProxy) {
    const std::string direct = DownloadURL(Url("/echo"), "", false, {}, Quick());
    EXPECT_NE(direct.find("GET /echo HTTP/1.1\r\n"), std::string::npos) << direct;
    EXPECT_NE(direct.find("User-Agent: Harrowby\n"), std::string::npos) << direct;
    EXPECT_NE(direct.find("Cache-Control: no-cache\n"), std::string::npos) << direct;
    EXPECT_NE(direct.find("Pragma: no-cache\n"), std::string::npos) << direct;

    // The test server is the proxy here: it gets the whole address to fetch.
    env_.Set("no_proxy", "");
    env_.Set("http_proxy", server_->Base());
    const std::string proxied =
        DownloadURL("http://dispatch.invalid/echo?x=1", "", false, {}, Quick());
    EXPECT_NE(proxied.find("GET http://dispatch.invalid/echo?x=1 HTTP/1.1\r\n"), std::string::npos)
        << proxied;
}

TEST(DownloadsTls, ChecksTheServersCertificate) {
    testsupport::TestEnv env;
    env.Set("no_proxy", "*");
    DownloadCancelFlag = false;
    const auto cert = testsupport::MakeTestCertificate(env.Root());
    ASSERT_TRUE(cert.Ok()) << cert.Error;
    testsupport::HttpServer server(env.Root(), cert.CertFile, cert.KeyFile);
    ASSERT_TRUE(server.Running()) << server.Error();

    EXPECT_EQ(DownloadURL(server.Url("/bytes/100"), env.Path("f"), false, {}, Quick()), kUrlFailed);
    EXPECT_FALSE(fs::exists(env.Path("f")));
    env.Set("QUILLON_TLS_CA_FILE", cert.CaFile);
    EXPECT_EQ(DownloadURL(server.Url("/bytes/100"), "", false, {}, Quick()), Pattern(100));

    // A certificate of the trusted CA for another name is refused all the same.
    fs::create_directories(env.Path("other"));
    const auto otherCert =
        testsupport::MakeTestCertificate(env.Path("other"), {"DNS:elsewhere.test"});
    ASSERT_TRUE(otherCert.Ok()) << otherCert.Error;
    testsupport::HttpServer other(env.Path("other"), otherCert.CertFile, otherCert.KeyFile);
    ASSERT_TRUE(other.Running()) << other.Error();
    env.Set("QUILLON_TLS_CA_FILE", otherCert.CaFile);
    EXPECT_EQ(DownloadURL(other.Url("/bytes/100"), "", false, {}, Quick()), "");
}

TEST_F(Downloads, WorkerReportsThroughTheDispatcherAndStopsWhenFreed) {
    platform::messages::EventLoop loop;
    std::vector<int64_t> seen;
    std::optional<std::string> result;
    {
        TDownloadThread download(
            loop, Url("/bytes/50000"), Target(),
            [&](int64_t bytes) {
                EXPECT_TRUE(loop.isDispatcherThread());
                seen.push_back(bytes);
            },
            [&](const std::string& r, const std::string& why) {
                EXPECT_TRUE(loop.isDispatcherThread());
                EXPECT_EQ(why, "");
                result = r;
            },
            Quick());
        testsupport::PumpUntil(loop, [&] { return result.has_value(); });
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, kDownloadDone);
    EXPECT_EQ(ReadFile(Target()), Pattern(50000));
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.back(), 50000);

    // Freed while the server stalls: the transfer ends at once, the target
    // stays, and nothing runs afterwards.
    WriteFile(Target(), "old contents");
    bool called = false;
    const auto started = std::chrono::steady_clock::now();
    {
        TDownloadLimits patient;  // the default 60 s stall limit
        TDownloadThread download(
            loop, Url("/stall/100"), Target(), [&](int64_t) { called = true; },
            [&](const std::string&, const std::string&) { called = true; }, patient);
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    loop.processPendingTasks();
    EXPECT_FALSE(called);
    ExpectTargetUntouched();
}

}  // namespace
