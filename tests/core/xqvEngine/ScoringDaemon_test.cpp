// The resident scoring daemon behind the program folder's scoring program:
// the real spamd gives the script's verdicts and reads the rules again when
// reloaded; a stand-in daemon shows that the program asks it, that a daemon
// that dies is restarted after a pause, and that the script scores whenever
// the daemon is not there or answers nonsense. The daemon ends with its
// owner however the owner ends, one serves a socket, its children are fixed
// and recycled, a message that comes while it starts waits for it, and the
// watcher sleeps until something happens.
#include "core/xqvEngine/ScoringDaemon.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/xqvEngine/ScorerSocket.h"
#include "core/xqvEngine/support/ScoringMessages.h"
#include "core/xqvEngine/xqvEngine.h"
#include "gtest/gtest.h"
#include "platform/process/Process.h"
#include "shared/xqvUtils/xqvUtils.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using testsupport::kGtubeMessage;
using testsupport::PlainMessage;
using testsupport::ReadFile;
using testsupport::StageFolder;
using testsupport::TestEnv;
using testsupport::WriteFile;
using xqvEngine::TDaemonSettings;
using xqvEngine::TEngine;
using xqvEngine::TScoringDaemon;
using namespace std::chrono_literals;

namespace {

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct TProc {
    pid_t Pid;
    unsigned long long StartTime;
};

std::string CommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<pid_t> AllPids() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// The running members of the daemon's process group other than itself.
std::vector<TProc> ChildrenOf(pid_t leader) {
    std::vector<TProc> children;
    for (pid_t pid : AllPids()) {
        const auto info = xqvEngine::ProcessInfo(pid);
        if (pid != leader && info && info->Group == leader)
            children.push_back({pid, info->StartTime});
    }
    return children;
}

// The daemon and its children.
std::vector<TProc> DaemonProcesses(pid_t leader) {
    std::vector<TProc> all = ChildrenOf(leader);
    if (const auto info = xqvEngine::ProcessInfo(leader)) all.push_back({leader, info->StartTime});
    return all;
}

bool AllGone(const std::vector<TProc>& processes) {
    return std::all_of(processes.begin(), processes.end(), [](const TProc& p) {
        const auto info = xqvEngine::ProcessInfo(p.Pid);
        return !info || info->StartTime != p.StartTime;
    });
}

// The running daemons started for the socket.
std::vector<pid_t> ServingDaemons(const std::string& socket) {
    const std::string argument = "--socketpath=" + socket + std::string(1, '\0');
    std::vector<pid_t> daemons;
    for (pid_t pid : AllPids()) {
        if (xqvEngine::ProcessInfo(pid) && CommandLine(pid).find(argument) != std::string::npos)
            daemons.push_back(pid);
    }
    return daemons;
}

pid_t RecordedPid(const std::string& socket) {
    const auto record = xqvEngine::ReadDaemonRecord(socket);
    return record ? record->Pid : 0;
}

// A program folder of the test's own: the staged scoring program and a copy
// of the rules with one extra rule worth 6 points.
class Daemon : public ::testing::Test {
  protected:
    void SetUp() override {
        // Run as root, the daemon reads and scores as nobody, who must be
        // able to reach the rules (the program folder of a user is theirs).
        if (::geteuid() == 0)
            fs::permissions(env_.Root(), fs::perms::others_exec, fs::perm_options::add);
        folder_ = env_.Path("program") + "/";
        fs::create_directories(folder_);
        for (const char* program : {"spamassassin", "sa-learn"})
            fs::create_symlink(fs::read_symlink(StageFolder() + program), folder_ + program);
        fs::copy(StageFolder() + "rules", folder_ + "rules", fs::copy_options::recursive);
        WriteFile(folder_ + "rules/zz_six_points.cf",
                  "body QUILLON_TEST_SIX /\\bquillon six points\\b/\nscore QUILLON_TEST_SIX 6.0\n");
        WriteFile(env_.Path("gtube.eml"), kGtubeMessage);
        WriteFile(env_.Path("plain.eml"), PlainMessage("nothing special"));
        WriteFile(env_.Path("six.eml"), PlainMessage("quillon six points"));
        fs::create_directories(xqvUtils::GetDataFolder());
    }

    // The verdicts on the three messages, in order: gtube, plain, six.
    std::vector<bool> Verdicts() {
        TEngine engine(folder_);
        engine.OnFailure = [this](const std::string& text) { failures_.push_back(text); };
        return {engine.IsSpam(env_.Path("gtube.eml")), engine.IsSpam(env_.Path("plain.eml")),
                engine.IsSpam(env_.Path("six.eml"))};
    }

