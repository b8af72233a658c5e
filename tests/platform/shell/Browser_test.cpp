#include "platform/shell/Browser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/Processes.h"
#include "support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WriteFile;

class Browser : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::shell::SetUrlLauncher(Script("printf '%s|' \"$@\" > " + Opened()));
    }
    void TearDown() override {
        platform::shell::SetLaunchFailureSink({});
        platform::shell::SetLauncherWatch({});
        platform::shell::SetUrlLauncher("");
    }

    // A launcher script with the body given; returns its path.
    std::string Script(const std::string& body) {
        std::string path = env_.Path("launcher" + std::to_string(++scripts_) + ".sh");
        WriteFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0700);
        return path;
    }
    std::string Opened() const { return env_.Path("opened.txt"); }

    testsupport::TestEnv env_;
    int scripts_ = 0;
};

TEST_F(Browser, HandsTheAddressOverAsOneArgumentUntouched) {
    const std::string url = "https://dispatch.example/p?q=$(touch%20x)&r='a'`b`;c";
    EXPECT_TRUE(platform::shell::OpenUrl(url));
    EXPECT_EQ(ReadFile(Opened()), url + "|");
    EXPECT_TRUE(platform::shell::OpenUrl("HTTP://Dispatch.Example/"));
}

TEST_F(Browser, RefusesWhatIsNotAWebAddress) {
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.example",
                            "--help", " http://dispatch.example/", "http://dispatch.example/a b",
                            "http://x/\n-y", "http:", "dispatch.example"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(platform::shell::OpenUrl(url));
    }
    EXPECT_FALSE(std::filesystem::exists(Opened()));
}

TEST_F(Browser, OpensOnlyAnExistingLocalDocument) {
    const std::string help = env_.Path("help $x/qulhelp.html");
    WriteFile(help, "<html></html>");
    EXPECT_TRUE(platform::shell::OpenDocument(help));
    EXPECT_EQ(ReadFile(Opened()), help + "|");
    std::filesystem::remove(Opened());
    for (const std::string& path : {std::string("qulhelp.html"), env_.Path("missing.html"),
                                    env_.Path("help $x"), help + "\n-x", std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::shell::OpenDocument(path));
    }
    EXPECT_FALSE(std::filesystem::exists(Opened()));
}

TEST_F(Browser, OnlyALauncherFailureReachesTheSinkWithItsAddress) {
    std::vector<std::string> told;
    platform::shell::SetLaunchFailureSink([&](const std::string& a) { told.push_back(a); });
    const std::string help = env_.Path("help.html");
    WriteFile(help, "<html></html>");
    // Started and done: nothing to tell. Refused: nothing was started.
    EXPECT_TRUE(platform::shell::OpenUrl("http://dispatch.example/ok"));
    EXPECT_FALSE(platform::shell::OpenUrl("file:///etc/passwd"));
    EXPECT_FALSE(platform::shell::OpenDocument(env_.Path("missing.html")));
    for (const std::string& launcher : {Script("exit 3"), env_.Path("no-such-launcher")}) {
        SCOPED_TRACE(launcher);
        platform::shell::SetUrlLauncher(launcher);
        EXPECT_FALSE(platform::shell::OpenUrl("https://dispatch.example/p?a=1&b=2"));
        EXPECT_FALSE(platform::shell::OpenDocument(help));
    }
    platform::shell::SetLaunchFailureSink({});
    EXPECT_FALSE(platform::shell::OpenUrl("http://dispatch.example/after"));
    EXPECT_EQ(told, (std::vector<std::string>{"https://dispatch.example/p?a=1&b=2", help,
                                              "https://dispatch.example/p?a=1&b=2", help}));
}

TEST_F(Browser, LauncherFailureIsFalseAndALauncherThatStaysIsLeftRunning) {
    platform::shell::SetUrlLauncher(Script("exit 1"));
    EXPECT_FALSE(platform::shell::OpenUrl("http://dispatch.example/"));

    // Like xdg-open running a browser in the foreground: success, not killed.
    const std::string pidFile = env_.Path("pid");
    platform::shell::SetUrlLauncher(Script("echo $$ > " + pidFile + "; exec sleep 60"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::shell::OpenUrl("http://dispatch.example/"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, platform::shell::kLauncherWait + 3s);
    const pid_t pid = std::stoi(ReadFile(pidFile));
    EXPECT_FALSE(testsupport::ProcessEnded(pid));
    ::kill(pid, SIGKILL);
    // Reaped in the background: no zombie stays.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 10s));
}

// xdg-open without a browser can take longer than the first judgement to
// fail: a launcher still running then counts as started, and its failure is
// told when it comes; one that ends well, or past the watch, is not.
TEST_F(Browser, ALauncherThatFailsAfterItsFirstJudgementIsStillTold) {
    std::mutex mutex;
    std::vector<std::string> told;
    platform::shell::SetLaunchFailureSink([&](const std::string& a) {
        std::lock_guard lock(mutex);
        told.push_back(a);
    });
    auto toldNow = [&] {
        std::lock_guard lock(mutex);
        return told;
    };
    // Each waits until the test lets it end, with the status its address asks for.
    const std::string go = env_.Path("go-");
    platform::shell::SetUrlLauncher(Script("name=${1##*/}; while [ ! -e " + go +
                                           "$name ]; do sleep 0.05; done; "
                                           "case $name in fail*) exit 1;; esac; exit 0"));
    const std::string fail = "http://dispatch.example/fail", done = "http://dispatch.example/done";
    auto failing = std::async(std::launch::async, [&] { return platform::shell::OpenUrl(fail); });
    auto ending = std::async(std::launch::async, [&] { return platform::shell::OpenUrl(done); });
    EXPECT_TRUE(failing.get());
    EXPECT_TRUE(ending.get());
    EXPECT_TRUE(toldNow().empty());
    WriteFile(go + "fail", "");
    WriteFile(go + "done", "");
    platform::shell::WaitForLaunchers();
    EXPECT_EQ(toldNow(), std::vector<std::string>{fail});

    // Past its watch a launcher is a browser in the foreground: waiting ends,
    // and how it ends is its own business.
    platform::shell::SetLauncherWatch(1ms);
    EXPECT_TRUE(platform::shell::OpenUrl(fail + "-late"));
    platform::shell::WaitForLaunchers();
    WriteFile(go + "fail-late", "");
    platform::shell::SetLauncherWatch({});
    EXPECT_TRUE(platform::shell::OpenUrl(done + "-after"));
    WriteFile(go + "done-after", "");
    platform::shell::WaitForLaunchers();
    EXPECT_EQ(toldNow(), std::vector<std::string>{fail});
}

}  // namespace
