// The automation object as the plug-ins reach it: through the client proxy,
// over a private session bus, into the real account list with real listeners,
// served by this test's main loop.
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvAccounts/support/AccountFixture.h"
#include "core/xqvAutomate/xqvAutomate.h"
#include "support/DBusDaemon.h"

namespace {

using namespace accounttest;
using namespace Quillon_TLB;
using xqvAccountList::TAccountList;
using xqvAccounts::TOutlookAccount;
using xqvAccounts::TPOP3Account;
using xqvAutomate::TAutomationServer;

// Registry key under HKEY_CURRENT_USER whose subkeys are the stored Eudora account records;
// EudoraRecords lists those subkeys, and the tests build a record's path by appending "\\" and a
// subkey name.
const std::string kEudoraKey = "\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA";

// Window handed to the automation server. It counts page shows and refills, and its busy flag is
// what CallsWaitWhileTheWindowIsBusy uses to hold calls back.
class TestWindow : public xqvAutomate::IAutomationWindow {
  public:
    // Returns a fixed value so the ShowAccounts check can see it arrive through the proxy as id
    // 4242.
    int32_t ShowAccountsPage() override {
        ++shown;
        return 4242;
    }
    // The tests expect one refill per call that changes the account list (a creation or a real
    // deletion), and none for lookups, refusals or deletes that match nothing.
    void RefillAccountsPage() override { ++refills; }
    bool AutomationBusy() const override { return busy; }

    // Atomic, since the test flips it between calls that a server is answering.
    std::atomic<bool> busy{false};
    int shown = 0;
    int refills = 0;
};

// Outcome of one proxy call: whether it succeeded, its error text, and the record as
// GetAccountSettings handed it back, because that call fills the record in place.
struct TCall {
    bool ok = false;
    std::string error;
    TAccountSettings record;
};

TAccountSettings Record(const std::string& name, int32_t type = atEudora,
                        const std::string& server = "pop.example.org", int32_t port = 110) {
    TAccountSettings a;
    a.Name = name;
    a.Email = name + "@example.org";
    a.DisplayName = "User of " + name;
    a.POP3Server = server;
    a.POP3Port = port;
    a.AccountType = type;
    return a;
}

// Each test gets its own session bus, a fresh account list loaded from the stored records, and an
// automation server on the fixture's loop.
class AutomationTest : public AccountTest {
  protected:
    // Every proxy call in the tests needs Open to have succeeded, so a failure is reported with
    // the server's error text.
    AutomationTest() {
        EXPECT_TRUE(bus_.Running()) << bus_.Error();
        list_ = std::make_unique<TAccountList>();
        server_ =
            std::make_unique<TAutomationServer>(loop_, &window_, std::chrono::milliseconds(5));
        std::string error;
        EXPECT_TRUE(server_->Open(&error)) << error;
    }
    // Torn down in reverse order of creation, the server before the list.
    ~AutomationTest() override {
        server_.reset();
        list_.reset();
    }

    // The program starts again from the stored records: accounts of them,
    // each listening on a port of its own, none told its port was taken.
    void ExpectEachOnAPortOfItsOwnAtTheNextStart(size_t accounts) {
        // Same order as the destructor. The prompt log is cleared so that only prompts raised
        // while the new list loads are checked.
        server_.reset();
        list_.reset();
        prompt_.shown.clear();
        list_ = std::make_unique<TAccountList>();
        // A prompt saying a port is in use would mean two records claimed the same port.
        for (const auto& text : PromptTexts())
            EXPECT_EQ(text.find("in use by other application"), std::string::npos) << text;
        EXPECT_EQ(static_cast<size_t>(list_->Count()), accounts);
        // A set counts each port once, so its size equals the account count only when no two
        // accounts share a port.
        std::set<int32_t> ports;
        for (int i = 0; i < list_->Count(); ++i)
            ports.insert(dynamic_cast<TPOP3Account*>(list_->GetAccount(i))->LocalPort);
        EXPECT_EQ(ports.size(), accounts);
    }