    void SetThreshold(const char* value) {
        std::string text = ReadFile(folder_ + "rules/local.cf");
        const size_t at = text.find("required_hits ");
        text.replace(at, text.find('\n', at) - at, std::string("required_hits ") + value);
        WriteFile(folder_ + "rules/local.cf", text);
    }

    TDaemonSettings Settings() {
        TDaemonSettings settings;
        settings.OnFailure = [this](const std::string& text) { failures_.push_back(text); };
        return settings;
    }

    TestEnv env_;
    std::string folder_;
    std::vector<std::string> failures_;
};

// The start of a stand-in daemon in Python: its socket from the command line,
// bound once beforeBind has run, and an accept loop that reads the whole of
// one request into data (with the connection in c).
std::string FakeDaemonHead(const std::string& beforeBind) {
    return "#!/usr/bin/python3\n"
           "import os, socket, sys, time\n"
           "path = [a.split('=', 1)[1] for a in sys.argv if a.startswith('--socketpath=')][0]\n" +
           beforeBind +
           "s = socket.socket(socket.AF_UNIX)\n"
           "s.bind(path)\n"
           "s.listen(4)\n"
           "while True:\n"
           "    c, _ = s.accept()\n"
           "    data = b''\n"
           "    while True:\n"
           "        d = c.recv(65536)\n"
           "        if not d:\n"
           "            break\n"
           "        data += d\n";
}

}  // namespace

TEST_F(Daemon, TheRealDaemonGivesTheScriptsVerdictsAndReadsTheRulesAgainOnReload) {
    const std::vector<bool> expected{true, false, true};
    EXPECT_EQ(Verdicts(), expected) << "the script alone";
    {
        TScoringDaemon daemon(folder_, Settings());
        ASSERT_TRUE(daemon.WaitUntilUp(120s));
        EXPECT_EQ(Verdicts(), expected) << "through the daemon";

        SetThreshold("15.0");
        daemon.Reload();
        // The old rules are never asked again: until the daemon is back, the
        // script scores with the new ones.
        EXPECT_FALSE(fs::exists(daemon.SocketPath()));
        EXPECT_EQ(Verdicts(), (std::vector<bool>{true, false, false})) << "while it reloads";
        ASSERT_TRUE(daemon.WaitUntilUp(120s));
        EXPECT_EQ(Verdicts(), (std::vector<bool>{true, false, false})) << "after the reload";
        EXPECT_EQ(daemon.Starts(), 2);
    }
    EXPECT_EQ(failures_, std::vector<std::string>{});
}

// A stand-in daemon that calls every message spam, so that its verdict shows
// it was asked; it answers once (or with nonsense) and then ends.
TEST_F(Daemon, TheProgramAsksTheDaemonAndTheScriptTakesOverWhenItIsGone) {
    const std::string fake = env_.Path("fake-spamd");
    WriteFile(
        fake,
        FakeDaemonHead("") +
            "    if data:\n"
            "        break\n"
            "    c.close()\n"
            "body = data.split(b'\\r\\n\\r\\n', 1)[1]\n"
            "if os.environ.get('FAKE_MODE') == 'nonsense':\n"
            "    c.sendall(b'SPAMD/1.1 76 Bad header line\\r\\n\\r\\n')\n"
            "else:\n"
            "    out = b'X-Spam-Flag: FLQNP_SPAM\\r\\n' + body\n"
            "    c.sendall(b'SPAMD/1.1 0 EX_OK\\r\\nContent-length: %d\\r\\n\\r\\n' % len(out) + "
            "out)\n"
            "c.close()\n"
            "sys.stderr.write('fake daemon ends\\n')\n"
            "sys.exit(3)\n");
    fs::permissions(fake, fs::perms::owner_all);
    TDaemonSettings settings = Settings();
    settings.Program = fake;
    settings.FirstBackoff = 200ms;
    {
        TScoringDaemon daemon(folder_, settings);
        ASSERT_TRUE(daemon.WaitUntilUp(20s));
        TEngine engine(folder_);
        EXPECT_TRUE(engine.IsSpam(env_.Path("plain.eml"))) << "the daemon's verdict";
        // It has ended: it is reported and started again after its pause.
        EXPECT_TRUE(Eventually([&] { return daemon.Starts() >= 2; }, 20s));
        ASSERT_TRUE(daemon.WaitUntilUp(20s));
        ASSERT_FALSE(failures_.empty());
        EXPECT_NE(failures_[0].find("SCORING DAEMON FAILED"), std::string::npos) << failures_[0];
        EXPECT_NE(failures_[0].find("fake daemon ends"), std::string::npos) << failures_[0];
        EXPECT_TRUE(engine.IsSpam(env_.Path("plain.eml"))) << "the restarted daemon's verdict";

        env_.Set("FAKE_MODE", "nonsense");
        EXPECT_TRUE(Eventually([&] { return daemon.Starts() >= 3; }, 20s));
        ASSERT_TRUE(daemon.WaitUntilUp(20s));
        EXPECT_FALSE(engine.IsSpam(env_.Path("plain.eml"))) << "nonsense: the script's verdict";
        EXPECT_TRUE(engine.IsSpam(env_.Path("gtube.eml"))) << "nonsense: the script's verdict";
    }
    // No daemon at all: the script.
    TEngine engine(folder_);
    EXPECT_FALSE(engine.IsSpam(env_.Path("plain.eml")));
    EXPECT_TRUE(engine.IsSpam(env_.Path("gtube.eml")));
}

