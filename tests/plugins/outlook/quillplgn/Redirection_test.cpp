// The add-in in a host with the real quillon on a private bus and a private
// Dovecot: Outlook's accounts of each version class are registered, pointed
// at quillon's listeners, fetched through, and given back byte for byte;
// crashes, changed accounts and every failure leave them restorable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "plugins/outlook/quillplgn/support/AddinHost.h"
#include "plugins/outlook/quillplgn/support/OutlookAccounts.h"
#include "plugins/outlook/quillplgn/support/QuillonPeer.h"
#include "shared/oqvOutlookAccount/oqvOutlookAccount.h"
#include "support/Dovecot.h"
#include "support/RefusedWrite.h"

namespace {

using namespace addinhost;
using namespace oqvOutlookAccount;
using namespace std::chrono_literals;
using testsupport::RefusedWrite;
namespace reg = platform::registry;

const std::string kNewAccounts =
    "Quillon found new Outlook account(s) and automatically enabled anti-spam protection for "
    "them.";
const std::string kMissing = "Unable to find the program! Please reinstall Quillon.";

class OutlookWithQuillon : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
        ASSERT_TRUE(quillon.Ready()) << quillon.Error();
        dovecot.AddMessage("From: a@example.org\r\nSubject: Hello\r\n\r\nHi.\r\n");
    }

    TestAccount Account(const std::string& source, const std::string& subkey,
                        const std::string& name) const {
        return {source, subkey, name, "127.0.0.1", dovecot.Port()};
    }
    // The usual single account: "Work" in the mail profile, Outlook 2003.
    TestAccount ImportWork() {
        TestAccount work = Account(kProfileAccountsKey, "00000001", "Work");
        ImportAccounts(env, {work}, vcOutlook2003);
        return work;
    }
    // Fetches through the account as Outlook would now.
    std::string Fetch(const TestAccount& a, uint8_t vc) {
        return FetchWithPoplib(env, ServerOf(a, vc), PortOf(a, vc), dovecot.User(),
                               dovecot.Password());
    }
    void ExpectFetchesFromDovecot(const TestAccount& a, uint8_t vc) {
        const std::string transcript = Fetch(a, vc);
        EXPECT_NE(transcript.find("welcome=+OK Dovecot"), std::string::npos) << transcript;
        EXPECT_NE(transcript.find("stat=1"), std::string::npos) << transcript;
    }
    void ExpectRedirected(const TestAccount& a, uint8_t vc) {
        EXPECT_EQ("127.0.0.1", ServerOf(a, vc)) << a.Name;
        EXPECT_TRUE(IsListenerPort(PortOf(a, vc))) << a.Name << ": " << PortOf(a, vc);
        EXPECT_EQ(a.Server, MirrorServerOf(a, vc)) << a.Name;
        EXPECT_EQ(a.Port, MirrorPortOf(a, vc)) << a.Name;
    }

    testsupport::TestEnv env;
    testsupport::Dovecot dovecot{env.Root()};
    QuillonPeer quillon{env};
    testsupport::FakeOutlook outlook;
};

