// What the plug-in does to eudora.ini and filters.pce, driven through TProps
// with short time limits, against the real quillon on a private session bus.
#include "plugins/eudora/props.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "plugins/eudora/Prompt.h"
#include "plugins/eudora/quillplg/support/EudoraMachine.h"
#include "shared/IniProfile/IniProfile.h"
#include "support/FileSizeLimit.h"

namespace {

using namespace eudoratest;
using namespace plugin;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WriteFile;

struct TNotice {
    std::string Text;
    TNoticeKind Kind;
};

class RecordingPrompt : public IPluginPrompt {
  public:
    RecordingPrompt() { SetPluginPrompt(this); }
    ~RecordingPrompt() override { SetPluginPrompt(nullptr); }
    void Notice(const std::string& text, TNoticeKind kind) override {
        shown.push_back({text, kind});
    }
    std::vector<TNotice> shown;
};

TEST(Props, AnAccountIsRedirectedAfterItsLastAtAndTextsReachTheBusAsUtf8) {
    struct Case {
        const char* account;
        const char* redirected;
    } cases[] = {
        {"alice@mail.example.org", "alice@127.0.0.1"},
        {"alice@example.org@mail.example.org", "alice@example.org@127.0.0.1"},
        {"alice", "127.0.0.1"},
        {"", "127.0.0.1"},
        {"@mail.example.org", "@127.0.0.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(RedirectedAccount(c.account, "127.0.0.1"), c.redirected);

    EXPECT_EQ(ToBusText("jos\xc3\xa9"), "jos\xc3\xa9");  // UTF-8 stays
    EXPECT_EQ(ToBusText("jos\xe9"), "jos\xc3\xa9");      // Windows-1252 é
    EXPECT_EQ(ToBusText("\x80uro"),
              "\xe2\x82\xac"
              "uro");  // Windows-1252 €
    EXPECT_EQ(ToBusText("plain@example.org"), "plain@example.org");
}

// Only the files matter here; no quillon is needed.
class SpamRule : public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    TPluginGlobals globals{env.Path("Eudora/Config")};
    RecordingPrompt prompt;
    std::string path = env.Path("Eudora/filters.pce");

    SpamRule() { std::filesystem::create_directories(globals.ConfigFolder); }
};

TEST_F(SpamRule, IsAddedOnceOnALineOfItsOwnAndRemovedExactly) {
    const std::string rule(kSpamRule);
    const std::string altered = "rule Subject: Spam replacement message (x)\r\nstatus 1";
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nothing: no file
        std::string added;
        std::string removed;
    } cases[] = {
        {"no file", std::nullopt, rule, ""},
        {"empty", "", rule, ""},
        {"final CR LF", "a\r\nb\r\n", "a\r\nb\r\n" + rule, "a\r\nb\r\n"},
        {"final LF", "a\nb\n", "a\nb\n" + rule, "a\nb\n"},
        {"no final line end", "a\r\nb", "a\r\nb\r\n" + rule, "a\r\nb"},
        {"rule present", "x\r\n" + rule + "\r\ny", "x\r\n" + rule + "\r\ny", "x\r\n\r\ny"},
        {"rule altered", altered, altered + "\r\n" + rule, altered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (c.before) WriteFile(path, *c.before);
        TProps props(globals);
        props.AddSpamRule();
        EXPECT_EQ(ReadFile(path), c.added);
        // A second start finds it there.
        TProps(globals).AddSpamRule();
        EXPECT_EQ(ReadFile(path), c.added);
        props.RemoveSpamRule();
        EXPECT_EQ(ReadFile(path), c.removed);
        EXPECT_TRUE(prompt.shown.empty());
    }
    EXPECT_EQ(rule.size(), 237u);
    EXPECT_EQ(rule.find("\r\n"), 77u);
}

TEST_F(SpamRule, FailuresAreToldAndMakeNoFile) {
    TProps props(globals);
    // A file that went away during the run is not made again.
    props.RemoveSpamRule();
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].Kind, TNoticeKind::Error);
    EXPECT_NE(prompt.shown[0].Text.find("Cannot open file \"" + path + "\""), std::string::npos)
        << prompt.shown[0].Text;
    EXPECT_FALSE(std::filesystem::exists(path));

    std::filesystem::create_directories(path);
    props.AddSpamRule();
    props.RemoveSpamRule();
    EXPECT_EQ(prompt.shown.size(), 3u);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_TRUE(std::filesystem::is_empty(path));
}

