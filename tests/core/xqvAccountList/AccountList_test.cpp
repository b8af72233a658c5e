// The account list: what it loads from the registry and in which order, which
// accounts it starts, the restart offers of its bulk start and stop, removal,
// and a whole session from an account loaded from the registry through its
// listener to a real POP3 server.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvAccounts/support/AccountFixture.h"
#include "support/Dovecot.h"

namespace {

using namespace accounttest;
using xqvAccountList::TAccountList;
using xqvAccounts::TAccount;
using xqvAccounts::TPOP3Account;
using xqvOE::TClientKind;

// Full registry names are used in the .reg records. Registry reads and exports in the tests use
// substr(17), which drops the 17 characters of HKEY_CURRENT_USER and keeps the leading backslash.
const std::string kPOP3 = "HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS\\POP3";
const std::string kEudora = "HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA";
const std::string kOutlook = "HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS\\OUTLOOK";
const std::string kShared =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts";
const std::string kBob = "HKEY_CURRENT_USER\\Identities\\{B0B00000-0000-4000-8000-000000000001}";
const std::string kMain = "HKEY_CURRENT_USER\\Identities\\{0A110000-0000-4000-8000-000000000002}";
const std::string kIdentityAccounts = "\\Software\\Microsoft\\Internet Account Manager\\Accounts";

// Formats a value as the eight lowercase hex digits of a .reg dword; for example, 4464 gives
// 00001170.
std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Builds one .reg record for one of the program's own accounts. FLQNANS holds the name, FLQNPPPS
// and FLQNPPPP the server and its port, FLQNPPPPP the local port and FLQNAAB the enabled flag. A
// blank line closes the record.
std::string Own(const std::string& key, const std::string& name, bool enabled, int localPort,
                const std::string& server = "pop.example.org", int port = 110) {
    return "[" + key + "]\n\"FLQNANS\"=\"" + name + "\"\n\"FLQNPPPS\"=\"" + server +
           "\"\n\"FLQNPPPP\"=dword:" + Hex(port) + "\n\"FLQNPPPPP\"=dword:" + Hex(localPort) +
           "\n\"FLQNAAB\"=dword:" + (enabled ? "00000001" : "00000000") + "\n\n";
}

// Builds one .reg record for an Outlook Express account with a fixed POP3 Port; its enabled flag
// is kept in FLQNPAI.
std::string OE(const std::string& key, const std::string& name, bool enabled,
               const std::string& server = "mail.example.org") {
    return "[" + key + "]\n\"Account Name\"=\"" + name + "\"\n\"POP3 Server\"=\"" + server +
           "\"\n\"POP3 Port\"=dword:0000006e\n\"FLQNPAI\"=dword:" +
           (enabled ? "00000001" : "00000000") + "\n\n";
}

// Every kind of account, with the keys that must be skipped among them.
std::string EveryKind() {
    using testsupport::FreeTcpPort;
    // Each of the program's own accounts gets a separate free local port, so the enabled ones can
    // all listen at once.
    return Own(kPOP3 + "\\AAAA0000-0000-4000-8000-000000000001", "pop-first", true, FreeTcpPort()) +
           Own(kPOP3 + "\\BBBB0000-0000-4000-8000-000000000002", "pop-second", false,
               FreeTcpPort()) +
           Own(kEudora + "\\CCCC0000-0000-4000-8000-000000000003", "eudora", true, FreeTcpPort()) +
           Own(kOutlook + "\\DDDD0000-0000-4000-8000-000000000004", "outlook", false,
               FreeTcpPort()) +
           OE(kShared + "\\00000001", "oe-shared", false) +
           // A news account: no "POP3 Server".
           "[" + kShared + "\\00000002]\n\"Account Name\"=\"news\"\n\"NNTP Server\"=\"news\"\n\n" +
           // An unreadable account key.
           "[" + kShared + "\\00000003]\n\"POP3 Server\"=\"x\"\n\"POP3 Port\"=\"110\"\n\n" + "[" +
           kBob + "]\n\"Username\"=\"Bob\"\n\n" +
           OE(kBob + kIdentityAccounts + "\\00000001", "oe-bob", true) + "[" + kMain + "]\n\n" +
           OE(kMain + kIdentityAccounts + "\\00000001", "oe-main", false);
}

// One account as the tests compare it: name, type name, first property value (the identity, for
// Outlook Express accounts) and whether a listener exists. The defaulted == and the << below let
// EXPECT_EQ compare vectors of these and print them on failure.
struct Seen {
    std::string name, type, identity;
    bool listening;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.name << ", " << s.type << ", " << s.identity << ", " << s.listening
              << "}";
}

// Walks the list by index. Accounts with no properties get an empty identity, and only
// TPOP3Account objects can count as listening.
std::vector<Seen> Contents(const TAccountList& list) {
    std::vector<Seen> seen;
    for (int i = 0; i < list.Count(); ++i) {
        TAccount* a = list.GetAccount(i);
        auto* pop3 = dynamic_cast<TPOP3Account*>(a);
        seen.push_back({a->GetName(), a->GetTypeName(),
                        a->GetPropertyCount() ? a->GetPropertyValue(0) : "",
                        pop3 && pop3->HasListener()});
    }
    return seen;
}

// The port the account's listener listens on; 0 without one.
int ListenerPort(const TAccount* account) {
    // Returns 0 both for an account that is not a TPOP3Account and for one without a listener, so
    // callers can use the port as a condition.
    auto* pop3 = dynamic_cast<const TPOP3Account*>(account);
    return pop3 && pop3->GetListener() ? pop3->GetListener()->LocalPort() : 0;
}

using AccountList = AccountTest;

// The expected order puts the program's own accounts first, by kind: POP3, Eudora, Outlook. Then
// comes the shared Outlook Express account, then the identities' accounts, with oe-main before
// oe-bob even though Bob's records are imported first. Only the three enabled accounts listen.
TEST_F(AccountList, LoadsEveryKindInOrderAndStartsOnlyTheEnabledOnes) {
    Import(EveryKind());
    clients_.RunAll(true);
    std::vector<int> ports;
    {
        TAccountList list;
        // Instance() returns the list while it lives and nullptr once it is freed.
        EXPECT_EQ(&list, TAccountList::Instance());
        EXPECT_EQ((std::vector<Seen>{
                      {"pop-first", "POP3", "", true},
                      {"pop-second", "POP3", "", false},
                      {"eudora", "Eudora", "", true},
                      {"outlook", "Microsoft Outlook", "", false},
                      {"oe-shared", "Outlook Express", "Main Identity", false},
                      {"oe-main", "Outlook Express", "Main Identity", false},
                      {"oe-bob", "Outlook Express", "Bob", true},
                  }),
                  Contents(list));
        // Indexes outside 0..Count()-1 give nullptr instead of failing.
        EXPECT_EQ(nullptr, list.GetAccount(-1));
        EXPECT_EQ(nullptr, list.GetAccount(list.Count()));
        for (int i = 0; i < list.Count(); ++i) {
            if (int port = ListenerPort(list.GetAccount(i))) {
                EXPECT_TRUE(Accepts(port)) << list.GetAccount(i)->GetName();
                ports.push_back(port);
            }
        }
        // One offer, for Outlook Express: the Eudora account started in bulk.
        EXPECT_EQ((std::vector<Offer>{{TClientKind::OutlookExpress, true}}), clients_.offers);
        EXPECT_EQ(0, xqvOE::GetPromptFlags());
        // While Bob's Outlook Express account listens, its POP3 Server points at the loopback
        // address so its client fetches through the listener.
        EXPECT_EQ("127.0.0.1",
                  Str(kBob.substr(17) + kIdentityAccounts + "\\00000001", "POP3 Server"));
        clients_.offers.clear();
    }
    EXPECT_EQ(nullptr, TAccountList::Instance());
    // Freeing the list stopped every listener, gave Outlook Express its server
    // back and offered each client present its restart, without restarting.
    for (int port : ports) EXPECT_FALSE(Accepts(port)) << port;
    EXPECT_EQ("mail.example.org",
              Str(kBob.substr(17) + kIdentityAccounts + "\\00000001", "POP3 Server"));
    EXPECT_EQ((std::vector<Offer>{{TClientKind::OutlookExpress, true},
                                  {TClientKind::Eudora, false},
                                  {TClientKind::Outlook, false}}),
              clients_.offers);
    EXPECT_EQ(0, xqvOE::GetPromptFlags());
    // The unreadable Outlook Express key was told, by its key's name.
    ASSERT_EQ(1u, prompt_.shown.size());
    // The unreadable key has no Account Name, so the message names it by its key.
    EXPECT_NE(std::string::npos, prompt_.shown[0].text.find("\"00000003\" could not be loaded"))
        << prompt_.shown[0].text;
}

// With only Eudora marked running, stopping makes an offer to Eudora alone. Once
// kPromptLogonEnding is set, starting and stopping make no offers and leave the flag as it was.
TEST_F(AccountList, StopOffersOnlyToClientsThatRunAndNoneWhileTheLogonEnds) {
    Import(EveryKind());
    TAccountList list;
    clients_.running[static_cast<int>(TClientKind::Eudora)] = true;
    list.StopAll();
    EXPECT_EQ((std::vector<Offer>{{TClientKind::Eudora, false}}), clients_.offers);

    clients_.offers.clear();
    clients_.RunAll(true);
    xqvOE::SetPromptFlag(xqvOE::kPromptLogonEnding);
    list.StartAll();
    list.StopAll();
    EXPECT_TRUE(clients_.offers.empty());
    EXPECT_EQ(xqvOE::kPromptLogonEnding, xqvOE::GetPromptFlags());
}

TEST_F(AccountList, TwoOutlookExpressAccountsGetOneOffer) {
    // Both accounts belong to the same client, so starting them yields a single offer, yet each
    // gets a different listener port.
    Import(OE(kShared + "\\00000001", "one", true) + OE(kShared + "\\00000002", "two", true));
    clients_.RunAll(true);
    TAccountList list;
    EXPECT_EQ(2, list.Count());
    EXPECT_EQ(1u, clients_.offers.size());
    EXPECT_NE(ListenerPort(list.GetAccount(0)), ListenerPort(list.GetAccount(1)));
}

TEST_F(AccountList, AnAccountThatCannotStartIsReportedAndTheOthersStart) {
    // The Outlook Express account already points at the loopback address with
    // no saved server: switching it on would relay it onto itself.
    Import(Own(kPOP3 + "\\AAAA0000-0000-4000-8000-000000000001", "pop", true,
               testsupport::FreeTcpPort()) +
           OE(kShared + "\\00000001", "looped", true, "127.0.0.1") +
           Own(kEudora + "\\CCCC0000-0000-4000-8000-000000000003", "eudora", true,
               testsupport::FreeTcpPort()));
    // The looped account sorts after the program's own accounts and stays stopped. One Error box
    // names it while the other two start, and its POP3 Server stays 127.0.0.1.
    TAccountList list;
    EXPECT_EQ((std::vector<Seen>{{"pop", "POP3", "", true},
                                 {"eudora", "Eudora", "", true},
                                 {"looped", "Outlook Express", "Main Identity", false}}),
              Contents(list));
    ASSERT_EQ(1u, prompt_.shown.size());
    EXPECT_EQ(xqvPrompt::TPromptKind::Error, prompt_.shown[0].kind);
    EXPECT_NE(std::string::npos, prompt_.shown[0].text.find("\"looped\"")) << prompt_.shown[0].text;
    EXPECT_EQ(0, xqvOE::GetPromptFlags());
    EXPECT_EQ("127.0.0.1", Str(kShared.substr(17) + "\\00000001", "POP3 Server"));
}

TEST_F(AccountList, UnreadableRecordCostsOnlyItsAccountIsToldAndStaysAsItWas) {
    // The middle record stores FLQNPPPP as a string rather than a dword, so only that record fails
    // to load; the records before and after it still load.
    Import(Own(kPOP3 + "\\AAAA0000-0000-4000-8000-000000000001", "first", false, 0) + "[" + kPOP3 +
           "\\BBBB0000-0000-4000-8000-000000000002]\n\"FLQNANS\"=\"bad\"\n" +
           "\"FLQNPPPP\"=\"110\"\n\n" +
           Own(kPOP3 + "\\CCCC0000-0000-4000-8000-000000000003", "after", false, 0) +
           Own(kEudora + "\\DDDD0000-0000-4000-8000-000000000004", "eudora", false, 0));
    const std::string bad = kPOP3.substr(17) + "\\BBBB0000-0000-4000-8000-000000000002";
    // The bad record is exported before the list exists. The comparison after the list is freed
    // then shows that loading and freeing left it exactly as it was.
    const std::string before = Export(bad);
    {
        TAccountList list;
        EXPECT_EQ((std::vector<Seen>{{"first", "POP3", "", false},
                                     {"after", "POP3", "", false},
                                     {"eudora", "Eudora", "", false}}),
                  Contents(list));
        ASSERT_EQ(1u, prompt_.shown.size());
        EXPECT_NE(std::string::npos, prompt_.shown[0].text.find("\"bad\" could not be loaded"))
            << prompt_.shown[0].text;
    }
    EXPECT_EQ(before, Export(bad));
    // Freeing the list tells nothing more.
    EXPECT_EQ(1u, prompt_.shown.size());
}

TEST_F(AccountList, PortsOutsideTheRangeAreRefusedAndTheAccountStaysUnprotected) {
    // A server port of 70000 would reach port 4464 and hand it the password.
    const std::string oeKey = kShared.substr(17) + "\\00000001";
    // 65536 + 4464 is 70000, one whole port range above 4464. Together with server port 0, local
    // ports 70000 and -1, and an Outlook Express POP3 Port reported as 70000, this means every
    // account except fine must be refused. fine uses 65535, the top of the range, and must listen.
    Import(Own(kPOP3 + "\\AAAA0000-0000-4000-8000-000000000001", "server-high", true, 0,
               "127.0.0.1", 65536 + 4464) +
           Own(kPOP3 + "\\BBBB0000-0000-4000-8000-000000000002", "server-zero", true, 0,
               "127.0.0.1", 0) +
           Own(kPOP3 + "\\CCCC0000-0000-4000-8000-000000000003", "local-high", true, 70000) +
           Own(kEudora + "\\DDDD0000-0000-4000-8000-000000000004", "local-negative", true, -1) +
           Own(kPOP3 + "\\EEEE0000-0000-4000-8000-000000000005", "fine", true,
               testsupport::FreeTcpPort(), "127.0.0.1", 65535) +
           "[" + kShared + "\\00000001]\n\"Account Name\"=\"oe-high\"\n" +
           "\"POP3 Server\"=\"mail.example.org\"\n\"POP3 Port\"=dword:00011170\n" +
           "\"FLQNPAI\"=dword:00000001\n\n");
    const std::string oeBefore = Export(oeKey);
    TAccountList list;
    // Order follows kind again: the POP3 records, then Eudora, then Outlook Express, whatever
    // order they were imported in.
    EXPECT_EQ((std::vector<Seen>{{"server-high", "POP3", "", false},
                                 {"server-zero", "POP3", "", false},
                                 {"local-high", "POP3", "", false},
                                 {"fine", "POP3", "", true},
                                 {"local-negative", "Eudora", "", false},
                                 {"oe-high", "Outlook Express", "Main Identity", false}}),
              Contents(list));
    // One message names each refused account and its port.
    ASSERT_EQ(1u, prompt_.shown.size());
    const std::string& text = prompt_.shown[0].text;
    // The trailing space in "server port 0 " makes the match end at the 0 instead of on the start
    // of a longer number.
    for (const char* part : {"\"server-high\"", "70000", "\"server-zero\"", "server port 0 ",
                             "\"local-high\"", "local port 70000", "\"local-negative\"",
                             "local port -1", "\"oe-high\"", "server port 70000"}) {
        EXPECT_NE(std::string::npos, text.find(part)) << part << " in " << text;
    }
    EXPECT_EQ(std::string::npos, text.find("\"fine\""));
    // The Outlook Express account keeps its own server.
    EXPECT_EQ(oeBefore, Export(oeKey));
}

TEST_F(AccountList, ManyFailuresAreToldInOneMessageOncePerLoad) {
    std::string records;
    // Twelve accounts, all with server port 99999, so each one fails to start. The key's last
    // group is the index padded to twelve digits (i = 7 gives 000000000007), which keeps every key
    // distinct and shaped like a GUID.
    for (int i = 0; i < 12; ++i) {
        char key[40];
        std::snprintf(key, sizeof key, "\\AAAA0000-0000-4000-8000-%012d", i);
        records += Own(kPOP3 + key, "acct" + std::to_string(i), true, 0, "127.0.0.1", 99999);
    }
    Import(records);
    TAccountList list;
    ASSERT_EQ(1u, prompt_.shown.size());
    const std::string first = prompt_.shown[0].text;
    // The message lists the first ten failures, acct0 to acct9, and sums up the rest: 12 - 10
    // leaves 2 more.
    EXPECT_NE(std::string::npos, first.find("\"acct0\""));
    EXPECT_NE(std::string::npos, first.find("\"acct9\""));
    EXPECT_EQ(std::string::npos, first.find("\"acct10\""));
    EXPECT_NE(std::string::npos, first.find("... and 2 more like these.")) << first;
    // The main window's check for new accounts starts the list again: the same
    // failures are not told a second time.
    list.StartAll();
    EXPECT_EQ(1u, prompt_.shown.size());
    // A reload is a new load, and tells again, once.
    list.Reload();
    EXPECT_EQ(2u, prompt_.shown.size());
}

TEST_F(AccountList, WithoutTheProductKeyOnlyOutlookExpressAccountsLoad) {
    // No records under the program's own account keys are imported. The enabled Outlook Express
    // account still loads and listens beside the disabled one.
    Import(OE(kShared + "\\00000001", "off", false) + OE(kShared + "\\00000002", "on", true));
    TAccountList list;
    EXPECT_EQ((std::vector<Seen>{{"off", "Outlook Express", "Main Identity", false},
                                 {"on", "Outlook Express", "Main Identity", true}}),
              Contents(list));
}

TEST_F(AccountList, EmptyRecordLoadsAsADisabledAccountOnPort110) {
    // A key with no values at all loads with the defaults: port 110, disabled, no listener.
    Import("[" + kPOP3 + "\\AAAA0000-0000-4000-8000-000000000001]\n");
    TAccountList list;
    ASSERT_EQ(1, list.Count());
    auto* a = dynamic_cast<TPOP3Account*>(list.GetAccount(0));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(110, a->GetPOP3Port());
    EXPECT_FALSE(a->GetEnabled());
    EXPECT_FALSE(a->HasListener());
}

TEST_F(AccountList, RemoveDeletesTheWholeRecordAndLeavesOutlookExpressAlone) {
    const std::string record = kPOP3.substr(17) + "\\AAAA0000-0000-4000-8000-000000000001";
    // The POP3 record has an Extra subkey, so removing the account must delete the key together
    // with its subkeys.
    Import(Own(kPOP3 + "\\AAAA0000-0000-4000-8000-000000000001", "pop", true,
               testsupport::FreeTcpPort()) +
           "[" + kPOP3 + "\\AAAA0000-0000-4000-8000-000000000001\\Extra]\n\"x\"=\"y\"\n\n" +
           OE(kShared + "\\00000001", "oe", false));
    const std::string oeBefore = Export(kShared.substr(17) + "\\00000001");
    TAccountList list;
    ASSERT_EQ(2, list.Count());
    const int port = ListenerPort(list.GetAccount(0));
    ASSERT_NE(0, port);

    TAccount* oe = list.GetAccount(1);
    // Removing the Outlook Express account, a null pointer or an account the list does not hold
    // changes nothing, and the count stays at 2.
    list.RemoveAccount(oe);
    list.RemoveAccount(nullptr);
    TPOP3Account stranger(kPOP3.substr(17) + "\\EEEE0000-0000-4000-8000-000000000005");
    list.RemoveAccount(&stranger);
    EXPECT_EQ(2, list.Count());

    // Removing the POP3 account deletes its whole key and stops its listener. The Outlook Express
    // account moves to index 0, and its record is unchanged.
    list.RemoveAccount(list.GetAccount(0));
    ASSERT_EQ(1, list.Count());
    EXPECT_EQ(oe, list.GetAccount(0));
    EXPECT_FALSE(KeyExists(record));
    EXPECT_FALSE(Accepts(port));
    EXPECT_EQ(oeBefore, Export(kShared.substr(17) + "\\00000001"));
}

TEST_F(AccountList, NewOutlookExpressAccountsAreSwitchedOnAndEveryIdentityGetsTheRule) {
    const std::string rules = xqvOE::kMailRulesSubkey;
    const std::string bare =
        "HKEY_CURRENT_USER\\Identities\\{C0C00000-0000-4000-8000-000000000003}";
    // Bob has the new account, Main only a rule set, the third identity neither.
    Import(Own(kPOP3 + "\\AAAA0000-0000-4000-8000-000000000001", "pop", false,
               testsupport::FreeTcpPort()) +
           "[" + kBob + "]\n\"Username\"=\"Bob\"\n\n" +
           OE(kBob + kIdentityAccounts + "\\00000001", "oe-bob", false) + "[" + kBob + rules +
           "]\n\"Order\"=\"001\"\n\n[" + kMain + rules + "]\n\n[" + bare + "]\n\n");
    {
        TAccountList list;
        // ProtectNewAccounts returns true because oe-bob was disabled and not yet known. It
        // switches oe-bob on, puts FLQN before Bob's rule Order (001 becomes FLQN 001) and adds an
        // FLQN rule key to Main's existing rule set. The bare identity, which has no Software key,
        // gets nothing.
        EXPECT_TRUE(list.ProtectNewAccounts());
        EXPECT_EQ((std::vector<Seen>{{"pop", "POP3", "", false},
                                     {"oe-bob", "Outlook Express", "Bob", true}}),
                  Contents(list));
        EXPECT_EQ("FLQN 001", Str(kBob.substr(17) + rules, "Order"));
        EXPECT_TRUE(KeyExists(kMain.substr(17) + rules + "\\FLQN"));
        EXPECT_FALSE(KeyExists(bare.substr(17) + "\\Software"));
    }
    // Saved, the account is known at the next start: nothing is new, no rule
    // is written again.
    Import("[-HKEY_CURRENT_USER" + kMain.substr(17) + rules + "\\FLQN]\n\n");
    TAccountList list;
    EXPECT_FALSE(list.ProtectNewAccounts());
    EXPECT_EQ(
        (std::vector<Seen>{{"pop", "POP3", "", false}, {"oe-bob", "Outlook Express", "Bob", true}}),
        Contents(list));
    EXPECT_FALSE(KeyExists(kMain.substr(17) + rules + "\\FLQN"));
}

TEST_F(AccountList, NewAccountsGetAFreshKeyOfTheirKindAndDefaults) {
    TAccountList list;
    // Each Add call appends, so the three accounts sit at indexes 0 to 2 in call order.
    TPOP3Account* pop3 = list.AddPOP3Account();
    TPOP3Account* eudora = list.AddEudoraAccount();
    TPOP3Account* outlook = list.AddOutlookAccount();
    ASSERT_EQ(3, list.Count());
    EXPECT_EQ(pop3, list.GetAccount(0));
    EXPECT_EQ(outlook, list.GetAccount(2));
    struct Case {
        TPOP3Account* account;
        const char* key;
        const char* type;
    } cases[] = {{pop3, xqvAccounts::kPOP3AccountsKey, "POP3"},
                 {eudora, xqvAccounts::kEudoraAccountsKey, "Eudora"},
                 {outlook, xqvAccounts::kOutlookAccountsKey, "Microsoft Outlook"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.type, c.account->GetTypeName());
        const std::string prefix = std::string(c.key) + "\\";
        // rfind at position 0 is a starts-with test: the account's key must lie under its kind's
        // accounts key, followed by GUID text.
        ASSERT_EQ(0u, c.account->KeyPath.rfind(prefix, 0)) << c.account->KeyPath;
        const std::string guid = c.account->KeyPath.substr(prefix.size());
        EXPECT_TRUE(xqvListener::IsGUIDText(guid)) << guid;
        // The key GUID is not the account's UID.
        EXPECT_NE(guid, c.account->GetUID());
        EXPECT_TRUE(KeyExists(c.account->KeyPath));
        // A freshly added record has no FLQNUIS value yet.
        EXPECT_FALSE(Raw(c.account->KeyPath, "FLQNUIS"));
        EXPECT_FALSE(c.account->GetEnabled());
        EXPECT_FALSE(c.account->GetFiltering());
        EXPECT_EQ(110, c.account->GetPOP3Port());
    }
}

TEST_F(AccountList, ReloadKeepsOutlookExpressSwappedOnTheSamePort) {
    Import(OE(kShared + "\\00000001", "oe", true));
    clients_.RunAll(true);
    TAccountList list;
    const int port = ListenerPort(list.GetAccount(0));
    ASSERT_NE(0, port);
    const std::string key = kShared.substr(17) + "\\00000001";
    // Listening swaps the account's POP3 Port to the listener's port.
    EXPECT_EQ(port, Num(key, "POP3 Port"));
    clients_.offers.clear();

    list.Reload();
    ASSERT_EQ(1, list.Count());
    EXPECT_TRUE(list.GetAccount(0)->GetFiltering());
    EXPECT_EQ(port, ListenerPort(list.GetAccount(0)));
    EXPECT_EQ("127.0.0.1", Str(key, "POP3 Server"));
    EXPECT_EQ("mail.example.org", Str(key, "FLQNPSS"));
    EXPECT_EQ((std::vector<Offer>{{TClientKind::OutlookExpress, true}}), clients_.offers);
}

// --- The whole road

const char* kMessage =
    "From: Bob <bob@example.org>\r\n"
    "To: alice@example.org\r\n"
    "Subject: Lunch\r\n"
    "\r\n"
    "Shall we meet at noon?\r\n";

// Python client run against the listener. It takes the port, user and password as arguments and
// prints one key=value line per step for the test to parse.
const char* kPoplibScript = R"(import poplib, sys
p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)
print('welcome=' + p.getwelcome().decode())
print('user=' + p.user(sys.argv[2]).decode())
print('pass=' + p.pass_(sys.argv[3]).decode())
print('stat=%d %d' % p.stat())
resp, lines, octets = p.retr(1)
print('subject=' + [l.decode() for l in lines if l.startswith(b'Subject:')][0])
print('quit=' + p.quit().decode())
)";