struct VersionCase {
    const char* name;
    const char* version;
    uint8_t versionClass;
    const char* source;
    // How the host ends the session: 0 shutdown and disconnection, 1 only
    // disconnection, 2 only the shutdown step before the object goes.
    int ending;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class EachVersion : public OutlookWithQuillon, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(EachVersion, RedirectsFetchesThroughQuillonAndRestoresByteForByte) {
    const VersionCase c = GetParam();
    outlook.Version = c.version;
    const TestAccount work = Account(c.source, "00000001", "Work");
    ImportAccounts(env, {work}, c.versionClass);
    const std::string before = OutlookKeys();
    EXPECT_EQ(0, quillon.Pid());  // the connection starts it

    {
        OutlookSession session(outlook);
        ASSERT_TRUE(session.Created());
        testing::internal::CaptureStderr();
        ASSERT_EQ(S_OK, session.Connect());
        EXPECT_EQ(std::vector<std::string>{kNewAccounts},
                  Messages(testing::internal::GetCapturedStderr()));
        EXPECT_GT(quillon.Pid(), 0);
        ExpectRedirected(work, c.versionClass);
        ExpectFetchesFromDovecot(work, c.versionClass);
        if (c.versionClass != vcOutlook2000) {
            // The host reads the raw bytes the add-in wrote.
            EXPECT_EQ(EncodeRawText("127.0.0.1"),
                      reg::ReadValue(reg::HKEY_CURRENT_USER, work.Key(), "POP3 Server")->data);
        }
        switch (c.ending) {
            case 0:
                session.Close();
                break;
            case 1:
                EXPECT_EQ(S_OK, session.Disconnect(ext_dm_UserClosed));
                break;
            case 2:
                EXPECT_EQ(S_OK, session.BeginShutdown());
                break;
        }
        EXPECT_EQ(before, OutlookKeys());
        session.Release();
        EXPECT_EQ(0, session.Application().ForeignReferences());
    }
    EXPECT_EQ(before, OutlookKeys());
    // Unchanged, so quillon keeps the account.
    EXPECT_EQ(Quillon_TLB::btNo, quillon.Ask("Work", work.Server, work.Port).IsNew);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, EachVersion,
    ::testing::Values(
        VersionCase{"Outlook2003", "11.0.8169", vcOutlook2003, kProfileAccountsKey, 0},
        VersionCase{"OutlookXP", "10.0.6626", vcOutlookXP, kInternetSettingsAccountsKey, 1},
        VersionCase{"Outlook2000", "9.0.0.8954", vcOutlook2000, kAccountManagerAccountsKey, 2}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST_F(OutlookWithQuillon, EverySourceIsScannedAndABadAccountSkipsOnlyItself) {
    const TestAccount first = Account(kProfileAccountsKey, "00000002", "First");
    const TestAccount second = Account(kInternetSettingsAccountsKey, "00000001", "Second");
    const TestAccount third = Account(kAccountManagerAccountsKey, "00000001", "Third");
    // quillon refuses an account without a name; the others still go to it.
    const TestAccount nameless = Account(kInternetSettingsAccountsKey, "00000000", "");
    ImportAccounts(env, {first, second, third, nameless}, vcOutlook2003);
    // Listed before the others: its server is a string where bytes belong.
    env.ImportReg("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" +
                  std::string(kProfileAccountsKey) +
                  "\\00000001]\n\"POP3 Server\"=\"pop.example.org\"\n");
    // And a key without a server is no account.
    env.ImportReg("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" +
                  std::string(kProfileAccountsKey) + "\\00000003]\n\"Other\"=\"x\"\n");
    const std::string before = OutlookKeys();

    OutlookSession session(outlook);
    testing::internal::CaptureStderr();
    ASSERT_EQ(S_OK, session.Connect());
    EXPECT_EQ(std::vector<std::string>{kNewAccounts},
              Messages(testing::internal::GetCapturedStderr()));
    for (const auto& a : {first, second, third}) ExpectRedirected(a, vcOutlook2003);
    EXPECT_EQ(nameless.Port, PortOf(nameless, vcOutlook2003));
    ExpectFetchesFromDovecot(third, vcOutlook2003);
    EXPECT_FALSE(reg::KeyExists(reg::HKEY_CURRENT_USER,
                                std::string(kProductKey) + kProfileAccountsKey + "\\00000001"));
    session.Close();
    EXPECT_EQ(before, OutlookKeys());
}

TEST_F(OutlookWithQuillon, AnAccountTheBusCannotCarryIsSkippedNotFatal) {
    // Outlook 2000 keeps plain strings, which need not be UTF-8.
    outlook.Version = "9.0.0.8954";
    const TestAccount broken = Account(kAccountManagerAccountsKey, "00000001", "Broken");
    const TestAccount good = Account(kAccountManagerAccountsKey, "00000002", "Good");
    ImportAccounts(env, {broken, good}, vcOutlook2000);
    reg::WriteValue(reg::HKEY_CURRENT_USER, broken.Key(), "Account Name",
                    reg::Value::String("Caf\xE9"));
    const std::string before = OutlookKeys();

    OutlookSession session(outlook);
    testing::internal::CaptureStderr();
    ASSERT_EQ(S_OK, session.Connect());
    EXPECT_EQ(std::vector<std::string>{kNewAccounts},
              Messages(testing::internal::GetCapturedStderr()));
    EXPECT_EQ(broken.Port, PortOf(broken, vcOutlook2000));
    ExpectRedirected(good, vcOutlook2000);
    session.Close();
    EXPECT_EQ(before, OutlookKeys());
}

TEST_F(OutlookWithQuillon, ChangedUnprotectedAndLetterCaseAccountsAtShutdown) {
    // quillon knows "Private" already and does not protect it.
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS\\OUTLOOK\\"
        "{5A0C7C1E-2B1D-4E8F-8C00-00000000BEEF}]\n"
        "\"FLQNUIS\"=\"5A0C7C1E-2B1D-4E8F-8C00-00000000BEEF\"\n"
        "\"FLQNANS\"=\"Private\"\n\"FLQNPPPS\"=\"127.0.0.1\"\n"
        "\"FLQNPPPP\"=dword:" +
        [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", dovecot.Port());
            return std::string(hex);
        }() +
        "\n\"FLQNPPPPS\"=\"127.0.0.1\"\n\"FLQNPPPPP\"=dword:00000f6a\n\"FLQNAAB\"=dword:"
        "00000000\n");
    // "work" and "Work" are two accounts to quillon; "work" is listed first.
    const TestAccount lower = Account(kProfileAccountsKey, "00000001", "work");
    const TestAccount upper = Account(kProfileAccountsKey, "00000002", "Work");
    const TestAccount unprotected = Account(kProfileAccountsKey, "00000003", "Private");
    ImportAccounts(env, {lower, upper, unprotected}, vcOutlookXP);
    outlook.Version = "10.0.6626";

    OutlookSession session(outlook);
    ASSERT_EQ(S_OK, session.Connect());
    ExpectRedirected(lower, vcOutlookXP);
    ExpectRedirected(upper, vcOutlookXP);
    EXPECT_NE(PortOf(lower, vcOutlookXP), PortOf(upper, vcOutlookXP));
    EXPECT_EQ(unprotected.Server, ServerOf(unprotected, vcOutlookXP));
    EXPECT_EQ(unprotected.Port, PortOf(unprotected, vcOutlookXP));

    // The user points "work" elsewhere during the session.
    TOutlookAccount(lower.Key(), vcOutlookXP).SetPOP3ServerAndPort("pop.changed.example", 995);
    session.Close();

    EXPECT_EQ("pop.changed.example", ServerOf(lower, vcOutlookXP));
    EXPECT_EQ(995, PortOf(lower, vcOutlookXP));
    EXPECT_EQ(upper.Server, ServerOf(upper, vcOutlookXP));
    EXPECT_EQ(upper.Port, PortOf(upper, vcOutlookXP));
    EXPECT_EQ(unprotected.Server, ServerOf(unprotected, vcOutlookXP));
    // quillon dropped exactly the changed account; the next registration
    // takes the user's new server.
    EXPECT_EQ(Quillon_TLB::btYes, quillon.Ask("work", "127.0.0.1", dovecot.Port()).IsNew);
    EXPECT_EQ(Quillon_TLB::btNo, quillon.Ask("Work", "127.0.0.1", dovecot.Port()).IsNew);
    EXPECT_EQ(Quillon_TLB::btNo, quillon.Ask("Private", "127.0.0.1", dovecot.Port()).IsNew);
}

// A host process that connects the add-in and is killed while connected;
// true when the connection had succeeded.
bool ConnectAndDie() {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t host = ::fork();
    if (host < 0) return false;
    if (host == 0) {
        ::close(ready[0]);
        testsupport::FakeOutlook childOutlook;
        OutlookSession session(childOutlook);
        const char ok = session.Created() && session.Connect() == S_OK ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    const bool told = ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    return told && ok == 'y';
}

TEST_F(OutlookWithQuillon, ACrashedSessionIsRepairedBeforeTheNextRedirection) {
    const TestAccount work = ImportWork();
    const std::string before = OutlookKeys();

    ASSERT_TRUE(ConnectAndDie());
    ExpectRedirected(work, vcOutlook2003);
    const int listener = PortOf(work, vcOutlook2003);
    {
        OutlookSession session(outlook);
        ASSERT_EQ(S_OK, session.Connect());
        // Redirected again, and the mirror still holds the user's own server.
        ExpectRedirected(work, vcOutlook2003);
        EXPECT_EQ(listener, PortOf(work, vcOutlook2003));
        ExpectFetchesFromDovecot(work, vcOutlook2003);
        session.Close();
    }
    EXPECT_EQ(before, OutlookKeys());

    // Crashed again, and now quillon does not answer at the next start: the
    // account gets its own server back all the same.
    ASSERT_TRUE(ConnectAndDie());
    ExpectRedirected(work, vcOutlook2003);
    quillon.Freeze();
    env.Set("QUILLON_CALL_TIMEOUT_MS", "1500");
    {
        OutlookSession session(outlook);
        testing::internal::CaptureStderr();
        ASSERT_EQ(S_OK, session.Connect());
        EXPECT_EQ(std::vector<std::string>{kMissing},
                  Messages(testing::internal::GetCapturedStderr()));
        EXPECT_EQ(before, OutlookKeys());
        session.Close();
    }
    EXPECT_EQ(before, OutlookKeys());
}

TEST_F(OutlookWithQuillon, AHostThatLetsGoWithoutDisconnectingGetsItsAccountsBack) {
    const TestAccount work = ImportWork();
    const std::string before = OutlookKeys();
    OutlookSession session(outlook);
    ASSERT_EQ(S_OK, session.Connect());
    ExpectRedirected(work, vcOutlook2003);
    session.Release();
    EXPECT_EQ(before, OutlookKeys());
    EXPECT_EQ(0, session.Application().ForeignReferences());
    EXPECT_EQ(0, outlook.ListenerCount());
}

TEST_F(OutlookWithQuillon, QuillonNotAnsweringLeavesTheAccountsAsTheyAre) {
    const TestAccount first = Account(kProfileAccountsKey, "00000001", "First");
    const TestAccount second = Account(kProfileAccountsKey, "00000002", "Second");
    const TestAccount third = Account(kProfileAccountsKey, "00000003", "Third");
    const TestAccount fourth = Account(kProfileAccountsKey, "00000004", "Fourth");
    ImportAccounts(env, {first, second, third, fourth}, vcOutlook2003);
    const std::string before = OutlookKeys();
    quillon.Ask("Other", "127.0.0.1", dovecot.Port());  // quillon runs
    quillon.Freeze();
    env.Set("QUILLON_CALL_TIMEOUT_MS", "2000");

    OutlookSession session(outlook);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, session.Connect());
    // One call waited its limit; the other accounts were not tried.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(std::vector<std::string>{kMissing}, Messages(testing::internal::GetCapturedStderr()));
    EXPECT_EQ(before, OutlookKeys());
    quillon.Thaw();
    session.Close();
    EXPECT_EQ(before, OutlookKeys());

    // Stalling at shutdown: the accounts are restored, and the calls for the
    // changed ones give up after the first.
    OutlookSession next(outlook);
    ASSERT_EQ(S_OK, next.Connect());
    ExpectRedirected(first, vcOutlook2003);
    TOutlookAccount(second.Key(), vcOutlook2003).SetPOP3Server("pop.changed.example");
    TOutlookAccount(third.Key(), vcOutlook2003).SetPOP3Server("pop.changed.example");
    TOutlookAccount(fourth.Key(), vcOutlook2003).SetPOP3Server("pop.changed.example");
    quillon.Freeze();
    const auto closing = std::chrono::steady_clock::now();
    next.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
    EXPECT_EQ(first.Server, ServerOf(first, vcOutlook2003));
    EXPECT_EQ(first.Port, PortOf(first, vcOutlook2003));
    EXPECT_EQ("pop.changed.example", ServerOf(second, vcOutlook2003));
}

TEST_F(OutlookWithQuillon, RefusedWritesLeaveEveryAccountRestorable) {
    const TestAccount first = Account(kProfileAccountsKey, "00000001", "First");
    const TestAccount second = Account(kProfileAccountsKey, "00000002", "Second");
    ImportAccounts(env, {first, second}, vcOutlook2003);
    const std::string before = OutlookKeys();
    const std::string secondMirror = TOutlookAccount(second.Key(), vcOutlook2003).MirrorKey();

    // The second account's own server cannot be noted: it is not redirected.
    {
        RefusedWrite refused("POP3 Server", RefusedWrite::What::Value, reg::HKEY_CURRENT_USER,
                             secondMirror);
        OutlookSession session(outlook);
        ASSERT_EQ(S_OK, session.Connect());
        ExpectRedirected(first, vcOutlook2003);
        EXPECT_EQ(second.Port, PortOf(second, vcOutlook2003));
        session.Close();
    }
    EXPECT_EQ(before, OutlookKeys());

    // Outlook's own key refuses the redirection.
    {
        RefusedWrite refused("POP3 Port", RefusedWrite::What::Value, reg::HKEY_CURRENT_USER,
                             second.Key());
        OutlookSession session(outlook);
        ASSERT_EQ(S_OK, session.Connect());
        ExpectRedirected(first, vcOutlook2003);
        EXPECT_EQ(second.Port, PortOf(second, vcOutlook2003));
        session.Close();
    }
    EXPECT_EQ(before, OutlookKeys());
    // Unchanged by the user, so quillon was not told to forget it.
    EXPECT_EQ(Quillon_TLB::btNo, quillon.Ask("Second", second.Server, second.Port).IsNew);

    // The restore is refused at shutdown: the next connection gives the
    // account back before anything else, and its mirror keeps the real server.
    {
        OutlookSession session(outlook);
        ASSERT_EQ(S_OK, session.Connect());
        ExpectRedirected(second, vcOutlook2003);
        {
            RefusedWrite refused("POP3 Port", RefusedWrite::What::Value, reg::HKEY_CURRENT_USER,
                                 second.Key());
            session.Close();
        }
        EXPECT_TRUE(IsListenerPort(PortOf(second, vcOutlook2003)));
        EXPECT_EQ(second.Port, MirrorPortOf(second, vcOutlook2003));
    }
    // ...and while even that repair is refused, nothing of the account or its
    // mirror changes.
    {
        const std::string left = OutlookKeys();
        const std::string mirror = reg::ExportRegText(reg::HKEY_CURRENT_USER, secondMirror);
        RefusedWrite refused("POP3 Port", RefusedWrite::What::Value, reg::HKEY_CURRENT_USER,
                             second.Key());
        OutlookSession session(outlook);
        ASSERT_EQ(S_OK, session.Connect());
        EXPECT_EQ(mirror, reg::ExportRegText(reg::HKEY_CURRENT_USER, secondMirror));
        session.Close();
        EXPECT_EQ(left, OutlookKeys());
    }
    {
        OutlookSession session(outlook);
        ASSERT_EQ(S_OK, session.Connect());
        ExpectRedirected(second, vcOutlook2003);
        session.Close();
    }
    EXPECT_EQ(before, OutlookKeys());
}

TEST_F(OutlookWithQuillon, AConnectionThatFailsPartWayRestoresWhatItDid) {
    const TestAccount work = ImportWork();
    const std::string before = OutlookKeys();
    outlook.Failing.insert("Advise");

    OutlookSession session(outlook);
    EXPECT_TRUE(FAILED(session.Connect()));
    EXPECT_EQ(before, OutlookKeys());
    EXPECT_EQ(0, session.Application().ForeignReferences());
    // quillon was not told to forget the account, which did not change.
    EXPECT_EQ(Quillon_TLB::btNo, quillon.Ask("Work", work.Server, work.Port).IsNew);

    outlook.Failing.clear();
    ASSERT_EQ(S_OK, session.Connect());
    ExpectRedirected(work, vcOutlook2003);
    session.Close();
    EXPECT_EQ(before, OutlookKeys());
}

}  // namespace