TEST_F(SpamRule, AFileTheUserMayNotChangeKeepsItsBytesAndTheUserIsToldOnce) {
    const std::string rule(kSpamRule);
    auto mode = [&] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    };
    // No write bit for anyone, which holds for root too.
    const std::string befores[] = {"a\r\nb", "a\r\n"};
    for (const std::string& before : befores) {
        SCOPED_TRACE(before);
        prompt.shown.clear();
        std::filesystem::remove(path);
        WriteFile(path, before);
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        TProps props(globals);
        props.AddSpamRule();
        props.RemoveSpamRule();
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_EQ(mode(), 0444u);
        ASSERT_EQ(prompt.shown.size(), 1u);
        EXPECT_EQ(prompt.shown[0].Kind, TNoticeKind::Error);
        EXPECT_NE(prompt.shown[0].Text.find(path), std::string::npos) << prompt.shown[0].Text;
        // No break is noted for a rule that never went in.
        EXPECT_FALSE(EudoraFiles::AddedBreak(path));
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }

    // Made read-only while the rule is in: it stays, with its break.
    prompt.shown.clear();
    WriteFile(path, "a\r\nb");
    TProps props(globals);
    props.AddSpamRule();
    ASSERT_EQ(ReadFile(path), "a\r\nb\r\n" + rule);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    props.RemoveSpamRule();
    EXPECT_EQ(ReadFile(path), "a\r\nb\r\n" + rule);
    EXPECT_EQ(mode(), 0444u);
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_NE(prompt.shown[0].Text.find(path), std::string::npos) << prompt.shown[0].Text;
    // Writable again: the next run takes both out.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    TProps(globals).RemoveSpamRule();
    EXPECT_EQ(ReadFile(path), "a\r\nb");
    EXPECT_EQ(prompt.shown.size(), 1u);
}

// A run against the real quillon.
class PropsRun : public ::testing::Test {
  protected:
    TEudoraMachine machine;
    RecordingPrompt prompt;
    TPluginGlobals globals{machine.ConfigFolder()};
    std::string port = std::to_string(machine.Pop3().Port());

    void SetUp() override { ASSERT_EQ(machine.Error(), ""); }

    IniProfile::TIniProfile Ini() { return IniProfile::TIniProfile(ReadFile(machine.IniPath())); }
    Quillon_TLB::TAccountSettings Ask(const std::string& name) {
        Quillon_TLB::TAccountSettings a;
        a.Name = a.DisplayName = name;
        a.POP3Server = "127.0.0.1";
        a.POP3Port = machine.Pop3().Port();
        std::string error;
        EXPECT_TRUE(Quillon_TLB::TFLQuillonProxy().GetAccountSettings(a, &error)) << error;
        return a;
    }
};

TEST_F(PropsRun, EachSectionIsRedirectedOnceHoweverOftenItIsListed) {
    const std::string settings =
        "[Settings]\r\nUsesPOP=1\r\nPOPAccount=jos\xe9@mail.example.org\r\n"
        "POPServer=127.0.0.1\r\nPOPPort=" +
        port + "\r\n";
    const std::string rest =
        "\r\n[Personalities]\r\nPersona0=Work\r\nPersona1=WORK\r\nPersona2=Settings\r\n"
        "Persona3= work \r\nPersona4=\r\n\r\n"
        "[Work]\r\nUsesPOP=1\r\nPOPAccount=alice@work.example.org\r\nPOPServer=127.0.0.1\r\n"
        "POPPort=" +
        port + "\r\n";
    WriteFile(machine.IniPath(), settings + rest);

    TProps props(globals);
    props.StartRedirection();
    EXPECT_EQ(props.RedirectedNames(),
              (std::vector<std::string>{"jos\xc3\xa9@mail.example.org", "alice@work.example.org"}));
    auto ini = Ini();
    for (const char* section : {"Settings", "Work"}) {
        SCOPED_TRACE(section);
        EXPECT_EQ(ini.ReadString(section, "POPServer_backup", ""), "127.0.0.1");
        EXPECT_EQ(ini.ReadString(section, "POPPort_backup", ""), port);
        EXPECT_NE(ini.ReadString(section, "POPPort", ""), port);
    }
    EXPECT_EQ(ini.ReadString("Settings", "POPAccount_backup", ""), "jos\xe9@mail.example.org");
    EXPECT_EQ(Ask("jos\xc3\xa9@mail.example.org").IsNew, Quillon_TLB::btNo);
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].Kind, TNoticeKind::Information);
    EXPECT_NE(prompt.shown[0].Text.find("\r\n"), std::string::npos);  // wrapped

    props.StopRedirection();
    // Only the switch quillon's restart offers need stays behind.
    EXPECT_EQ(ReadFile(machine.IniPath()), settings + "AutomationEnabled=1\r\n" + rest);
}