// The daemon reads the learning database at every message: what the learning
// tool has just learned decides the next verdict, with no reload.
TEST_F(Daemon, WhatTheLearningToolLearnsDecidesTheNextVerdict) {
    // A database of a few messages counts, so that three of each suffice.
    WriteFile(folder_ + "rules/zz_learn_soon.cf", "bayes_min_spam_num 1\nbayes_min_ham_num 1\n");
    const char* const words[] = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                                 "golf",  "hotel", "india",   "juliet", "kilo", "lima"};
    auto message = [&](int n, const std::string& suffix) {
        std::string body;
        for (int i = 0; i < 200; ++i)
            body += std::string(words[(i * 7 + n * 5) % 12]) + suffix + " ";
        std::string path = env_.Path("m" + std::to_string(n) + suffix + ".eml");
        WriteFile(path, "Message-ID: <m" + std::to_string(n) + suffix +
                            "@example.org>\r\nFrom: a@example.org\r\nTo: b@example.org\r\n"
                            "Subject: s\r\n\r\n" +
                            body + "\r\n");
        return path;
    };
    TScoringDaemon daemon(folder_, Settings());
    ASSERT_TRUE(daemon.WaitUntilUp(120s));
    const std::string probe = message(9, "zq");
    TEngine engine(folder_);
    ASSERT_FALSE(engine.IsSpam(probe));
    for (const char* kind : {"--spam", "--ham"}) {
        std::vector<std::string> args{"-L", "-C", folder_ + "rules"};
        for (auto& option : xqvEngine::RulesFolderOnlyOptions()) args.push_back(option);
        args.push_back(kind);
        for (int n = 0; n < 3; ++n)
            args.push_back(message(n, kind == std::string("--spam") ? "zq" : "hm"));
        platform::process::TRunRequest learn;
        learn.Program = folder_ + "sa-learn";
        learn.Arguments = args;
        learn.WorkingFolder = folder_;
        ASSERT_TRUE(platform::process::Run(learn).Succeeded());
    }
    // Run as root, the daemon reads as nobody.
    if (::geteuid() == 0) {
        for (const auto& entry : fs::directory_iterator(folder_ + "rules/bayes"))
            fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
    }
    EXPECT_TRUE(engine.IsSpam(probe));
    EXPECT_EQ(daemon.Starts(), 1);
    EXPECT_EQ(failures_, std::vector<std::string>{});
}

TEST(DaemonChildren, OneChildPerCoreAndAtLeastTwoAllKeptWhateverTheLoad) {
    struct Case {
        int cores;
        int children;
    };
    const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}, {64, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cores);
        const xqvEngine::TDaemonChildren got = xqvEngine::ChildrenFor(c.cores);
        EXPECT_EQ(got.Children, c.children);
        // No spare child is forked when all are busy, none killed when idle.
        EXPECT_EQ(got.MinSpare, 0);
        EXPECT_EQ(got.MaxSpare, c.children);
    }
    TestEnv env;
    TDaemonSettings settings;
    settings.Program = "/bin/false";
    const TScoringDaemon daemon(env.Path("program"), settings);
    const std::vector<std::string> args = daemon.Arguments();
    const std::string n = std::to_string(std::max(2, xqvEngine::UsableCores()));
    const std::vector<std::string> expected{"--min-children=" + n, "--max-children=" + n,
                                            "--min-spare=0", "--max-spare=" + n,
                                            "--max-conn-per-child=25"};
    for (const std::string& option : expected)
        EXPECT_NE(std::find(args.begin(), args.end(), option), args.end()) << option;
}

