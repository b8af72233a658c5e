// The add-in's work while Outlook runs, with no quillon to be found: the
// replacement messages moved out of the Inbox on Startup and NewMail, the
// version classes that do and do not move them, Outlook's errors, and an
// unreachable quillon that leaves every account untouched.
#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "plugins/outlook/quillplgn/support/AddinHost.h"
#include "plugins/outlook/quillplgn/support/OutlookAccounts.h"
#include "shared/oqvOutlookAccount/oqvOutlookAccount.h"
#include "support/DBusDaemon.h"

namespace {

using namespace addinhost;
using testsupport::FakeItem;

const std::string kReplacement = "This is a Spam replacement message";
const std::string kMissing = "Unable to find the program! Please reinstall Quillon.";

class AddinEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.Running()) << bus.Error();
        ASSERT_TRUE(session.Created());
    }

    // Connects; quillon cannot be found, which is said once.
    void Connect() {
        testing::internal::CaptureStderr();
        ASSERT_EQ(S_OK, session.Connect());
        ASSERT_EQ(std::vector<std::string>{kMissing},
                  Messages(testing::internal::GetCapturedStderr()));
    }
    // Raises an event and gives the messages the add-in said meanwhile.
    template <class F>
    std::vector<std::string> During(F event) {
        testing::internal::CaptureStderr();
        event();
        return Messages(testing::internal::GetCapturedStderr());
    }

    testsupport::TestEnv env;
    testsupport::DBusDaemon bus{env.Root()};  // no quillon on it, none to start
    testsupport::FakeOutlook outlook;
    OutlookSession session{outlook};
};

TEST_F(AddinEvents, StartupAndNewMailMoveEveryReplacementMarkedRead) {
    auto& inbox = outlook.Inbox();
    inbox.AddMail("Hello");
    for (int i = 0; i < 3; ++i) inbox.AddMail(kReplacement);
    inbox.AddMail("Re: " + kReplacement);
    inbox.AddOther(kReplacement);  // a report, no mail item
    Connect();

    EXPECT_TRUE(During([&] { outlook.FireStartup(); }).empty());
    EXPECT_EQ((std::vector<std::string>{"Hello", "Re: " + kReplacement, kReplacement}),
              inbox.Subjects());
    EXPECT_EQ(FakeItem::Kind::Other, inbox.Items().back()->ItemKind());
    EXPECT_TRUE(inbox.Items().front()->GetUnRead());
    ASSERT_EQ(3u, outlook.DeletedItems().Items().size());
    for (const auto& item : outlook.DeletedItems().Items()) {
        EXPECT_EQ(kReplacement, item->GetSubject());
        EXPECT_FALSE(item->GetUnRead());
    }

    inbox.AddMail(kReplacement);
    inbox.AddMail("News");
    inbox.AddMail(kReplacement);
    EXPECT_TRUE(During([&] { outlook.FireNewMail(); }).empty());
    EXPECT_EQ((std::vector<std::string>{"Hello", "Re: " + kReplacement, kReplacement, "News"}),
              inbox.Subjects());
    EXPECT_EQ(5u, outlook.DeletedItems().Items().size());

    // Disconnected, the add-in hears no more events and holds nothing of Outlook.
    session.Close();
    EXPECT_EQ(0, outlook.ListenerCount());
    EXPECT_EQ(0, session.Application().ForeignReferences());
}

TEST_F(AddinEvents, OnlyKnownOutlookVersionsMoveReplacements) {
    struct Case {
        const char* version;
        bool moves;
    } cases[] = {{"11.0.8169", true},  {"10.0.6626", true},
                 {"9.0.0.8954", true}, {"8.0", true},  // keeps the class it starts with
                 {"12.0.4518", false}, {"6.0", false}};
    for (const auto& c : cases) {
        testsupport::FakeOutlook other(c.version);
        other.Inbox().AddMail(kReplacement);
        OutlookSession s(other);
        testing::internal::CaptureStderr();
        ASSERT_EQ(S_OK, s.Connect());
        testing::internal::GetCapturedStderr();
        other.FireNewMail();
        EXPECT_EQ(c.moves ? 0u : 1u, other.Inbox().Items().size()) << c.version;
        s.Close();
    }
}

TEST_F(AddinEvents, OutlookErrorsAreShownAndEndTheMove) {
    auto& inbox = outlook.Inbox();
    for (int i = 0; i < 3; ++i) inbox.AddMail(kReplacement);
    Connect();

    outlook.Failing = {"Find"};
    EXPECT_EQ(std::vector<std::string>{"Find failed in Outlook"},
              During([&] { outlook.FireNewMail(); }));
    EXPECT_EQ(3u, inbox.Items().size());

    // A failing FindNext ends the loop quietly after the first.
    outlook.Failing = {"FindNext"};
    EXPECT_TRUE(During([&] { outlook.FireNewMail(); }).empty());
    EXPECT_EQ(2u, inbox.Items().size());

    outlook.Failing = {"Move"};
    EXPECT_EQ(std::vector<std::string>{"Move failed in Outlook"},
              During([&] { outlook.FireStartup(); }));
    EXPECT_EQ(2u, inbox.Items().size());

    outlook.Failing = {"GetDefaultFolder"};
    EXPECT_EQ(std::vector<std::string>{"GetDefaultFolder failed in Outlook"},
              During([&] { outlook.FireStartup(); }));

    outlook.Failing.clear();
    EXPECT_TRUE(During([&] { outlook.FireNewMail(); }).empty());
    EXPECT_TRUE(inbox.Items().empty());
}

TEST_F(AddinEvents, UnreachableQuillonLeavesEveryAccountUntouched) {
    using namespace oqvOutlookAccount;
    ImportAccounts(env,
                   {{kProfileAccountsKey, "00000001", "Work", "pop.example.org", 110},
                    {kAccountManagerAccountsKey, "00000001", "Home", "mail.example.org", 995}},
                   vcOutlook2003);
    const std::string before = OutlookKeys();
    Connect();
    EXPECT_EQ(before, OutlookKeys());
    EXPECT_FALSE(platform::registry::KeyExists(platform::registry::HKEY_CURRENT_USER,
                                               std::string(kProductKey) + "\\Software"));
    testing::internal::CaptureStderr();
    session.Close();
    EXPECT_TRUE(Messages(testing::internal::GetCapturedStderr()).empty());
    EXPECT_EQ(before, OutlookKeys());
}

TEST_F(AddinEvents, AConnectionWithoutOutlookFails) {
    IDTExtensibility2* addin = session.Addin();
    EXPECT_EQ(E_POINTER,
              addin->lpVtbl->OnConnection(addin, nullptr, ext_cm_Startup, nullptr, nullptr));
    outlook.Failing = {"GetVersion"};
    EXPECT_TRUE(FAILED(session.Connect()));
    EXPECT_EQ(0, session.Application().ForeignReferences());
    EXPECT_EQ(0, outlook.ListenerCount());
}

}  // namespace