TEST_F(PropsRun, WhatTheUserChangedWhileRedirectedStaysAndQuillonForgetsThatAccount) {
    const std::string ini =
        "[Settings]\r\nUsesPOP=1\r\nPOPAccount=alice@mail.example.org\r\nPOPServer=127.0.0.1\r\n"
        "POPPort=" +
        port +
        "\r\nAutomationEnabled=1\r\n\r\n"
        "[Personalities]\r\nPersona0=Work\r\n\r\n"
        "[Work]\r\nUsesPOP=1\r\nPOPAccount=alice@work.example.org\r\nPOPServer=\"127.0.0.1\"\r\n"
        "POPPort=" +
        port + "\r\n";
    WriteFile(machine.IniPath(), ini);
    TProps props(globals);
    props.StartRedirection();
    auto redirected = Ini();
    ASSERT_EQ(redirected.ReadString("Work", "POPServer_backup_", ""), "127.0.0.1");

    // The user moves Work to a new server while Eudora runs.
    redirected.WriteString("Work", "POPServer", "pop.new.example.org");
    ASSERT_TRUE(redirected.SaveToFile(machine.IniPath()));
    props.StopRedirection();

    auto restored = Ini();
    EXPECT_EQ(restored.ReadString("Work", "POPServer", ""), "pop.new.example.org");
    EXPECT_EQ(restored.ReadString("Work", "POPPort", ""), port);
    EXPECT_EQ(restored.ReadString("Work", "POPAccount", ""), "alice@work.example.org");
    for (const char* key : {"POPAccount_backup", "POPServer_backup", "POPServer_backup_",
                            "POPPort_backup", "POPPort_backup_"})
        EXPECT_FALSE(restored.ValueExists("Work", key)) << key;
    const std::string text = ReadFile(machine.IniPath());
    EXPECT_EQ(text.substr(0, text.find("[Work]")), ini.substr(0, ini.find("[Work]")));
    // quillon forgot the changed account only: asked again, it takes up its record anew.
    EXPECT_EQ(Ask("alice@work.example.org").IsNew, Quillon_TLB::btYes);
    EXPECT_EQ(Ask("alice@mail.example.org").IsNew, Quillon_TLB::btNo);
    for (const TNotice& n : prompt.shown) EXPECT_EQ(n.Kind, TNoticeKind::Information) << n.Text;
}

TEST_F(PropsRun, QuillonNotAnsweringLeavesEudoraIniAsItIsAndTheEndWaitsOneLimit) {
    const std::string ini =
        "[Settings]\r\nUsesPOP=1\r\nPOPAccount=alice@mail.example.org\r\nPOPServer=127.0.0.1\r\n"
        "POPPort=" +
        port +
        "\r\n\r\n[Personalities]\r\nPersona0=Work\r\n\r\n"
        "[Work]\r\nUsesPOP=1\r\nPOPAccount=alice@work.example.org\r\nPOPServer=127.0.0.1\r\n"
        "POPPort=" +
        port + "\r\n";
    WriteFile(machine.IniPath(), ini);
    std::string error;
    ASSERT_TRUE(Quillon_TLB::StartQuillon(30s, &error)) << error;
    const pid_t quillon = machine.QuillonPid();
    ASSERT_GT(quillon, 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{quillon};
    using Clock = std::chrono::steady_clock;
    const TPropsOptions quick{1s};

    ::kill(quillon, SIGSTOP);
    {
        TProps props(globals, quick);
        auto start = Clock::now();
        props.StartRedirection();
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_EQ(ReadFile(machine.IniPath()), ini);
        // The scan stopped at the first personality.
        EXPECT_EQ(props.RedirectedNames().size(), 1u);
        start = Clock::now();
        props.StopRedirection();
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_EQ(ReadFile(machine.IniPath()), ini);
    }

    ::kill(quillon, SIGCONT);
    // quillon first serves the calls that queued up while it was stopped; a
    // call that changes nothing (no such kind), waited for with the plug-ins'
    // own limit, returns once they are done, so that the short limit below
    // times quillon's answers and not that backlog.
    Quillon_TLB::TCallFailure failure{};
    if (!Quillon_TLB::TFLQuillonProxy().DeleteAccount("", -1, &error, &failure)) {
        ASSERT_NE(failure, Quillon_TLB::TCallFailure::Unreachable) << error;
    }
    TProps props(globals, quick);
    props.StartRedirection();
    ASSERT_EQ(props.RedirectedNames().size(), 2u);
    // Both were edited, so both are to be forgotten; quillon hangs meanwhile.
    auto edited = Ini();
    edited.WriteString("Settings", "POPServer", "pop.one.example.org");
    edited.WriteString("Work", "POPServer", "pop.two.example.org");
    ASSERT_TRUE(edited.SaveToFile(machine.IniPath()));
    ::kill(quillon, SIGSTOP);
    const auto start = Clock::now();
    props.StopRedirection();
    EXPECT_LT(Clock::now() - start, 10s);
    auto restored = Ini();
    EXPECT_EQ(restored.ReadString("Work", "POPPort", ""), port);
    EXPECT_EQ(restored.ReadString("Settings", "POPAccount", ""), "alice@mail.example.org");
    EXPECT_FALSE(restored.ValueExists("Settings", "POPServer_backup"));
}

TEST_F(PropsRun, AFailedRestoreKeepsTheOldFileAndTheOtherStepsStillRun) {
    const std::string ini =
        "[Settings]\r\nUsesPOP=1\r\nPOPAccount=alice@mail.example.org\r\nPOPServer=127.0.0.1\r\n"
        "POPPort=" +
        port + "\r\nAutomationEnabled=1\r\n";
    WriteFile(machine.IniPath(), ini);
    WriteFile(machine.FiltersPath(), "x\r\n");
    TProps props(globals);
    props.StartRedirection();
    const std::string redirected = ReadFile(machine.IniPath());
    ASSERT_NE(redirected, ini);
    prompt.shown.clear();
    {
        // The disk is full for eudora.ini, not for the few bytes of filters.pce.
        testsupport::FileSizeLimit limit(16);
        props.StopRedirection();
    }
    EXPECT_EQ(ReadFile(machine.IniPath()), redirected);
    EXPECT_EQ(ReadFile(machine.FiltersPath()), "x\r\n");
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].Kind, TNoticeKind::Error);
    EXPECT_NE(prompt.shown[0].Text.find("\"Settings\""), std::string::npos) << prompt.shown[0].Text;
    EXPECT_TRUE(props.RedirectedNames().empty());
    // No half-written file is left beside Eudora's own.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(machine.EudoraFolder()))
        names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"Config", "eudora.ini", "filters.pce"}));
    // The account still points at quillon, which goes on serving it.
    EXPECT_EQ(Ask("alice@mail.example.org").IsNew, Quillon_TLB::btNo);

    // The next start gives the user's values back first.
    TProps next(globals);
    next.StartRedirection();
    next.StopRedirection();
    EXPECT_EQ(ReadFile(machine.IniPath()), ini);
}

