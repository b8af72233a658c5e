// Outlook Express accounts (the swap of the account key onto the listener and
// back), the restart offers with their suppression bits, and the mail rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/xqvAccounts/support/AccountFixture.h"
#include "shared/xqvUtils/Ports.h"
#include "support/Dovecot.h"

namespace {

using namespace accounttest;
using xqvAccounts::TOutlookExpressAccount;
using xqvOE::TClientKind;

const std::string kOEKey = "\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001";
const std::string kRegKey = "[HKEY_CURRENT_USER" + kOEKey + "]\n";
const std::string kServer = "pop.example.org";

// Formats a value as eight lowercase hex digits for a dword line in registry import text, so 110
// becomes "0000006e".
std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// An account that was never protected: server S, port 110.
std::string PlainAccount() {
    // This key has no FLQNUIS value, so loading it yields a new account. Its port dword 0000006e
    // is read back as 110 by the tests below.
    return kRegKey +
           "\"Account Name\"=\"Example mail\"\n"
           "\"SMTP Display Name\"=\"Alice\"\n"
           "\"SMTP Email Address\"=\"alice@example.org\"\n"
           "\"POP3 Server\"=\"pop.example.org\"\n"
           "\"POP3 Port\"=dword:0000006e\n"
           "\"POP3 User Name\"=\"alice\"\n"
           "\"FLQNPAI\"=dword:00000001\n";
}

// An account that a previous run left pointing at its listener.
std::string SwappedAccount(int localPort) {
    // The real server and port sit in FLQNPSS and FLQNPPS, while POP3 Server and POP3 Port point
    // at the loopback listener. FLQNSI set to 1 marks the key as swapped.
    return kRegKey +
           "\"Account Name\"=\"Example mail\"\n"
           "\"FLQNUIS\"=\"5A0C7C1E-2B1D-4E8F-8C00-00000000BEEF\"\n"
           "\"POP3 Server\"=\"127.0.0.1\"\n"
           "\"POP3 Port\"=dword:" +
           Hex(localPort) +
           "\n"
           "\"FLQNPSS\"=\"pop.example.org\"\n"
           "\"FLQNPPS\"=dword:0000006e\n"
           "\"FLQNSI\"=dword:00000001\n"
           "\"FLQNPAI\"=dword:00000001\n";
}

using OEAccount = AccountTest;

// The key holds only a server, so every other getter shows its default. NewAccount is true because
// FLQNUIS is absent, and filtering is off because no swap flag is set.
TEST_F(OEAccount, LoadsTheAccountKeyWithItsDefaults) {
    Import(kRegKey + "\"POP3 Server\"=\"pop.example.org\"\n");
    TOutlookExpressAccount a(kOEKey, "Main Identity");
    EXPECT_EQ("Account name", a.GetName());
    EXPECT_EQ("User", a.GetDisplayName());
    EXPECT_EQ(xqvAccounts::kNoEmailAddress, a.GetEmail());
    EXPECT_EQ(kServer, a.GetPOP3Server());
    EXPECT_EQ(110, a.GetPOP3Port());
    EXPECT_EQ("", a.LocalHost);
    EXPECT_EQ(0, a.LocalPort);
    EXPECT_FALSE(a.GetEnabled());
    EXPECT_FALSE(a.GetFiltering());
    EXPECT_TRUE(a.NewAccount);
    EXPECT_EQ("", a.KeyPath);
    EXPECT_EQ("Outlook Express", a.GetTypeName());
    EXPECT_TRUE(xqvListener::IsGUIDText(a.GetUID()));

    ASSERT_EQ(1, a.GetPropertyCount());
    EXPECT_EQ("Identity", a.GetPropertyName(0));
    EXPECT_EQ("Main Identity", a.GetPropertyValue(0));
    // An index past the one property, or a negative index, gives an empty name or value rather
    // than an error.
    EXPECT_EQ("", a.GetPropertyName(1));
    EXPECT_EQ("", a.GetPropertyValue(-1));
    // The index wraps modulo 256, so 256 reaches index 0.
    EXPECT_EQ("Identity", a.GetPropertyName(256));  // the index is taken as a byte
}

// The constructor opens the key without creating it, and a failed open throws with the key path in
// the message.
TEST_F(OEAccount, MissingKeyRaises) {
    try {
        TOutlookExpressAccount a(kOEKey, "Main Identity");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("Cannot open registry key: " + kOEKey, e.what());
    }
    EXPECT_FALSE(KeyExists(kOEKey));
}

TEST_F(OEAccount, WithoutItsUIDAnAccountIsNewUntilSaved) {
    Import(PlainAccount());
    std::string uid;
    {
        TOutlookExpressAccount a(kOEKey, "Main Identity");
        EXPECT_TRUE(a.NewAccount);
        uid = a.GetUID();
    }
    // Freeing saved it, which makes it known.
    EXPECT_EQ(uid, Str(kOEKey, "FLQNUIS"));
    // The account list has no value under the new UID; Str reads the missing value as empty.
    EXPECT_EQ("", Str(xqvAccounts::kAccountsKey, uid));
    TOutlookExpressAccount again(kOEKey, "Main Identity");
    EXPECT_FALSE(again.NewAccount);
    EXPECT_EQ(uid, again.GetUID());
}

TEST_F(OEAccount, SwapCycleKeepsTheUsersServerAndReusesTheLocalPort) {
    Import(PlainAccount());
    // Every client reports itself running, so each switch of filtering records a restart offer
    // that can be checked.
    clients_.RunAll(true);
    TOutlookExpressAccount a(kOEKey, "Main Identity");

    // The port chosen for the listener reaches the key at the next save, which
    // the account list makes right after switching on.
    a.SetFiltering(true);
    a.Save();
    // Save writes the listener's port into POP3 Port and moves the user's server and port into
    // FLQNPSS and FLQNPPS.
    const int port = static_cast<int>(Num(kOEKey, "POP3 Port"));
    EXPECT_TRUE(InListenerRanges(port)) << port;
    EXPECT_EQ("127.0.0.1", Str(kOEKey, "POP3 Server"));
    EXPECT_EQ(kServer, Str(kOEKey, "FLQNPSS"));
    EXPECT_EQ(110, Num(kOEKey, "FLQNPPS"));
    EXPECT_EQ(1, Num(kOEKey, "FLQNSI"));
    EXPECT_TRUE(a.GetFiltering());
    ASSERT_TRUE(a.HasListener());
    EXPECT_EQ(port, a.GetListener()->LocalPort());
    EXPECT_TRUE(Accepts(port));
    // LocalHost and LocalPort hold the real server that the listener forwards to, not the
    // listener's own address.
    EXPECT_EQ(kServer, a.LocalHost);
    EXPECT_EQ(110, a.LocalPort);
    EXPECT_EQ((std::vector<Offer>{{TClientKind::OutlookExpress, true}}), clients_.offers);

    // Switching off writes the key at once, without a Save, and stops the listener. FLQNPSS and
    // FLQNPPS then keep the loopback address and listener port, so the next switch-on can reuse
    // them.
    a.SetFiltering(false);
    EXPECT_EQ(kServer, Str(kOEKey, "POP3 Server"));
    EXPECT_EQ(110, Num(kOEKey, "POP3 Port"));
    EXPECT_EQ("127.0.0.1", Str(kOEKey, "FLQNPSS"));
    EXPECT_EQ(port, Num(kOEKey, "FLQNPPS"));
    EXPECT_EQ(0, Num(kOEKey, "FLQNSI"));
    EXPECT_FALSE(a.HasListener());
    EXPECT_FALSE(Accepts(port));
    // The switch-off also makes an offer, so two are recorded in all.
    EXPECT_EQ(2u, clients_.offers.size());

    a.SetFiltering(true);
    a.Save();
    // The second switch-on lands on the same listener port it remembered from the first.
    EXPECT_EQ(port, Num(kOEKey, "POP3 Port"));
    EXPECT_EQ(kServer, Str(kOEKey, "FLQNPSS"));
    EXPECT_TRUE(Accepts(port));
    a.SetFiltering(false);

    // What the program does not own stays as the user had it.
    EXPECT_EQ("Example mail", Str(kOEKey, "Account Name"));
    EXPECT_EQ("alice", Str(kOEKey, "POP3 User Name"));
    EXPECT_TRUE(prompt_.shown.empty());
}

TEST_F(OEAccount, AnAccountLeftSwappedOnlyGetsItsListenerBack) {
    const int port = testsupport::FreeTcpPort();
    Import(SwappedAccount(port));
    // The key is exported before loading so the test can show that restarting the listener writes
    // nothing.
    const std::string before = Export(kOEKey);
    TOutlookExpressAccount a(kOEKey, "Main Identity");
    // The swap flag in the key is enough for GetFiltering to report true, even before any listener
    // exists.
    EXPECT_TRUE(a.GetFiltering());
    EXPECT_FALSE(a.HasListener());

    // Because the key is already swapped, switching on only starts a listener on the stored port
    // and leaves every value in the key unchanged.
    a.SetFiltering(true);
    ASSERT_TRUE(a.HasListener());
    EXPECT_EQ(port, a.GetListener()->LocalPort());
    EXPECT_EQ(before, Export(kOEKey));

    // Switching off still restores the real server and port from FLQNPSS and FLQNPPS.
    a.SetFiltering(false);
    EXPECT_EQ(kServer, Str(kOEKey, "POP3 Server"));
    EXPECT_EQ(110, Num(kOEKey, "POP3 Port"));
}

TEST_F(OEAccount, RememberedPortThatIsTakenMovesAndTellsTheUser) {
    const int busy = testsupport::FreeTcpPort();
    // A socket holds the port, so a listener cannot bind to it.
    PortSquatter squatter(busy);
    ASSERT_TRUE(squatter.ok());
    // The extra values look like those a switch-off leaves behind: loopback in FLQNPSS and the
    // remembered port, now taken, in FLQNPPS.
    Import(PlainAccount() + "\"FLQNPSS\"=\"127.0.0.1\"\n\"FLQNPPS\"=dword:" + Hex(busy) + "\n");
    TOutlookExpressAccount a(kOEKey, "Main Identity");
    a.SetFiltering(true);
    ASSERT_TRUE(a.HasListener());
    // The account's POP3 port follows the listener to its new port at once, before any Save.
    const int moved = a.GetPOP3Port();
    EXPECT_NE(busy, moved);
    EXPECT_EQ(moved, a.GetListener()->LocalPort());
    ASSERT_EQ(1u, prompt_.shown.size());
    EXPECT_EQ(xqvPrompt::TPromptKind::Warning, prompt_.shown[0].kind);
    // The program rewrites the account itself: the user is told so, not sent
    // to change the mail client's settings.
    EXPECT_EQ("POP3 port [" + std::to_string(busy) +
                  "] for account \"Example mail\" is in use by other application. Quillon "
                  "changed POP3 port for this account to [" +
                  std::to_string(moved) +
                  "] and set the account in Outlook Express to the new port. There is nothing "
                  "to change in your E-mail client software.",
              PromptTexts()[0]);
    // The moved port reaches the key at the next Save, while the real server still goes to
    // FLQNPSS.
    a.Save();
    EXPECT_EQ(moved, Num(kOEKey, "POP3 Port"));
    EXPECT_EQ(kServer, Str(kOEKey, "FLQNPSS"));
}

TEST_F(OEAccount, ListenerThatCannotStartLeavesTheAccountSwappedForTheNextTry) {
    // This test depends on limiting open descriptors, which some environments cannot do, so it is
    // skipped there.
    if (!DescriptorSqueeze::kUsable) GTEST_SKIP() << DescriptorSqueeze::kUnusable;
    const int busy = testsupport::FreeTcpPort();
    PortSquatter squatter(busy);
    Import(SwappedAccount(busy));
    TOutlookExpressAccount a(kOEKey, "Main Identity");
    {
        // With the descriptor limit in place, the listener cannot open its socket, so switching on
        // throws.
        DescriptorSqueeze squeeze(1);
        EXPECT_THROW(a.SetFiltering(true), std::exception);
    }
    // The failed start leaves the account still marked as filtering and on its stored port, with
    // no listener and no prompt. The retry outside the limit then succeeds.
    EXPECT_FALSE(a.HasListener());
    EXPECT_TRUE(a.GetFiltering());
    EXPECT_EQ(busy, a.GetPOP3Port());
    EXPECT_TRUE(prompt_.shown.empty());
    a.SetFiltering(true);
    EXPECT_TRUE(a.HasListener());
}

TEST_F(OEAccount, LoopbackServerWithoutASavedServerIsNotSwappedOntoItself) {
    // A key that already points at loopback but has no saved real server cannot be swapped,
    // because the listener would forward to itself.
    Import(kRegKey +
           "\"POP3 Server\"=\"127.0.0.1\"\n"
           "\"POP3 Port\"=dword:00000f6a\n"
           "\"FLQNPAI\"=dword:00000001\n");
    const std::string before = Export(kOEKey);
    {
        TOutlookExpressAccount a(kOEKey, "Main Identity");
        // Switching on is refused with a runtime_error, and the account's state does not change.
        EXPECT_THROW(a.SetFiltering(true), std::runtime_error);
        EXPECT_FALSE(a.GetFiltering());
        EXPECT_FALSE(a.HasListener());
        EXPECT_EQ("127.0.0.1", a.GetPOP3Server());
        EXPECT_EQ("", a.LocalHost);
    }
    EXPECT_EQ("127.0.0.1", Str(kOEKey, "POP3 Server"));
    // Port dword 00000f6a is read back as 3946, so the key is still exactly as imported.
    EXPECT_EQ(3946, Num(kOEKey, "POP3 Port"));
    EXPECT_FALSE(Raw(kOEKey, "FLQNSI") && Num(kOEKey, "FLQNSI") == 1);
}

// Whichever write the registry refuses, the user's server stays where the
// swap flag says it is: the save is one transaction.
TEST_F(OEAccount, RefusedWriteDuringASwapLeavesTheRealServerRecoverable) {
    // Each pass refuses a write to one of these values, to show that the swap and the save that
    // follows are all-or-nothing.
    const char* values[] = {"FLQNUIS", "FLQNPSS",     "FLQNPPS",  "FLQNSI",
                            "FLQNPAI", "POP3 Server", "POP3 Port"};
    // Both directions are checked: switching on from a plain account, and switching off from a
    // swapped one.
    for (bool switchOn : {true, false}) {
        for (const char* value : values) {
            SCOPED_TRACE(std::string(value) + (switchOn ? " on" : " off"));
            // The "[-" line deletes the whole key before the import, so each pass starts from a
            // fresh account.
            Import("[-HKEY_CURRENT_USER" + kOEKey + "]\n\n" +
                   (switchOn ? PlainAccount() : SwappedAccount(testsupport::FreeTcpPort())));
            auto a = std::make_unique<TOutlookExpressAccount>(kOEKey, "Main Identity");
            // The account is first put in the opposite state. A swapped account then has a running
            // listener, so switching off changes the key.
            a->SetFiltering(!switchOn);  // the state to leave: listener running when swapped
            const std::string before = Export(kOEKey);
            {
                RefusedWrite refused(value);
                // Neither the switch nor the save that happens when the account is freed passes
                // the refused write on as an exception.
                EXPECT_NO_THROW(a->SetFiltering(switchOn));
                EXPECT_NO_THROW(a.reset());
            }
            // Because the write was refused, nothing in the key changed, and the flag still points
            // to wherever the real server is.
            EXPECT_EQ(before, Export(kOEKey));
            // Reading FLQNSI decides where the real server must be found: in FLQNPSS if the key is
            // swapped, in POP3 Server if not.
            const bool swapped = Num(kOEKey, "FLQNSI") == 1;
            EXPECT_EQ(kServer, Str(kOEKey, swapped ? "FLQNPSS" : "POP3 Server"));
            EXPECT_EQ(110, Num(kOEKey, swapped ? "FLQNPPS" : "POP3 Port"));
        }
    }
}

TEST_F(OEAccount, RestartIsOfferedOnlyWhenOutlookExpressRunsAndNothingSuppressesIt) {
    Import(PlainAccount());
    TOutlookExpressAccount a(kOEKey, "Main Identity");

    // No client reports itself running here, so switching on and off records no offer.
    a.SetFiltering(true);
    a.SetFiltering(false);
    EXPECT_TRUE(clients_.offers.empty());

    // From here on, only this one client reports itself running.
    clients_.running[static_cast<int>(TClientKind::OutlookExpress)] = true;
    // Each prompt flag on its own is enough to suppress the offer for both switches.
    for (uint8_t bit : {xqvOE::kPromptBulk, xqvOE::kPromptLogonEnding}) {
        xqvOE::SetPromptFlag(bit);
        a.SetFiltering(true);
        a.SetFiltering(false);
        // The flag is cleared so the next pass checks only the other bit, and so that no bit is
        // left set for the later switches.
        xqvOE::ClearPromptFlag(bit);
    }
    EXPECT_TRUE(clients_.offers.empty());

    a.SetFiltering(true);
    // Switching on an account that is already filtering makes no second offer, so only one is
    // recorded.
    a.SetFiltering(true);
    EXPECT_EQ(1u, clients_.offers.size());
}

TEST(RestartOffers, GoToTheClientThatRunsWithTheRestartFlagGiven) {
    RecordingClients clients;
    // The clients installed here replace the built-in ones. An offer goes only to a client that
    // reports itself running, and it carries the flag given to the call.
    xqvOE::SetMailClients(&clients);
    xqvOE::AskEudoraRestart(true);
    // No client is running yet, so neither call records an offer.
    xqvOE::AskOutlookRestart(false);
    EXPECT_TRUE(clients.offers.empty());
    clients.RunAll(true);
    xqvOE::AskEudoraRestart(false);
    xqvOE::AskOutlookRestart(true);
    // This call takes no flag, and its offer is recorded with true.
    xqvOE::AskOutlookExpressRestart();
    EXPECT_EQ((std::vector<Offer>{{TClientKind::Eudora, false},
                                  {TClientKind::Outlook, true},
                                  {TClientKind::OutlookExpress, true}}),
              clients.offers);
    // Passing nullptr goes back to the built-in clients.
    xqvOE::SetMailClients(nullptr);
    // The built-in clients: none is on the bus here.
    EXPECT_FALSE(xqvOE::IsOutlookExpressRunning());
    EXPECT_FALSE(xqvOE::MailClients().IsClientRunning(TClientKind::Eudora));
}

TEST(RestartOffers, AFailingDialogIsSwallowed) {
    struct Throwing : RecordingClients {
        // Every restart dialog throws, to show that the ask calls catch the error and do not pass
        // it on.
        void AskClientRestart(TClientKind, bool) override { throw std::runtime_error("gone"); }
    } clients;
    clients.RunAll(true);
    xqvOE::SetMailClients(&clients);
    EXPECT_NO_THROW(xqvOE::AskEudoraRestart(true));
    EXPECT_NO_THROW(xqvOE::AskOutlookExpressRestart());
    xqvOE::SetMailClients(nullptr);
}

// --- The mail rule

const std::string kIdentity = "\\Identities\\{6A3E7D1B-6C52-4F8B-9F49-7E2B0C1A5D11}";
const std::string kRules = kIdentity + xqvOE::kMailRulesSubkey;
// This is our rule's own key, inside the identity's rule set.
const std::string kRule = kRules + "\\FLQN";

using MailRule = AccountTest;

// Our rule name goes at the front of the order. A missing or empty order becomes "FLQN " with a
// trailing space. An order that already names ours anywhere is left as it was.
TEST_F(MailRule, PutsOursFirstInTheOrder) {
    struct Case {
        const char* order;  // nullptr: no "Order" value
        const char* expected;
    } cases[] = {
        {"001 002", "FLQN 001 002"},      {nullptr, "FLQN "}, {"", "FLQN "},
        {"002 FLQN 001", "002 FLQN 001"}, {"FLQN", "FLQN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order ? c.order : "(none)");
        // Each case first deletes the identity, then creates the rule-set key, with an Order value
        // only when the case has one.
        Import("[-HKEY_CURRENT_USER" + kIdentity + "]\n\n[HKEY_CURRENT_USER" + kRules + "]\n" +
               (c.order ? "\"Order\"=\"" + std::string(c.order) + "\"\n" : ""));
        EXPECT_TRUE(xqvOE::InstallOutlookExpressRule(kIdentity, xqvOE::kReplacementSubject));
        EXPECT_EQ(c.expected, Str(kRules, "Order"));
    }
}

TEST_F(MailRule, WritesTheWholeRule) {
    Import("[HKEY_CURRENT_USER" + kRules + "]\n\"Order\"=\"001\"\n");
    // One criterion and four actions are written under the rule key.
    ASSERT_TRUE(xqvOE::InstallOutlookExpressRule(kIdentity, xqvOE::kReplacementSubject));

    EXPECT_EQ(1, Num(kRule, "Enabled"));
    EXPECT_EQ(1, Num(kRule, "Version"));
    EXPECT_EQ("Quillon", Str(kRule, "Name"));

    EXPECT_EQ("000", Str(kRule + "\\Criteria", "Order"));
    const std::string criterion = kRule + "\\Criteria\\000";
    EXPECT_EQ(0, Num(criterion, "Flags"));
    EXPECT_EQ(0, Num(criterion, "Logic"));
    EXPECT_EQ(8, Num(criterion, "Type"));
    EXPECT_EQ(65, Num(criterion, "ValueType"));
    auto value = Raw(criterion, "Value");
    ASSERT_TRUE(value);
    EXPECT_EQ(platform::registry::REG_BINARY, value->type);
    // The 27 bytes are the 24 characters of the subject followed by 3 NUL bytes; the same layout
    // appears again with "second" below.
    ASSERT_EQ(27u, value->data.size());
    EXPECT_EQ(std::string("SPAM replacement message") + std::string(3, '\0'),
              std::string(value->data.begin(), value->data.end()));

    const std::string actions = kRule + "\\Actions";
    EXPECT_EQ("000 001 002 003", Str(actions, "Order"));
    struct Row {
        const char* key;
        int type;
        int value;  // -1: none
        int valueType;
    } rows[] = {{"000", 7, -1, -1}, {"001", 10, 10, 19}, {"002", 13, -1, -1}, {"003", 12, -1, -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const std::string key = actions + "\\" + row.key;
        EXPECT_EQ(0, Num(key, "Flags"));
        EXPECT_EQ(row.type, Num(key, "Type"));
        EXPECT_EQ(row.value, Num(key, "Value"));
        EXPECT_EQ(row.valueType, Num(key, "ValueType"));
    }
}

TEST_F(MailRule, InstallingTwiceLeavesOneRuleWithTheLastValues) {
    Import("[HKEY_CURRENT_USER" + kRules + "]\n\"Order\"=\"001 002\"\n");
    // The order already lists other rules, so the first install puts ours in front: "FLQN 001
    // 002".
    ASSERT_TRUE(xqvOE::InstallOutlookExpressRule(kIdentity, "first subject"));
    // Leftovers of an older rule "FLQN" must not survive the next install.
    Import("[HKEY_CURRENT_USER" + kRule + "]\n\"Stale\"=\"x\"\n\n[HKEY_CURRENT_USER" + kRule +
           "\\Criteria\\001]\n\"Type\"=dword:00000001\n");
    ASSERT_TRUE(xqvOE::InstallOutlookExpressRule(kIdentity, "second"));

    // The second install does not add our name to the order again.
    EXPECT_EQ("FLQN 001 002", Str(kRules, "Order"));
    auto rules = platform::registry::SubKeyNames(platform::registry::HKEY_CURRENT_USER, kRules);
    // The rule set still holds just our key, with none added next to it.
    EXPECT_EQ(std::vector<std::string>{"FLQN"}, *rules);
    EXPECT_FALSE(Raw(kRule, "Stale"));
    EXPECT_FALSE(KeyExists(kRule + "\\Criteria\\001"));
    auto value = Raw(kRule + "\\Criteria\\000", "Value");
    ASSERT_TRUE(value);
    EXPECT_EQ(std::string("second") + std::string(3, '\0'),
              std::string(value->data.begin(), value->data.end()));
}

// The identity has no mail rule set, so the install returns false and creates nothing, not even
// the rule-set key.
TEST_F(MailRule, IdentityWithoutARuleSetGetsNothing) {
    Import("[HKEY_CURRENT_USER" + kIdentity + "\\Software\\Microsoft\\Outlook Express\\5.0]\n");
    const std::string before = Export(kIdentity);
    EXPECT_FALSE(xqvOE::InstallOutlookExpressRule(kIdentity, xqvOE::kReplacementSubject));
    EXPECT_EQ(before, Export(kIdentity));
    EXPECT_FALSE(KeyExists(kRules));
}

TEST_F(MailRule, OrderIsLeftAloneWhenTheRuleKeyCannotBeMade) {
    Import("[HKEY_CURRENT_USER" + kRules + "]\n\"Order\"=\"001 002\"\n");
    {
        // Creating the rule key is refused. The install then returns false before it changes the
        // order, so the order never names a rule that does not exist.
        RefusedWrite refused("FLQN", RefusedWrite::What::Key);
        EXPECT_FALSE(xqvOE::InstallOutlookExpressRule(kIdentity, xqvOE::kReplacementSubject));
    }
    EXPECT_FALSE(KeyExists(kRule));
    EXPECT_EQ("001 002", Str(kRules, "Order"));
}

TEST(RuleOrder, NamesOursOnce) {
    EXPECT_EQ("FLQN 001", xqvOE::RuleOrderWithOurs("001"));
    // An empty order still gets the separator, giving "FLQN " with a trailing space.
    EXPECT_EQ("FLQN ", xqvOE::RuleOrderWithOurs(""));
    EXPECT_EQ("FLQN 001", xqvOE::RuleOrderWithOurs("FLQN 001"));
}

TEST(RuleOrder, WithoutOursIsTheUsersOwnAgain) {
    // Removing reverses adding for each of these, including "" to "FLQN " and back to "".
    for (const char* order : {"", "001", "001 002"})
        EXPECT_EQ(order, xqvOE::RuleOrderWithoutOurs(xqvOE::RuleOrderWithOurs(order))) << order;
    // Ours is removed wherever it stands, along with its separator.
    EXPECT_EQ("001 002", xqvOE::RuleOrderWithoutOurs("001 FLQN 002"));
    EXPECT_EQ("001", xqvOE::RuleOrderWithoutOurs("001 FLQN"));
    // Every occurrence is removed, so "FLQN FLQN" becomes empty.
    EXPECT_EQ("", xqvOE::RuleOrderWithoutOurs("FLQN FLQN"));
}

TEST_F(MailRule, RemovingTheRuleLeavesTheIdentityAsItWas) {
    // One identity with a rule set, one with only its key, one with a rule
    // set that never had ours.
    const std::string bare = "\\Identities\\{00000000-0000-0000-0000-000000000002}";
    const std::string other = "\\Identities\\{00000000-0000-0000-0000-000000000003}";
    Import("[HKEY_CURRENT_USER" + kRules + "]\n\"Order\"=\"001 002\"\n\n[HKEY_CURRENT_USER" +
           kRules + "\\001]\n\"Name\"=\"Mine\"\n\n[HKEY_CURRENT_USER" + bare +
           "]\n\n[HKEY_CURRENT_USER" + other + xqvOE::kMailRulesSubkey + "]\n");
    // The export is taken before the install, so the comparison after removal covers the whole
    // identities tree.
    const std::string before = Export("\\Identities");
    ASSERT_TRUE(xqvOE::InstallOutlookExpressRule(kIdentity, xqvOE::kReplacementSubject));
    // Removal is run for every identity and succeeds even where there is no rule set or no rule of
    // ours.
    for (const std::string& identity : xqvOE::IdentityKeys())
        EXPECT_TRUE(xqvOE::RemoveOutlookExpressRule(identity)) << identity;
    // Everything the install added is gone, including ours in the order, and the other rule is
    // untouched.
    EXPECT_EQ(before, Export("\\Identities"));

    // A refused write keeps the rule and its place in the order together.
    ASSERT_TRUE(xqvOE::InstallOutlookExpressRule(kIdentity, xqvOE::kReplacementSubject));
    {
        RefusedWrite refused("Order");
        EXPECT_FALSE(xqvOE::RemoveOutlookExpressRule(kIdentity));
    }
    // The order still names ours and the rule key still exists, so the two never disagree.
    EXPECT_EQ("FLQN 001 002", Str(kRules, "Order"));
    EXPECT_TRUE(KeyExists(kRule));
}

// --- Giving accounts back without the program (the uninstaller)

using SwapBack = AccountTest;

TEST_F(SwapBack, OnlyAnAccountStillOnTheListenerGetsTheSavedServer) {
    struct Case {
        const char* name;
        std::string values;
        xqvOE::TSwapBack result;
        const char* server;  // "POP3 Server" afterwards
        int port;
    } const cases[] = {
        {"left swapped", SwappedAccount(40123).substr(kRegKey.size()),
         xqvOE::TSwapBack::SwappedBack, "pop.example.org", 110},
        {"never swapped", PlainAccount().substr(kRegKey.size()), xqvOE::TSwapBack::NotSwapped,
         "pop.example.org", 110},
        {"changed in the client since",
         "\"POP3 Server\"=\"pop.new.example\"\n\"POP3 Port\"=dword:00000064\n"
         "\"FLQNPSS\"=\"pop.example.org\"\n\"FLQNSI\"=dword:00000001\n",
         xqvOE::TSwapBack::NotSwapped, "pop.new.example", 100},
        {"nothing saved",
         "\"POP3 Server\"=\"127.0.0.1\"\n\"POP3 Port\"=dword:00009c5b\n\"FLQNSI\"=dword:00000001\n",
         xqvOE::TSwapBack::NoSavedServer, "127.0.0.1", 40027},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is deleted first, so values from the previous case cannot carry over.
        Import("[-HKEY_CURRENT_USER" + kOEKey + "]\n\n" + kRegKey + c.values);
        EXPECT_EQ(c.result, xqvOE::SwapBackOutlookExpressAccount(kOEKey));
        EXPECT_EQ(c.server, Str(kOEKey, "POP3 Server"));
        EXPECT_EQ(c.port, Num(kOEKey, "POP3 Port"));
        // Cleaning then removes every value the program added, whatever the swap-back result was.
        EXPECT_TRUE(xqvOE::CleanAccountValues(kOEKey));
        for (const char* name : xqvOE::kAccountValues) EXPECT_FALSE(Raw(kOEKey, name)) << name;
    }
    // The one imported account is the only key listed.
    EXPECT_EQ(std::vector<std::string>{kOEKey}, xqvOE::OutlookExpressAccountKeys());
}

TEST_F(SwapBack, ARefusedWriteLeavesTheAccountAsItWas) {
    Import(SwappedAccount(40123));
    const std::string before = Export(kOEKey);
    {
        // Refusing the flag write makes the swap-back fail as a whole. The retry after that shows
        // the key was still fully swapped.
        RefusedWrite refused("FLQNSI");
        EXPECT_EQ(xqvOE::TSwapBack::Failed, xqvOE::SwapBackOutlookExpressAccount(kOEKey));
    }
    EXPECT_EQ(before, Export(kOEKey));
    EXPECT_EQ(xqvOE::TSwapBack::SwappedBack, xqvOE::SwapBackOutlookExpressAccount(kOEKey));
}

}  // namespace