    // The call crosses the bus to a server served by this thread's loop, so it runs under
    // WhilePumping and not directly on this thread.
    TCall Get(const TAccountSettings& record) {
        return WhilePumping([record] {
            // The record is copied into the call and comes back with whatever the server wrote
            // into it.
            TCall c{false, {}, record};
            c.ok = TFLQuillonProxy().GetAccountSettings(c.record, &c.error);
            return c;
        });
    }
    TCall Delete(const std::string& name, int32_t type) {
        return WhilePumping([=] {
            TCall c;
            c.ok = TFLQuillonProxy().DeleteAccount(name, type, &c.error);
            return c;
        });
    }
    // The accounts of the list as "kind:name" texts.
    std::multiset<std::string> Listed() const {
        // A multiset, so a duplicated account would show up twice and fail the whole-set
        // comparisons.
        std::multiset<std::string> names;
        for (int i = 0; i < list_->Count(); ++i)
            names.insert(list_->GetAccount(i)->GetTypeName() + ":" +
                         list_->GetAccount(i)->GetName());
        return names;
    }
    // A missing key and a key with no subkeys both come back as an empty list.
    static std::vector<std::string> EudoraRecords() {
        return platform::registry::SubKeyNames(platform::registry::HKEY_CURRENT_USER, kEudoraKey)
            .value_or(std::vector<std::string>{});
    }
    // Returns the first account whose dynamic type is T and whose name matches exactly, or nullptr
    // if there is none.
    template <class T>
    T* Find(const std::string& name) const {
        for (int i = 0; i < list_->Count(); ++i)
            if (auto* a = dynamic_cast<T*>(list_->GetAccount(i)); a && a->GetName() == name)
                return a;
        return nullptr;
    }

    // Declared before the list and the server, so the bus daemon is running before the constructor
    // body checks it.
    testsupport::DBusDaemon bus_{env_.Root()};
    TestWindow window_;
    std::unique_ptr<TAccountList> list_;
    std::unique_ptr<TAutomationServer> server_;
};

TEST_F(AutomationTest, SecondCallFindsTheAccountTheFirstMade) {
    clients_.RunAll(true);  // a running Eudora would be offered a restart outside a bulk operation
    // A new account: the client is pointed at loopback and at a port from the listener ranges that
    // really accepts connections.
    TCall first = Get(Record("Work"));
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.record.IsNew, btYes);
    EXPECT_EQ(first.record.ProtectionEnabled, btYes);
    EXPECT_EQ(first.record.POP3Server_Mod, "127.0.0.1");
    EXPECT_TRUE(InListenerRanges(first.record.POP3Port_Mod));
    EXPECT_TRUE(Accepts(first.record.POP3Port_Mod));

    // The same name and kind finds the account made above: not new, with the same rewritten server
    // and port.
    TCall second = Get(Record("Work"));
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.record.IsNew, btNo);
    EXPECT_EQ(second.record.POP3Server_Mod, first.record.POP3Server_Mod);
    EXPECT_EQ(second.record.POP3Port_Mod, first.record.POP3Port_Mod);

    EXPECT_EQ(Listed(), std::multiset<std::string>{"Eudora:Work"});
    // One account leaves exactly one stored record.
    const auto records = EudoraRecords();
    ASSERT_EQ(records.size(), 1u);
    const std::string key = kEudoraKey + "\\" + records[0];
    EXPECT_EQ(Str(key, "FLQNEMAS"), "Work@example.org");
    EXPECT_EQ(Str(key, "FLQNDNS"), "User of Work");
    EXPECT_EQ(Str(key, "FLQNPPPS"), "pop.example.org");
    EXPECT_EQ(Num(key, "FLQNPPPPP"), first.record.POP3Port_Mod);
    EXPECT_EQ(Num(key, "FLQNAAB"), 1);
    // No restart offer and no prompt flags: the call neither asked nor warned the user.
    EXPECT_TRUE(clients_.offers.empty());
    EXPECT_EQ(xqvOE::GetPromptFlags(), 0);
    // Only the first call changed the list, so the page was refilled once.
    EXPECT_EQ(window_.refills, 1);
}