TEST_F(PropsRun, AnEudoraIniTheUserMayNotWriteStaysAsItIsAndTheUserIsToldOnce) {
    const std::string settings =
        "[Settings]\r\nUsesPOP=1\r\nPOPAccount=alice@mail.example.org\r\nPOPServer=127.0.0.1\r\n"
        "POPPort=" +
        port + "\r\n";
    const std::string rest =
        "\r\n[Personalities]\r\nPersona0=Work\r\n\r\n"
        "[Work]\r\nUsesPOP=1\r\nPOPAccount=alice@work.example.org\r\nPOPServer=127.0.0.1\r\n"
        "POPPort=" +
        port + "\r\n";
    const std::string ini = settings + rest;
    auto mode = [&] {
        struct stat st {};
        ::stat(machine.IniPath().c_str(), &st);
        return st.st_mode & 07777;
    };
    // Read-only from the start (no write bit for anyone, which holds for
    // root too): quillon is not even asked.
    WriteFile(machine.IniPath(), ini);
    ASSERT_EQ(::chmod(machine.IniPath().c_str(), 0444), 0);
    {
        TProps props(globals);
        props.StartRedirection();
        EXPECT_TRUE(props.RedirectedNames().empty());
        props.StopRedirection();
    }
    EXPECT_EQ(ReadFile(machine.IniPath()), ini);
    EXPECT_EQ(mode(), 0444u);
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].Kind, TNoticeKind::Error);
    EXPECT_NE(prompt.shown[0].Text.find(machine.IniPath()), std::string::npos)
        << prompt.shown[0].Text;

    // Made read-only while redirected: the personalities stay pointed at
    // quillon, which goes on serving them, and the user is told once.
    ASSERT_EQ(::chmod(machine.IniPath().c_str(), 0644), 0);
    prompt.shown.clear();
    TProps props(globals);
    props.StartRedirection();
    const std::string redirected = ReadFile(machine.IniPath());
    ASSERT_NE(redirected, ini);
    ASSERT_EQ(::chmod(machine.IniPath().c_str(), 0444), 0);
    prompt.shown.clear();
    props.StopRedirection();
    EXPECT_EQ(ReadFile(machine.IniPath()), redirected);
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].Kind, TNoticeKind::Error);
    EXPECT_EQ(Ask("alice@mail.example.org").IsNew, Quillon_TLB::btNo);
    EXPECT_EQ(Ask("alice@work.example.org").IsNew, Quillon_TLB::btNo);

    // Writable again: the next run gives everything back.
    ASSERT_EQ(::chmod(machine.IniPath().c_str(), 0644), 0);
    TProps next(globals);
    next.StartRedirection();
    next.StopRedirection();
    // Only the switch quillon's restart offers need stays behind.
    EXPECT_EQ(ReadFile(machine.IniPath()), settings + "AutomationEnabled=1\r\n" + rest);
}

}  // namespace