// The real daemon keeps exactly its children under load, and a child that
// has scored its messages ends and is replaced.
TEST_F(Daemon, TheChildrenStayAsManyAndEachEndsAfterItsMessages) {
    TDaemonSettings settings = Settings();
    settings.Children = 2;
    settings.MessagesPerChild = 2;
    TScoringDaemon daemon(folder_, settings);
    ASSERT_TRUE(daemon.WaitUntilUp(120s));
    const pid_t leader = RecordedPid(daemon.SocketPath());
    ASSERT_GT(leader, 0);
    ASSERT_TRUE(Eventually([&] { return ChildrenOf(leader).size() == 2; }, 30s));
    const std::vector<TProc> first = ChildrenOf(leader);

    std::atomic<bool> done{false};
    std::atomic<size_t> most{0};
    std::thread counter([&] {
        while (!done) {
            most = std::max(most.load(), ChildrenOf(leader).size());
            std::this_thread::sleep_for(10ms);
        }
    });
    std::vector<std::thread> sessions;
    std::atomic<int> spam{0};
    for (int i = 0; i < 4; ++i) {
        sessions.emplace_back([&] {
            TEngine engine(folder_);
            for (int j = 0; j < 2; ++j) spam += engine.IsSpam(env_.Path("gtube.eml")) ? 1 : 0;
        });
    }
    for (auto& t : sessions) t.join();
    done = true;
    counter.join();
    EXPECT_EQ(spam, 8);
    EXPECT_LE(most.load(), 2u) << "no child beyond the set";
    EXPECT_TRUE(AllGone(first)) << "8 messages for 2 children of 2 messages each";
    EXPECT_TRUE(Eventually([&] { return ChildrenOf(leader).size() == 2; }, 30s));
    EXPECT_EQ(daemon.Starts(), 1);
}

// The owner killed, with or without its daemon: the daemon it left and the
// daemon's children are gone once the next owner's daemon is up, and that
// one serves the socket alone.
TEST_F(Daemon, AKilledOwnersDaemonIsEndedAndTheNextStartServesAlone) {
    struct Case {
        const char* what;
        bool daemonKilledToo;  // its children are left without a parent
    };
    for (const Case c : {Case{"the owner killed", false}, Case{"owner and daemon killed", true}}) {
        SCOPED_TRACE(c.what);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t owner = ::fork();
        if (owner == 0) {
            ::close(report[0]);
            TDaemonSettings settings;
            settings.Children = 2;
            TScoringDaemon daemon(folder_, settings);
            pid_t leader = 0;
            if (daemon.WaitUntilUp(120s)) leader = RecordedPid(daemon.SocketPath());
            [[maybe_unused]] const ssize_t n = ::write(report[1], &leader, sizeof leader);
            for (;;) ::pause();
        }
        ::close(report[1]);
        struct TOwner {
            pid_t pid;
            ~TOwner() {
                ::kill(pid, SIGKILL);
                int status = 0;
                ::waitpid(pid, &status, 0);
            }
        } guard{owner};
        pid_t leader = 0;
        ASSERT_EQ(::read(report[0], &leader, sizeof leader), static_cast<ssize_t>(sizeof leader));
        ::close(report[0]);
        ASSERT_GT(leader, 0);
        ASSERT_TRUE(Eventually([&] { return ChildrenOf(leader).size() == 2; }, 30s));
        const std::vector<TProc> old = DaemonProcesses(leader);
        ::kill(owner, SIGKILL);
        if (c.daemonKilledToo) ::kill(leader, SIGKILL);
        int status = 0;
        ::waitpid(owner, &status, 0);
        // Run as root, the daemon changes its credentials, which clears its
        // parent-death signal: then the record alone ends it.

        std::string socket;
        {
            TDaemonSettings settings = Settings();
            settings.Children = 2;
            TScoringDaemon next(folder_, settings);
            socket = next.SocketPath();
            ASSERT_TRUE(next.WaitUntilUp(120s));
            EXPECT_TRUE(AllGone(old));
            const std::vector<pid_t> serving = ServingDaemons(socket);
            ASSERT_EQ(serving.size(), 1u);
            EXPECT_EQ(serving[0], RecordedPid(socket));
            EXPECT_TRUE(Eventually([&] { return ChildrenOf(serving[0]).size() == 2; }, 30s));
            TEngine engine(folder_);
            EXPECT_TRUE(engine.IsSpam(env_.Path("gtube.eml")));
        }
        EXPECT_EQ(ServingDaemons(socket), std::vector<pid_t>{});
        EXPECT_FALSE(xqvEngine::ReadDaemonRecord(socket));
    }
}