TEST_F(AutomationTest, KindsAndLetterCaseMakeSeparateAccounts) {
    struct Case {
        const char* name;
        int32_t type;
    };
    // Name, kind and letter case each make a separate key, so all three calls below must create.
    const Case cases[] = {{"Work", atEudora}, {"Work", atOutlook}, {"work", atEudora}};
    std::set<int32_t> ports;
    for (const Case& c : cases) {
        TCall made = Get(Record(c.name, c.type));
        ASSERT_TRUE(made.ok) << made.error;
        EXPECT_EQ(made.record.IsNew, btYes) << c.name << " " << c.type;
        ports.insert(made.record.POP3Port_Mod);
    }
    // Three accounts, three distinct listener ports.
    EXPECT_EQ(ports.size(), 3u);
    EXPECT_EQ(Listed(),
              (std::multiset<std::string>{"Eudora:Work", "Eudora:work", "Microsoft Outlook:Work"}));
    // Repeating each call finds the account that call made, not one of the others.
    for (const Case& c : cases) {
        TCall again = Get(Record(c.name, c.type));
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.record.IsNew, btNo) << c.name << " " << c.type;
    }

    // A kind of no plug-in of ours: the record comes back as it was sent.
    TAccountSettings odd = Record("Work", 2, "", 0);
    // Values no account would produce, so it is plain that the server wrote nothing back.
    odd.POP3Server_Mod = "untouched";
    odd.POP3Port_Mod = 7;
    odd.ProtectionEnabled = 5;
    odd.IsNew = 9;
    TCall kept = Get(odd);
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.record.POP3Server_Mod, "untouched");
    EXPECT_EQ(kept.record.POP3Port_Mod, 7);
    EXPECT_EQ(kept.record.ProtectionEnabled, 5);
    EXPECT_EQ(kept.record.IsNew, 9);
    EXPECT_EQ(kept.record.Name, "Work");
    // The unknown kind added no account.
    EXPECT_EQ(list_->Count(), 3);
}

TEST_F(AutomationTest, DeletedAccountsRecordIsTakenOverNotTwinned) {
    TCall made = Get(Record("Home"));
    ASSERT_TRUE(made.ok) << made.error;
    // The port and uid are kept to show that a later creation takes over this same record.
    const int port = made.record.POP3Port_Mod;
    const std::string key = kEudoraKey + "\\" + EudoraRecords().at(0);
    const std::string uid = Str(key, "FLQNUIS");

    // Unknown names and other kinds change nothing.
    for (auto [name, type] : {std::pair<const char*, int32_t>{"Nobody", atEudora},
                              {"home", atEudora},
                              {"Home", atOutlook},
                              {"Home", 2}}) {
        // Each such delete still answers ok: matching is by exact name and kind, and no match is
        // not an error.
        TCall none = Delete(name, type);
        EXPECT_TRUE(none.ok) << none.error;
    }
    EXPECT_EQ(list_->Count(), 1);
    EXPECT_TRUE(Accepts(port));
    EXPECT_EQ(window_.refills, 1);

    // The real delete stops the listener and refills the page, but the stored record stays.
    TCall deleted = Delete("Home", atEudora);
    ASSERT_TRUE(deleted.ok) << deleted.error;
    EXPECT_EQ(list_->Count(), 0);
    EXPECT_FALSE(Accepts(port));
    EXPECT_EQ(EudoraRecords().size(), 1u);  // the record stays for the next start
    EXPECT_EQ(window_.refills, 2);

    // Recreated with another server and port: it counts as new, yet it reuses the freed record's
    // uid and local port and stores the new server details.
    TCall again = Get(Record("Home", atEudora, "pop.other.example", 995));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.record.IsNew, btYes);
    EXPECT_EQ(again.record.POP3Port_Mod, port);
    EXPECT_TRUE(Accepts(port));
    ASSERT_EQ(EudoraRecords().size(), 1u);
    EXPECT_EQ(Str(key, "FLQNUIS"), uid);
    EXPECT_EQ(Str(key, "FLQNPPPS"), "pop.other.example");
    EXPECT_EQ(Num(key, "FLQNPPPP"), 995);

    // The next start loads one such account, not two.
    server_.reset();
    // A new list loads from the stored records, as at the next start.
    list_.reset();
    list_ = std::make_unique<TAccountList>();
    EXPECT_EQ(Listed(), std::multiset<std::string>{"Eudora:Home"});
    // The loaded account carries the uid of the record that was taken over.
    EXPECT_EQ(list_->GetAccount(0)->GetUID(), uid);
}

