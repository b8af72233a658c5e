// The resident scoring daemon behind the program folder's scoring program:
// the real spamd gives the script's verdicts and reads the rules again when
// reloaded; a stand-in daemon shows that the program asks it, that a daemon
// that dies is restarted after a pause, and that the script scores whenever
// the daemon is not there or answers nonsense.
#include "core/xqvEngine/ScoringDaemon.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/xqvEngine/support/ScoringMessages.h"
#include "core/xqvEngine/xqvEngine.h"
#include "gtest/gtest.h"
#include "platform/process/Process.h"
#include "shared/xqvUtils/xqvUtils.h"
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
    WriteFile(fake,
              "#!/usr/bin/python3\n"
              "import os, socket, sys\n"
              "path = [a.split('=', 1)[1] for a in sys.argv if a.startswith('--socketpath=')][0]\n"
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
              "        data += d\n"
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
        const std::string path = env_.Path("m" + std::to_string(n) + suffix + ".eml");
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