// A stand-in daemon that binds its socket only after FAKE_DELAY seconds and
// then calls every message spam, so that its verdict shows it was asked.
TEST_F(Daemon, AMessageThatComesWhileTheDaemonStartsWaitsForItUpToTheBound) {
    const std::string fake = env_.Path("slow-spamd");
    WriteFile(
        fake,
        FakeDaemonHead("time.sleep(float(os.environ['FAKE_DELAY']))\n") +
            "    if not data:\n"
            "        c.close()\n"
            "        continue\n"
            "    out = b'X-Spam-Flag: FLQNP_SPAM\\r\\n' + data.split(b'\\r\\n\\r\\n', 1)[1]\n"
            "    c.sendall(b'SPAMD/1.1 0 EX_OK\\r\\nContent-length: %d\\r\\n\\r\\n' % len(out) + "
            "out)\n"
            "    c.close()\n");
    fs::permissions(fake, fs::perms::owner_all);
    struct Case {
        const char* delay;
        const char* bound;  // empty: the scoring program's own
        bool daemonAnswers;
    };
    const Case cases[] = {{"2", "", true}, {"600", "500", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        env_.Set("FAKE_DELAY", c.delay);
        env_.Set("QUILLON_DAEMON_WAIT_MS", c.bound);
        TDaemonSettings settings = Settings();
        settings.Program = fake;
        TScoringDaemon daemon(folder_, settings);
        // The program starts its daemon before any listener takes mail.
        ASSERT_TRUE(Eventually([&] { return RecordedPid(daemon.SocketPath()) > 0; }, 10s));
        ASSERT_FALSE(xqvEngine::SocketTakesConnections(daemon.SocketPath()));
        TEngine engine(folder_);
        EXPECT_EQ(engine.IsSpam(env_.Path("plain.eml")), c.daemonAnswers);
        if (!c.daemonAnswers) {
            EXPECT_TRUE(engine.IsSpam(env_.Path("gtube.eml"))) << "the script";
        }
        EXPECT_EQ(daemon.Starts(), 1);
    }
    EXPECT_EQ(failures_, std::vector<std::string>{});
}

// The watcher sleeps while the daemon runs, and a reload or the end wakes it
// at once.
TEST_F(Daemon, TheWatcherSleepsUntilTheDaemonEndsOrItIsToldTo) {
    const std::string sleeper = env_.Path("sleeping-spamd");
    WriteFile(sleeper, "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(sleeper, fs::perms::owner_all);
    TDaemonSettings settings = Settings();
    settings.Program = sleeper;
    auto daemon = std::make_unique<TScoringDaemon>(folder_, settings);
    const std::string socket = daemon->SocketPath();
    ASSERT_TRUE(Eventually([&] { return RecordedPid(socket) > 0; }, 10s));
    const pid_t first = RecordedPid(socket);

    std::string watcher;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (ReadFile(task.path().string() + "/comm") == "scorer-watch\n")
            watcher = task.path().string() + "/status";
    }
    ASSERT_FALSE(watcher.empty());
    auto wakeups = [&] {
        const std::string status = ReadFile(watcher);
        const size_t at = status.find("voluntary_ctxt_switches:");
        return std::stol(status.substr(at + 24));
    };
    const long before = wakeups();
    std::this_thread::sleep_for(1s);
    EXPECT_LE(wakeups() - before, 1) << "the watcher woke without cause";

    daemon->Reload();
    EXPECT_TRUE(Eventually([&] { return daemon->Starts() == 2; }, 2s));
    EXPECT_TRUE(
        Eventually([&] { return RecordedPid(socket) > 0 && RecordedPid(socket) != first; }, 5s));
    EXPECT_TRUE(testsupport::ProcessEnded(first));
    const pid_t second = RecordedPid(socket);
    daemon.reset();
    EXPECT_TRUE(testsupport::ProcessEnded(second));
    EXPECT_FALSE(xqvEngine::ReadDaemonRecord(socket));
    EXPECT_EQ(failures_, std::vector<std::string>{});
}