TEST_F(AutomationTest, RefusedInputChangesNothing) {
    // Another kind's account that already listens: its port is ours too.
    TCall outlook = Get(Record("Listening", atOutlook));
    ASSERT_TRUE(outlook.ok) << outlook.error;
    // The first port of the last listener range. It counts as an own listener even though no
    // account was given it here.
    const int32_t ownRange = xqvAccounts::ListenerEnvironment().PortRanges.back().first;
    struct Case {
        TAccountSettings record;
        const char* error;
    };
    // Blank or overlong names, names with control characters, ports outside 1..65535, and a
    // loopback server whose port belongs to Quillon's own listeners.
    const Case cases[] = {
        {Record(""), "Please enter the account's name."},
        {Record(" \t "), "Please enter the account's name."},
        {Record(std::string(256, 'n')), "Account Name is longer than 255"},
        {Record("tab\there"), "Account Name holds control characters"},
        {Record("del\x7f"), "control"},
        {Record("next\xc2\x85line"), "control"},
        {Record("Port", atEudora, "pop.example.org", 0), "The POP3 port \"0\" is no port"},
        {Record("Port", atEudora, "pop.example.org", 65536), "is no port"},
        {Record("Port", atEudora, "pop.example.org", -110), "is no port"},
        {Record("Loop", atEudora, "127.0.0.1", outlook.record.POP3Port_Mod), "own listener"},
        {Record("Loop", atEudora, "LOCALHOST", outlook.record.POP3Port_Mod), "own listener"},
        {Record("Loop", atEudora, "127.0.0.1", ownRange), "own listener"},
    };
    // Each refusal must leave the list, the stored records and the prompt flags exactly as they
    // were.
    for (const Case& c : cases) {
        TCall refused = Get(c.record);
        EXPECT_FALSE(refused.ok) << c.record.Name;
        EXPECT_NE(refused.error.find(c.error), std::string::npos)
            << c.record.Name << ": " << refused.error;
        EXPECT_EQ(Listed(), std::multiset<std::string>{"Microsoft Outlook:Listening"});
        EXPECT_TRUE(EudoraRecords().empty()) << c.record.Name;
        EXPECT_EQ(xqvOE::GetPromptFlags(), 0);
    }
    // An empty name is refused for deletes too, not treated as no match.
    EXPECT_FALSE(Delete("", atEudora).ok);

    // At the limits: 255 characters (not bytes), a real server on this host.
    std::string longest;
    // Each "é" is two bytes in UTF-8, so this name is 510 bytes; it passes only because the limit
    // counts characters.
    for (int i = 0; i < 255; ++i) longest += "é";
    TAccountSettings atLimit = Record(longest);
    atLimit.DisplayName = "Long";
    atLimit.Email = "long@example.org";
    TCall accepted = Get(atLimit);
    EXPECT_TRUE(accepted.ok) << accepted.error;
    // Loopback alone is not refused: a free port that no listener of ours holds is a real server
    // on this host.
    TCall local = Get(Record("Local", atEudora, "localhost", testsupport::FreeTcpPort()));
    EXPECT_TRUE(local.ok) << local.error;
}