TEST_F(AccountList, SessionRunsFromARegistryAccountThroughItsListenerToTheServer) {
    testsupport::Dovecot dovecot(env_.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    dovecot.AddMessage(kMessage);
    struct MainWindow : xqvOptions::IMainWindow {
        void ProgramMessage(platform::messages::TMessage& m) override { messages.push_back(m); }
        std::vector<xqvOptions::IProgramMessageReceiver*> OwnedForms() override { return {}; }
        std::vector<platform::messages::TMessage> messages;
    } window;
    options_->SetMainWindow(&window);
    ProgressLog progress;
    xqvAccounts::SetProgressFormFactory(
        [&progress] { return std::make_unique<RecordingProgressForm>(progress); });

    // The program folder holds the real scoring program and its rules, staged
    // by the build.
    const std::string stage = std::string(QUILLON_BINARY_DIR) + "/stage/";
    const std::string program = xqvAccounts::ListenerEnvironment().ProgramFolder;
    std::filesystem::create_directories(program);
    std::filesystem::create_symlink(std::filesystem::read_symlink(stage + "spamassassin"),
                                    program + "spamassassin");
    std::filesystem::copy(stage + "rules", program + "rules",
                          std::filesystem::copy_options::recursive);
    // The ham count is read before the session so the test can check that it grows by exactly one.
    const int64_t ham = xqvOptions::TOptions::GetHamCount();

    const int localPort = testsupport::FreeTcpPort();
    Import(Own(kPOP3 + "\\AAAA0000-0000-4000-8000-000000000001", "dovecot", true, localPort,
               "127.0.0.1", dovecot.Port()));
    TAccountList list;
    // The listener must be on the local port the record gave.
    ASSERT_EQ(localPort, ListenerPort(list.GetAccount(0)));

    const std::string script = env_.Path("session.py"), out = env_.Path("poplib.out");
    testsupport::WriteFile(script, kPoplibScript);
    const int rc = WhilePumping([&] {
        return testsupport::RunProgram({"/usr/bin/python3", script, std::to_string(localPort),
                                        dovecot.User(), dovecot.Password()},
                                       out);
    });
    std::map<std::string, std::string> r;
    std::istringstream lines(testsupport::ReadFile(out));
    // Each output line splits at its first '=', so a value may itself contain '='. Lines without
    // one are skipped.
    for (std::string l; std::getline(lines, l);) {
        auto eq = l.find('=');
        if (eq != std::string::npos) r[l.substr(0, eq)] = l.substr(eq + 1);
    }
    ASSERT_EQ(0, rc) << testsupport::ReadFile(out);
    EXPECT_EQ("+OK Dovecot (Debian) ready.", r["welcome"]);
    EXPECT_EQ("+OK Logged in.", r["pass"]);
    // One message, whose size in octets equals the length of kMessage, CRLFs included.
    EXPECT_EQ("1 " + std::to_string(std::string(kMessage).size()), r["stat"]);
    EXPECT_EQ("Subject: Lunch", r["subject"]);
    EXPECT_EQ("+OK Logging out.", r["quit"]);

    // The session reported to the account's sink: its progress came and went,
    // and it ended. The good message was counted on the way.
    auto ended = [&] {
        // Waits until the last recorded message carries 0 and 0, a progress form has been
        // destroyed, and the session and busy counts are back to 0.
        return !window.messages.empty() && window.messages.back().WParam == 0 &&
               window.messages.back().LParam == 0 && progress.destroyed > 0 &&
               options_->GetSessionCount() == 0 && options_->GetBusyCount() == 0;
    };
    PumpUntil(ended);
    // The window is detached before the checks, so no later message lands in the recorder while
    // its contents are read.
    options_->SetMainWindow(nullptr);
    ASSERT_EQ(2u, window.messages.size());
    for (const auto& m : window.messages) EXPECT_EQ(platform::messages::WM_MAIL_STATS, m.Msg);
    // The first message carries 1 and 0; the second is the 0 and 0 one the wait looked for.
    EXPECT_EQ(1, window.messages[0].WParam);
    EXPECT_EQ(0, window.messages[0].LParam);
    EXPECT_EQ(ham + 1, xqvOptions::TOptions::GetHamCount());
    EXPECT_EQ(progress.created, progress.destroyed);
    EXPECT_FALSE(options_->IsReceiving());
    EXPECT_EQ(0, options_->GetSessionCount());
}

}  // namespace
