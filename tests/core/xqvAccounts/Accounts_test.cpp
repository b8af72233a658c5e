// The account model: records loaded from and saved to the registry, the
// listener switched on and off, the port move, restart offers of the plug-in
// kinds, and what the account's sink does with its sessions' messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/xqvAccounts/support/AccountFixture.h"
#include "shared/xqvUtils/Ports.h"
#include "support/Dovecot.h"

namespace {

using namespace accounttest;
using xqvAccounts::TEudoraAccount;
using xqvAccounts::TOutlookAccount;
using xqvAccounts::TPOP3Account;
using xqvOE::TClientKind;

// Registry path of the one account record every test here loads; the tests that import it start
// from the fixture's private registry.
const std::string kKey =
    "\\Software\\Farlake\\Quillon\\FLQNAS\\POP3\\1D5B0A2C-0B3E-4C1F-9A00-000000000001";
// Section header in registry-export text, so that the string that follows it can be fed straight
// to Import.
const std::string kRegKey = "[HKEY_CURRENT_USER" + kKey + "]\n";
// A GUID-shaped identifier that FullRecord stores and that a load must hand back unchanged.
const char* kUID = "0A1B2C3D-0000-4000-8000-00000000A001";

// Builds a complete record whose local port is the given number, so callers can use a free or a
// busy port; the POP3 port dword 000003e3 is the 995 the first test reads back.
std::string FullRecord(int localPort) {
    char port[16];
    // Registry text writes a dword as eight hex digits, so 3950 becomes "00000f6e".
    std::snprintf(port, sizeof port, "%08x", localPort);
    return kRegKey +
           "\"FLQNUIS\"=\"0A1B2C3D-0000-4000-8000-00000000A001\"\n"
           "\"FLQNANS\"=\"Work\"\n"
           "\"FLQNDNS\"=\"Alice Smith\"\n"
           "\"FLQNEMAS\"=\"alice@example.org\"\n"
           "\"FLQNPPPS\"=\"pop.example.org\"\n"
           "\"FLQNPPPPS\"=\"127.0.0.1\"\n"
           "\"FLQNPPPP\"=dword:000003e3\n"
           "\"FLQNPPPPP\"=dword:" +
           port +
           "\n"
           "\"FLQNAAB\"=dword:00000001\n";
}

using AccountModel = AccountTest;

TEST_F(AccountModel, LoadsEveryValueAndSavesItBackUnchanged) {
    Import(FullRecord(3950));
    // Captured before the account exists, so the later comparisons show that neither the load nor
    // either save altered any value.
    const std::string before = Export(kKey);
    {
        TPOP3Account a(kKey);
        EXPECT_EQ(kUID, a.GetUID());
        EXPECT_EQ("Work", a.GetName());
        EXPECT_EQ("Alice Smith", a.GetDisplayName());
        EXPECT_EQ("alice@example.org", a.GetEmail());
        EXPECT_EQ("pop.example.org", a.GetPOP3Server());
        EXPECT_EQ("127.0.0.1", a.LocalHost);
        EXPECT_EQ(995, a.GetPOP3Port());
        EXPECT_EQ(3950, a.LocalPort);
        EXPECT_TRUE(a.GetEnabled());
        EXPECT_FALSE(a.GetFiltering());
        EXPECT_FALSE(a.NewAccount);
        EXPECT_EQ("POP3", a.GetTypeName());
        EXPECT_EQ(0, a.GetPropertyCount());
        a.Save();
        EXPECT_EQ(before, Export(kKey));
    }
    // Freeing saved it once more, still unchanged.
    EXPECT_EQ(before, Export(kKey));
}

// A stored switch of 2 loads as enabled, but a save normalises it to 1 rather than writing back
// what was read.
TEST_F(AccountModel, AnyNonZeroSwitchReadsAsEnabledAndIsWrittenAsOne) {
    Import(kRegKey + "\"FLQNAAB\"=dword:00000002\n");
    TPOP3Account a(kKey);
    EXPECT_TRUE(a.GetEnabled());
    a.Save();
    EXPECT_EQ(1, Num(kKey, "FLQNAAB"));
}

// With nothing stored, the load gives empty texts, POP3 port 110, local port 0 and disabled, and
// makes up a UID at once.
TEST_F(AccountModel, EmptyRecordLoadsDefaultsAndGetsItsUIDAtFirstSave) {
    Import(kRegKey);
    std::string uid;
    {
        TPOP3Account a(kKey);
        EXPECT_EQ("", a.GetName());
        EXPECT_EQ("", a.GetDisplayName());
        EXPECT_EQ("", a.GetEmail());
        EXPECT_EQ("", a.GetPOP3Server());
        EXPECT_EQ("", a.LocalHost);
        EXPECT_EQ(110, a.GetPOP3Port());
        EXPECT_EQ(0, a.LocalPort);
        EXPECT_FALSE(a.GetEnabled());
        uid = a.GetUID();
        EXPECT_TRUE(xqvListener::IsGUIDText(uid)) << uid;
        EXPECT_EQ(36u, uid.size());
        // The made-up UID exists only in memory until the first save.
        EXPECT_FALSE(Raw(kKey, "FLQNUIS"));
        a.Save();
        EXPECT_EQ(uid, Str(kKey, "FLQNUIS"));
        EXPECT_EQ(110, Num(kKey, "FLQNPPPP"));
        EXPECT_EQ(0, Num(kKey, "FLQNPPPPP"));
        EXPECT_EQ(0, Num(kKey, "FLQNAAB"));
    }
    // A second load returning the same UID proves the saved one is read back instead of a new one
    // being made.
    TPOP3Account again(kKey);
    EXPECT_EQ(uid, again.GetUID());
}

// Building an account on a key that does not exist creates the key.
TEST_F(AccountModel, MissingKeyIsCreatedAtLoad) {
    EXPECT_FALSE(KeyExists(kKey));
    TPOP3Account a(kKey);
    EXPECT_TRUE(KeyExists(kKey));
}

// Text that is too short, has a non-hex character or is not a GUID at all is replaced by a fresh
// GUID, and surrounding braces are removed.
TEST_F(AccountModel, OnlyAGUIDTextIsTakenAsUID) {
    struct Case {
        const char* stored;
        const char* expected;  // nullptr: a fresh GUID
    } cases[] = {
        {"../../etc/passwd", nullptr},
        {"", nullptr},
        {"0A1B2C3D-0000-4000-8000-00000000A00", nullptr},
        {"0A1B2C3D-0000-4000-8000-00000000A00Z", nullptr},
        {"{0A1B2C3D-0000-4000-8000-00000000A001}", kUID},
        {"0A1B2C3D-0000-4000-8000-00000000A001", kUID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each case overwrites the stored UID, then loads a new account from it.
        platform::registry::WriteValue(platform::registry::HKEY_CURRENT_USER, kKey, "FLQNUIS",
                                       platform::registry::Value::String(c.stored), true);
        TPOP3Account a(kKey);
        if (c.expected) {
            EXPECT_EQ(c.expected, a.GetUID());
        } else {
            EXPECT_TRUE(xqvListener::IsGUIDText(a.GetUID())) << a.GetUID();
            EXPECT_EQ(36u, a.GetUID().size());
            // A replacement must differ from the rejected text, even when that text is empty.
            EXPECT_NE(c.stored, a.GetUID());
        }
    }
}

// Every case puts a value of the wrong registry type under a known name: text where a dword
// belongs, a dword where text belongs, or binary.
TEST_F(AccountModel, ValueOfTheWrongTypeRaisesAndLeavesTheRecordAlone) {
    const char* cases[] = {
        "\"FLQNPPPP\"=\"110\"\n",
        "\"FLQNANS\"=dword:00000001\n",
        "\"FLQNAAB\"=\"yes\"\n",
        "\"FLQNUIS\"=hex:01,02\n",
    };
    for (const char* value : cases) {
        SCOPED_TRACE(value);
        // The leading "[-...]" section deletes the key first, so each case starts clean; the
        // wrong-typed value comes after FullRecord's line of the same name and replaces it.
        Import("[-HKEY_CURRENT_USER" + kKey + "]\n\n" + FullRecord(3950) + value);
        const std::string before = Export(kKey);
        EXPECT_THROW(TPOP3Account a(kKey), platform::registry::ERegistryException);
        // The failed load must not have written anything, including a new UID.
        EXPECT_EQ(before, Export(kKey));
    }
}

// The port is free, so the listener takes it as stored, without a move or a warning.
TEST_F(AccountModel, FilteringStartsAndStopsTheListenerOnce) {
    const int port = testsupport::FreeTcpPort();
    Import(FullRecord(port));
    TPOP3Account a(kKey);
    EXPECT_FALSE(Accepts(port));

    a.SetFiltering(true);
    ASSERT_TRUE(a.HasListener());
    const auto* listener = a.GetListener();
    EXPECT_EQ(port, listener->LocalPort());
    EXPECT_TRUE(a.GetFiltering());
    EXPECT_TRUE(Accepts(port));

    // A second enable keeps the same listener object.
    a.SetFiltering(true);
    EXPECT_EQ(listener, a.GetListener());

    a.SetFiltering(false);
    EXPECT_FALSE(a.HasListener());
    EXPECT_FALSE(a.GetFiltering());
    EXPECT_FALSE(Accepts(port));
    // A second disable does nothing.
    a.SetFiltering(false);
    EXPECT_FALSE(a.HasListener());

    EXPECT_EQ(port, a.LocalPort);
    EXPECT_TRUE(prompt_.shown.empty());
}

// Only SetFiltering starts a listener; the enabled flag is stored state alone.
TEST_F(AccountModel, EnabledAloneDoesNotStartTheListener) {
    Import(kRegKey);
    TPOP3Account a(kKey);
    a.SetEnabled(true);
    EXPECT_TRUE(a.GetEnabled());
    EXPECT_FALSE(a.HasListener());
}

// A common factory signature, so one table can build each account subclass behind a base pointer.
template <class T>
std::unique_ptr<TPOP3Account> Make(const std::string& key) {
    return std::make_unique<T>(key);
}

// For each kind, the stored port is held by another socket, so turning filtering on must pick
// another port in the listener ranges and warn once.
TEST_F(AccountModel, BusyPortMovesEveryKindAndTellsTheUserOnce) {
    struct Kind {
        const char* name;
        std::unique_ptr<TPOP3Account> (*make)(const std::string&);
    } kinds[] = {{"POP3", &Make<TPOP3Account>},
                 {"Eudora", &Make<TEudoraAccount>},
                 {"Microsoft Outlook", &Make<TOutlookAccount>}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // The prompt log is cleared for each kind, so that the single-warning check counts only
        // this kind.
        prompt_.shown.clear();
        const int busy = testsupport::FreeTcpPort();
        PortSquatter squatter(busy);
        ASSERT_TRUE(squatter.ok());
        Import(FullRecord(busy));
        auto a = kind.make(kKey);
        EXPECT_EQ(kind.name, a->GetTypeName());

        a->SetFiltering(true);
        ASSERT_TRUE(a->HasListener());
        const int moved = a->LocalPort;
        EXPECT_NE(busy, moved);
        // The fixture limits the ranges to four ports of the test's own, so the new port is one of
        // them.
        EXPECT_TRUE(InListenerRanges(moved)) << moved;
        EXPECT_EQ(moved, a->GetListener()->LocalPort());
        EXPECT_TRUE(Accepts(moved));

        ASSERT_EQ(1u, prompt_.shown.size());
        EXPECT_EQ(xqvPrompt::TPromptKind::Warning, prompt_.shown[0].kind);
        // The text is compared after PromptTexts removes the line breaks that the wrapping added.
        EXPECT_EQ("POP3 port [" + std::to_string(busy) +
                      "] for account \"Work\" is in use by other application. Quillon changed "
                      "POP3 port for this account to [" +
                      std::to_string(moved) +
                      "]. Please update account settings in your E-mail client software to "
                      "refect this change!",
                  PromptTexts()[0]);
        // Wrapped at 42 columns.
        const std::string& shown = prompt_.shown[0].text;
        size_t start = 0;
        // Walks the CRLF-separated lines: a break at offset 40 gives a 40-character line, and the
        // next line starts at 42.
        for (size_t end; (end = shown.find("\r\n", start)) != std::string::npos; start = end + 2) {
            EXPECT_LE(end - start, 42u) << shown.substr(start, end - start);
        }
        // The text after the last break is checked as well.
        EXPECT_LE(shown.size() - start, 42u);

        // The move reaches the record at the next save.
        a->Save();
        // The moved port is kept in memory first and only reaches the registry at the save.
        EXPECT_EQ(moved, Num(kKey, "FLQNPPPPP"));
        // Filtering is turned off so that the next kind does not find this listener still running.
        a->SetFiltering(false);
    }
}

// A stored port of 0 is not taken as a clash, so a port is assigned without a warning.
TEST_F(AccountModel, PortZeroIsNeverListenedOnAndGetsAPortWithoutAWarning) {
    Import(kRegKey);
    TPOP3Account a(kKey);
    ASSERT_EQ(0, a.LocalPort);
    a.SetFiltering(true);
    EXPECT_TRUE(InListenerRanges(a.LocalPort)) << a.LocalPort;
    EXPECT_EQ(a.LocalPort, a.GetListener()->LocalPort());
    EXPECT_TRUE(prompt_.shown.empty());
}

TEST_F(AccountModel, ProgramsOwnRangesAreWhereFreePortsAreLookedFor) {
    // Restores the default ranges in place of the fixture's four test ports, so that the search
    // uses the program's own kListenerPortRanges.
    xqvAccounts::ListenerEnvironment().PortRanges = xqvAccounts::TListenerEnvironment{}.PortRanges;
    Import(kRegKey);
    TPOP3Account a(kKey);
    a.SetFiltering(true);
    bool inRanges = false;
    for (const auto& r : xqvUtils::kListenerPortRanges) {
        inRanges = inRanges || (a.LocalPort >= r.first && a.LocalPort <= r.last);
    }
    EXPECT_TRUE(inRanges) << a.LocalPort;
}

TEST_F(AccountModel, ListenerThatCannotStartKeepsTheOldPortAndState) {
    // Under the sanitizer build the squeeze cannot be applied, so the test is skipped.
    if (!DescriptorSqueeze::kUsable) GTEST_SKIP() << DescriptorSqueeze::kUnusable;
    const int busy = testsupport::FreeTcpPort();
    PortSquatter squatter(busy);
    ASSERT_TRUE(squatter.ok());
    Import(FullRecord(busy));
    TPOP3Account a(kKey);
    {
        // Enough for the port check, too few for a listener.
        DescriptorSqueeze squeeze(1);
        std::string error;
        try {
            a.SetFiltering(true);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // A free port was found; the listener itself failed.
        EXPECT_NE("", error);
        // Without the port-assignment text, the failure must have come from starting the listener,
        // after a free port had been found.
        EXPECT_EQ(std::string::npos, error.find("Unable to assign a port!")) << error;
    }
    // The failed start leaves the busy port, the filtering state and the prompt log as they were,
    // so a move is only kept once its listener runs.
    EXPECT_EQ(busy, a.LocalPort);
    EXPECT_FALSE(a.HasListener());
    EXPECT_FALSE(a.GetFiltering());
    EXPECT_TRUE(prompt_.shown.empty());
    // And it works once the descriptors are back.
    a.SetFiltering(true);
    EXPECT_TRUE(a.HasListener());
}

// A plug-in kind offers a restart to its mail client on each real change of filtering, but only
// while that client runs and no bulk operation is open.
TEST_F(AccountModel, PluginKindsOfferTheirClientsRestartAfterEachSwitch) {
    struct Kind {
        std::unique_ptr<TPOP3Account> (*make)(const std::string&);
        TClientKind client;
    } kinds[] = {{&Make<TEudoraAccount>, TClientKind::Eudora},
                 {&Make<TOutlookAccount>, TClientKind::Outlook}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind.client));
        Import(FullRecord(testsupport::FreeTcpPort()));
        auto a = kind.make(kKey);

        clients_.offers.clear();
        // Offers are only made to clients that are running.
        clients_.RunAll(true);
        a->SetFiltering(true);
        a->SetFiltering(true);  // no change, no offer
        a->SetFiltering(false);
        a->SetFiltering(false);
        // Four calls but only two changes, so exactly two offers.
        EXPECT_EQ((std::vector<Offer>{{kind.client, true}, {kind.client, true}}), clients_.offers);

        clients_.offers.clear();
        {
            // While a TBulkOperation is open, switching makes no offer, and closing it leaves no
            // prompt flag set.
            xqvOE::TBulkOperation bulk;
            a->SetFiltering(true);
            a->SetFiltering(false);
        }
        EXPECT_EQ(0, xqvOE::GetPromptFlags());
        // With no client running, switching makes no offer.
        clients_.RunAll(false);
        a->SetFiltering(true);
        a->SetFiltering(false);
        EXPECT_TRUE(clients_.offers.empty());
    }
}

TEST_F(AccountModel, ProgressRecordsDriveThePopupAndTheReceivingState) {
    ProgressLog log;
    // Each pop-up the account creates is a recording one that logs into this test's log.
    xqvAccounts::SetProgressFormFactory(
        [&log] { return std::make_unique<RecordingProgressForm>(log); });
    Import(kRegKey);
    TPOP3Account a(kKey);
    auto& sink = *a.WindowHandle();

    // The last two fields are the total and the current count: 2 of 5 opens the pop-up and sets
    // the receiving state.
    sink.ReceiveProgress({7, "Receiving messages...", 5, 2});
    EXPECT_EQ(1, log.created);
    ASSERT_EQ(1u, log.records.size());
    EXPECT_EQ(2, log.records[0].Current);
    EXPECT_TRUE(options_->IsReceiving());

    // A later record updates the same pop-up instead of creating another.
    sink.ReceiveProgress({7, "Receiving messages...", 5, 3});
    EXPECT_EQ(1, log.created);
    EXPECT_EQ(2u, log.records.size());

    // Current reaching the total closes the pop-up and clears the receiving state.
    sink.ReceiveProgress({7, "Receiving messages...", 5, 5});
    EXPECT_EQ(1, log.destroyed);
    EXPECT_EQ(nullptr, a.ProgressForm());
    EXPECT_FALSE(options_->IsReceiving());

    // A total below 1 that is not 0 shows nothing and ends nothing.
    sink.ReceiveProgress({8, "Receiving messages...", -3, 1});
    EXPECT_EQ(2u, log.records.size());
    EXPECT_FALSE(options_->IsReceiving());
    // A total of 0 is a final report.
    sink.ReceiveProgress({8, "Receiving messages...", 4, 1});
    EXPECT_TRUE(options_->IsReceiving());
    sink.ReceiveProgress({8, "Receiving messages...", 0, 0});
    EXPECT_FALSE(options_->IsReceiving());
}

// With no factory set no pop-up appears, but the receiving state still follows current against
// total.
TEST_F(AccountModel, ProgressWithoutAPopupStillDrivesTheReceivingState) {
    Import(kRegKey);
    TPOP3Account a(kKey);
    a.WindowHandle()->ReceiveProgress({9, "Receiving messages...", 2, 1});
    EXPECT_TRUE(options_->IsReceiving());
    a.WindowHandle()->ReceiveProgress({9, "Receiving messages...", 2, 2});
    EXPECT_FALSE(options_->IsReceiving());
}

TEST_F(AccountModel, MailCountsGoToTheCountersAndOtherMessagesAreIgnored) {
    Import(kRegKey);
    TPOP3Account a(kKey);
    // The counters are static, so the test compares against the values read before the message.
    const int64_t ham = xqvOptions::TOptions::GetHamCount();
    const int64_t spam = xqvOptions::TOptions::GetSpamCount();
    // The two parameters of a mail-stats message are added to the ham and spam counters, here 3
    // and 2.
    platform::messages::TMessage stats{platform::messages::WM_MAIL_STATS, 3, 2, 0};
    a.WindowHandle()->ProgramMessage(stats);
    EXPECT_EQ(ham + 3, xqvOptions::TOptions::GetHamCount());
    EXPECT_EQ(spam + 2, xqvOptions::TOptions::GetSpamCount());
    // A message of another kind leaves the counters alone.
    platform::messages::TMessage dnsbl{platform::messages::WM_DNSBL_RESULT, 1, 0, 0};
    a.WindowHandle()->ProgramMessage(dnsbl);
    EXPECT_EQ(ham + 3, xqvOptions::TOptions::GetHamCount());
}

TEST_F(AccountModel, MessagesForAFreedAccountAreDropped) {
    Import(kRegKey);
    auto a = std::make_unique<TPOP3Account>(kKey);
    // The sink can outlive its account while a session still holds it.
    std::shared_ptr<xqvListener::INotifyWindow> held = a->WindowHandle();
    std::weak_ptr<xqvListener::INotifyWindow> weak = a->WindowHandle();
    a.reset();
    const int64_t ham = xqvOptions::TOptions::GetHamCount();
    platform::messages::TMessage stats{platform::messages::WM_MAIL_STATS, 1, 0, 0};
    // Once the account is gone, both kinds of message have no effect.
    held->ProgramMessage(stats);
    held->ReceiveProgress({3, "Receiving messages...", 2, 1});
    EXPECT_EQ(ham, xqvOptions::TOptions::GetHamCount());
    EXPECT_FALSE(options_->IsReceiving());
    held.reset();
    // Nothing but the held pointer kept the sink alive.
    EXPECT_TRUE(weak.expired());
}

// Destroying an account saves it; when that save fails, the destructor shows an Error prompt
// naming the account and does not throw.
TEST_F(AccountModel, FreeingSavesAndReportsASaveThatFails) {
    Import(FullRecord(testsupport::FreeTcpPort()));
    {
        // Changes are never saved explicitly here; the end of the block saves them.
        TPOP3Account a(kKey);
        a.SetName("Home");
        a.SetPOP3Port(110);
    }
    EXPECT_EQ("Home", Str(kKey, "FLQNANS"));
    EXPECT_EQ(110, Num(kKey, "FLQNPPPP"));

    auto a = std::make_unique<TPOP3Account>(kKey);
    a->SetName("Office");
    // A running listener at destruction must not stop the final save or the prompt.
    a->SetFiltering(true);
    {
        // Writes of the name value are refused, so every save of this account fails.
        RefusedWrite refused("FLQNANS");
        EXPECT_THROW(a->Save(), platform::registry::ERegistryException);
        EXPECT_NO_THROW(a.reset());
    }
    ASSERT_EQ(1u, prompt_.shown.size());
    EXPECT_EQ(xqvPrompt::TPromptKind::Error, prompt_.shown[0].kind);
    // The prompt names the account by its unsaved name.
    EXPECT_NE(std::string::npos, prompt_.shown[0].text.find("\"Office\"")) << prompt_.shown[0].text;
    // The whole record stayed as it was: one transaction.
    EXPECT_EQ("Home", Str(kKey, "FLQNANS"));
}

}  // namespace

namespace {

// Any 127.x.x.x address, localhost in any case, and ::1 with or without brackets count as
// loopback; a host name starting with 127, an address ending in 127, and empty text do not.
TEST(LoopbackHost, KnowsTheUsualSpellings) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {{"127.0.0.1", true},
                 {"127.1.2.3", true},
                 {"LOCALHOST", true},
                 {"::1", true},
                 {"[::1]", true},
                 {"pop.example.org", false},
                 {"127.example.org", false},
                 {"10.0.0.127", false},
                 {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.loopback, xqvAccounts::IsLoopbackHost(c.host)) << c.host;
    }
}

}  // namespace