// Every text field gets the account dialog's checks, with the dialog's reason.
TEST_F(AutomationTest, HostileFieldsAreRefusedAsTheDialogRefusesThem) {
    // 1 MiB, far past the 255-character limit.
    const std::string huge(1024 * 1024, 'x');
    // Applies one change to an otherwise valid record, so each case fails on one field only.
    const auto with = [](const std::function<void(TAccountSettings&)>& change) {
        TAccountSettings a = Record("Hostile");
        change(a);
        return a;
    };
    struct Case {
        const char* what;
        TAccountSettings record;
        std::string error;
    };
    // Errors are compared whole, so the dialog's wording is part of what is tested.
    const Case cases[] = {
        {"1 MB e-mail", with([&](auto& a) { a.Email = huge + "@example.org"; }),
         "E-mail Address is longer than 255 characters."},
        {"1 MB display name", with([&](auto& a) { a.DisplayName = huge; }),
         "Display Name is longer than 255 characters."},
        {"1 MB server", with([&](auto& a) { a.POP3Server = huge; }),
         "POP3 Server is longer than 255 characters."},
        {"CR LF in the server", with([](auto& a) { a.POP3Server = "pop.example.org\r\nUSER x"; }),
         "POP3 Server holds control characters."},
        {"CR LF in the display name", with([](auto& a) { a.DisplayName = "A\r\nBcc: b@c"; }),
         "Display Name holds control characters."},
        {"ESC in the e-mail", with([](auto& a) { a.Email = "a\x1b[2J@example.org"; }),
         "E-mail Address holds control characters."},
        {"empty server", with([](auto& a) { a.POP3Server = ""; }),
         "Please enter the POP3 server your mail comes from."},
        {"blank server", with([](auto& a) { a.POP3Server = " \xc2\xa0 "; }),
         "Please enter the POP3 server your mail comes from."},
        // The unclosed overrides below are the cases under test.
        // NOLINTNEXTLINE(misc-misleading-bidirectional)
        {"right-to-left override", Record("evil\xe2\x80\xaegpj.exe"),
         "Account Name holds invisible formatting characters."},
        {"isolate in the display name", with([](auto& a) {
             a.DisplayName =
                 "a\xe2\x81\xa6"  // NOLINT(misc-misleading-bidirectional)
                 "b";
         }),
         "Display Name holds invisible formatting characters."},
        {"zero-width space", Record("Wo\xe2\x80\x8brk"),
         "Account Name holds invisible formatting characters."},
        {"zero-width joiner in the server",
         with([](auto& a) { a.POP3Server = "pop\xe2\x80\x8d.example.org"; }),
         "POP3 Server holds invisible formatting characters."},
        {"byte-order mark", Record("\xef\xbb\xbfWork"),
         "Account Name holds invisible formatting characters."},
        {"line separator", Record("Wo\xe2\x80\xa8rk"),
         "Account Name holds invisible formatting characters."},
    };
    // SCOPED_TRACE labels any failure below with its case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TCall refused = Get(c.record);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, c.error);
        EXPECT_EQ(list_->Count(), 0);
        EXPECT_TRUE(EudoraRecords().empty());
        EXPECT_EQ(xqvOE::GetPromptFlags(), 0);
    }
    // No refused call reached the page.
    EXPECT_EQ(window_.refills, 0);

    // Blanks at either end go, as in the dialog: the name stays the key.
    TAccountSettings padded = Record(" \xe3\x80\x80Padded\t");
    // Blanks at the ends of the name, e-mail and server are trimmed before storing.
    padded.Email = "  padded@example.org ";
    padded.DisplayName = " \t";  // a client's account may have none
    padded.POP3Server = "\tpop.example.org ";
    TCall made = Get(padded);
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(Listed(), std::multiset<std::string>{"Eudora:Padded"});
    const std::string key = kEudoraKey + "\\" + EudoraRecords().at(0);
    EXPECT_EQ(Str(key, "FLQNANS"), "Padded");
    EXPECT_EQ(Str(key, "FLQNEMAS"), "padded@example.org");
    // A display name made only of blanks is stored empty, not refused.
    EXPECT_EQ(Str(key, "FLQNDNS"), "");
    EXPECT_EQ(Str(key, "FLQNPPPS"), "pop.example.org");
    // Trimming applies to lookups and deletes too, so "Padded " and " Padded" reach the stored
    // "Padded".
    TCall again = Get(Record("Padded "));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.record.IsNew, btNo);
    ASSERT_TRUE(Delete(" Padded", atEudora).ok);
    EXPECT_EQ(list_->Count(), 0);
}

// Any spelling of this machine reaches the listeners.
TEST_F(AutomationTest, OwnListenerIsKnownInEverySpelling) {
    // An account of another kind whose port every spelling below must be recognised as reaching.
    TCall running = Get(Record("Running", atOutlook));
    ASSERT_TRUE(running.ok) << running.error;
    const int32_t port = running.record.POP3Port_Mod;
    // Loopback and wildcard addresses in dotted, shortened, decimal, hex, octal, IPv6 and
    // IPv4-mapped forms, plus localhost names in any case, with a trailing dot, or as a subdomain.
    const char* own[] = {"127.0.0.1",
                         "0.0.0.0",
                         "0",
                         "::",
                         "[::]",
                         "::1",
                         "[::1]",
                         "0:0:0:0:0:0:0:1",
                         "::ffff:127.0.0.1",
                         "[::ffff:127.0.0.1]",
                         "::ffff:7f00:1",
                         "2130706433",
                         "0x7f000001",
                         "0X7F000001",
                         "127.1",
                         "127.0.1",
                         "0177.0.0.1",
                         "0x7f.0.0.1",
                         "127.255.255.254",
                         "localhost.",
                         "LocalHost",
                         "pop.localhost"};
    std::vector<std::string> hosts(std::begin(own), std::end(own));
    // The machine's own host name, which the resolver (its hosts file) maps
    // to this machine; one it does not know reaches no machine at all.
    char hostName[256] = {};
    // One byte is kept spare so the buffer stays zero-terminated even if the name is truncated.
    ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
    addrinfo* found = nullptr;
    // The host name is added only when the resolver knows it; the lookup's result is freed at once
    // because only its success matters.
    if (::getaddrinfo(hostName, nullptr, nullptr, &found) == 0) {
        ::freeaddrinfo(found);
        hosts.push_back(hostName);
        // The fully qualified form with a trailing dot names the same host.
        hosts.push_back(std::string(hostName) + ".");
    }
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        TCall refused = Get(Record("Loop", atEudora, host, port));
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find("is Quillon's own listener"), std::string::npos)
            << refused.error;
    }
    EXPECT_EQ(Listed(), std::multiset<std::string>{"Microsoft Outlook:Running"});

    // Other machines, and this one at a port no listener of ours has.
    const char* others[] = {"128.0.0.1",       "10.0.0.127",      "::2",
                            "::ffff:10.0.0.1", "127.example.org", "localhost.example.org"};
    // Checked on IsOwnListener directly: other addresses, and names that merely contain 127 or
    // localhost as a label that is not last.
    for (const char* host : others)
        EXPECT_FALSE(xqvAccountList::IsOwnListener(*list_, host, port)) << host;
    // A loopback spelling at a port no listener holds is accepted.
    TCall elsewhere = Get(Record("Elsewhere", atEudora, "0x7f000001", testsupport::FreeTcpPort()));
    EXPECT_TRUE(elsewhere.ok) << elsewhere.error;
}

// A freed account's record comes back with its port at the next start, so a
// new account of another kind must not be given that port.
TEST_F(AutomationTest, FreedRecordsKeepTheirPortsFromNewAccounts) {
    TCall eudora = Get(Record("Freed", atEudora));
    ASSERT_TRUE(eudora.ok) << eudora.error;
    ASSERT_TRUE(Delete("Freed", atEudora).ok);
    // After the delete, the only stored local port is that of the freed record.
    const std::set<uint16_t> stored = xqvAccounts::StoredLocalPorts();
    ASSERT_EQ(stored, std::set<uint16_t>{static_cast<uint16_t>(eudora.record.POP3Port_Mod)});

    TCall outlook = Get(Record("New", atOutlook));
    ASSERT_TRUE(outlook.ok) << outlook.error;
    // The Outlook account must not be handed the freed Eudora record's port.
    EXPECT_EQ(stored.count(static_cast<uint16_t>(outlook.record.POP3Port_Mod)), 0u)
        << outlook.record.POP3Port_Mod;
    // Nor a record the account page lists but does not run.
    auto* stopped = Find<TOutlookAccount>("New");
    // An account page entry whose filtering is then switched off, so it is listed but not running.
    ASSERT_NE(stopped, nullptr);
    // A stopped account's port must stay reserved as well, or two records would listen on one port
    // at the next start.
    stopped->SetFiltering(false);
    TCall third = Get(Record("Third", atOutlook));
    ASSERT_TRUE(third.ok) << third.error;
    EXPECT_NE(third.record.POP3Port_Mod, outlook.record.POP3Port_Mod);
    EXPECT_NE(third.record.POP3Port_Mod, eudora.record.POP3Port_Mod);

    // The next start: every record listens on its own port, none is moved.
    ExpectEachOnAPortOfItsOwnAtTheNextStart(3);
}

// Accounts that come and go over the bus: once every port is held by a
// record a DeleteAccount freed, the record freed longest ago that no account
// holds gives its port up, and goes.
TEST_F(AutomationTest, FreedRecordsGiveTheirPortsUpOnceNoneIsFree) {
    // One port per listener range here, so this is also the number of ports available.
    const size_t ports = xqvAccounts::ListenerEnvironment().PortRanges.size();
    std::vector<int32_t> given;
    // Three rounds of create-then-delete, each deletion leaving a freed record.
    for (size_t i = 0; i < 3 * ports; ++i) {
        const std::string name = "Passing" + std::to_string(i);
        TCall made = Get(Record(name));
        ASSERT_TRUE(made.ok) << name << ": " << made.error;
        EXPECT_EQ(made.record.IsNew, btYes) << name;
        EXPECT_TRUE(Accepts(made.record.POP3Port_Mod)) << name;
        given.push_back(made.record.POP3Port_Mod);
        ASSERT_TRUE(Delete(name, atEudora).ok) << name;
        // The stored records never outnumber the ports: once every port is held, a freed record
        // gives its port up and goes.
        EXPECT_LE(EudoraRecords().size(), ports) << name;
    }
    // The ports are reused in turn. With 4 ports, the account made fifth (index 4) gets the port
    // of the first (index 0).
    EXPECT_EQ(std::set<int32_t>(given.begin(), given.end()).size(), ports);
    for (size_t i = ports; i < given.size(); ++i) EXPECT_EQ(given[i], given[i - ports]) << i;
    auto names = [&] {
        std::set<std::string> found;
        for (const std::string& sub : EudoraRecords())
            found.insert(Str(kEudoraKey + "\\" + sub, "FLQNANS"));
        return found;
    };
    std::set<std::string> kept;
    // Only the last round's records survive; earlier ones were given up oldest first.
    for (size_t i = 2 * ports; i < 3 * ports; ++i) kept.insert("Passing" + std::to_string(i));
    EXPECT_EQ(names(), kept);

    // Passed over: a record whose name came back, and one whose port another
    // program holds now.
    const std::string back = "Passing" + std::to_string(2 * ports);
    // The record right after the one whose name came back; its port will be held by another
    // program.
    const std::string squatted = "Passing" + std::to_string(2 * ports + 1);
    const std::string oldest = "Passing" + std::to_string(2 * ports + 2);
    // Recreating "back" takes over its own record and port, so that record is no longer a free one
    // to give up.
    TCall again = Get(Record(back));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.record.POP3Port_Mod, given[2 * ports]);
    // Holds the next-oldest record's port so it cannot be given out.
    std::optional<PortSquatter> squatter(std::in_place, given[2 * ports + 1]);
    ASSERT_TRUE(squatter->ok());
    // Late skips both records and gets the third oldest's port; that record is dropped and Late's
    // takes its place, while the squatted one stays.
    TCall late = Get(Record("Late"));
    ASSERT_TRUE(late.ok) << late.error;
    EXPECT_EQ(late.record.POP3Port_Mod, given[2 * ports + 2]);
    EXPECT_TRUE(Accepts(late.record.POP3Port_Mod));
    kept.erase(oldest);
    kept.insert("Late");
    EXPECT_EQ(names(), kept);
    EXPECT_EQ(kept.count(squatted), 1u);

    // The next start: every record listens on a port of its own.
    squatter.reset();
    // The squatter is gone, so every remaining record can listen again.
    ExpectEachOnAPortOfItsOwnAtTheNextStart(ports);
}

TEST_F(AutomationTest, NoFreePortLeavesNoHalfMadeAccount) {
    // A record freed earlier in this run, whose port is now another program's.
    TCall made = Get(Record("Stored"));
    ASSERT_TRUE(made.ok) << made.error;
    ASSERT_TRUE(Delete("Stored", atEudora).ok);
    const std::string key = kEudoraKey + "\\" + EudoraRecords().at(0);
    // A snapshot of the stored record, to show that the failed calls below leave it byte for byte.
    const std::string before = Export(key);

    // Every port the accounts may take is someone else's.
    std::vector<std::unique_ptr<PortSquatter>> squatters;
    // Occupies the first port of every range, so no port is left to give.
    for (const auto& r : xqvAccounts::ListenerEnvironment().PortRanges) {
        squatters.push_back(std::make_unique<PortSquatter>(r.first));
        ASSERT_TRUE(squatters.back()->ok());
    }
    // Both a new name and the stored record's own name must fail cleanly, with no account made and
    // the record untouched.
    for (const char* name : {"Fresh", "Stored"}) {
        TCall failed = Get(Record(name, atEudora, "pop.new.example", 110));
        EXPECT_FALSE(failed.ok) << name;
        EXPECT_EQ(failed.error, "Unable to assign a port!") << name;
        EXPECT_EQ(list_->Count(), 0) << name;
        EXPECT_EQ(EudoraRecords().size(), 1u) << name;
        EXPECT_EQ(Export(key), before) << name;
        EXPECT_EQ(xqvOE::GetPromptFlags(), 0) << name;
    }
}

TEST_F(AutomationTest, CallsWaitWhileTheWindowIsBusy) {
    // While busy, a call must not be answered. It runs on another thread because the proxy call
    // blocks until answered.
    window_.busy = true;
    auto pending = std::async(std::launch::async, [] {
        TCall c{false, {}, Record("Later")};
        c.ok = TFLQuillonProxy().GetAccountSettings(c.record, &c.error);
        return c;
    });
    // 300 ms of serving the loop with no answer and no account created.
    testsupport::PumpFor(loop_, 300ms);
    EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(list_->Count(), 0);

    window_.busy = false;
    // Once the window is free, the held call is answered on the next pumped turns.
    PumpUntil([&] { return pending.wait_for(0ms) == std::future_status::ready; });
    TCall answered = pending.get();
    EXPECT_TRUE(answered.ok) << answered.error;
    EXPECT_EQ(answered.record.IsNew, btYes);
    EXPECT_EQ(Listed(), std::multiset<std::string>{"Eudora:Later"});

    int32_t id = 0;
    std::string error;
    // ShowAccounts passes the window's return value through as the id.
    EXPECT_TRUE(WhilePumping([&] { return TFLQuillonProxy().ShowAccounts(id, &error); })) << error;
    EXPECT_EQ(id, 4242);
    EXPECT_EQ(window_.shown, 1);

    // A call still waiting when the server closes is answered with an error.
    window_.busy = true;
    // A second call held back by the busy window, still waiting when the server closes.
    auto waiting = std::async(std::launch::async, [&] {
        int32_t unused = 0;
        std::string text;
        TFLQuillonProxy().ShowAccounts(unused, &text);
        return text;
    });
    testsupport::PumpFor(loop_, 100ms);
    server_.reset();
    // The waiting call gets the closing error, and the window's page is never shown.
    EXPECT_EQ(WhilePumping([&] { return waiting.get(); }), "Quillon is closing.");
    EXPECT_EQ(window_.shown, 1);
}

}  // namespace
