// The automation server as the main window holds it: the E-mail Accounts page
// shown for a plug-in, calls that wait for a busy page or a modal dialog, and
// the real program started by the session bus for a call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QDialog>
#include <QTimer>
#include <filesystem>
#include <future>
#include <sstream>

#include "core/Quillon/Quillon.h"
#include "platform/bus/BusService.h"
#include "platform/bus/ServiceFile.h"
#include "platform/bus/WindowBus.h"
#include "platform/registry/Registry.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "support/DBusDaemon.h"
#include "support/Dovecot.h"
#include "support/Processes.h"
#include "support/TestEnv.h"
#include "ui/QtAdapter/QtDispatcher.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvMainForm {
namespace {

using namespace Quillon_TLB;
using namespace std::chrono_literals;

// The staged program binary; the activation test asserts it exists before relying on it.
const std::string kProgram = std::string(QUILLON_BINARY_DIR) + "/stage/quillon";

// Carries a ShowAccounts result back from the worker thread.
struct TShown {
    bool ok = false;
    int32_t window = 0;
    std::string error;
};

// std::launch::async runs the proxy call on its own thread. The test's thread stays free to pump
// Qt events, and the call needs that: it is not answered until the window processes events.
std::future<TShown> ShowAccountsLater() {
    return std::async(std::launch::async, [] {
        TShown s;
        s.ok = TFLQuillonProxy().ShowAccounts(s.window, &s.error);
        return s;
    });
}

// A zero timeout polls without blocking the event pumping.
template <class T>
bool Ready(std::future<T>& f) {
    return f.wait_for(0ms) == std::future_status::ready;
}

// A page that records the message ids delivered to it through ProgramMessage.
struct AccountsPage : QWidget, xqvOptions::IProgramMessageReceiver {
    explicit AccountsPage(QWidget* owner) : QWidget(owner) {}
    void ProgramMessage(platform::messages::TMessage& m) override { received.push_back(m.Msg); }
    std::vector<uint32_t> received;
};

class AutomationWindowTest : public uitest::TUsesApp, public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    // Declared after env because the bus daemon is rooted at env.Root().
    testsupport::DBusDaemon bus{env.Root()};
    QtAdapter::TQtDispatcher dispatcher;
    std::unique_ptr<TFarlakeQuillonMainForm> form;

    void SetUp() override {
        ASSERT_TRUE(bus.Running()) << bus.Error();
        // ProgramEnding is process-wide, so it is reset before each new form.
        ProgramEnding = false;
        form =
            std::make_unique<TFarlakeQuillonMainForm>(TMainFormSettings{.Dispatcher = &dispatcher});
        // The form is usable over the bus only once IsQuillonRunning turns true, which needs the
        // event loop to run.
        ASSERT_TRUE(uitest::ProcessEventsUntil(IsQuillonRunning));
    }
    void TearDown() override {
        form.reset();
        // Clears the Accounts page factory so that no later test finds a page which points at this
        // test's types.
        RegisterPage(TPage::Accounts, {});
    }
};

TEST_F(AutomationWindowTest, ShowAccountsBringsTheWindowUpAndTheLaterPageAnswers) {
    form->show();
    // The window starts minimised, so the call has something to bring back up.
    form->MinimiseToTray();
    const QWidget* before = form->CurrentPage();
    auto shown = ShowAccountsLater();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return Ready(shown); }, 20000));
    TShown s = shown.get();
    ASSERT_TRUE(s.ok) << s.error;
    // The answered window id is the form's own winId.
    EXPECT_EQ(s.window, static_cast<int32_t>(form->winId()));
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
    // No accounts page exists yet: the page shown stays.
    EXPECT_EQ(form->CurrentPage(), before);

    // Once the page exists the same call opens it, and the reload reaches it.
    RegisterPage(TPage::Accounts,
                 [](TFarlakeQuillonMainForm& owner) { return new AccountsPage(&owner); });
    // With a factory registered, the same call now switches to an AccountsPage.
    auto again = ShowAccountsLater();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return Ready(again); }, 20000));
    EXPECT_TRUE(again.get().ok);
    auto* page = dynamic_cast<AccountsPage*>(form->CurrentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(form->ShownPage(), TPage::Accounts);
    // RefillAccountsPage delivers exactly one WM_RELOAD_ACCOUNTS to the shown page.
    form->RefillAccountsPage();
    EXPECT_EQ(page->received, std::vector<uint32_t>{platform::messages::WM_RELOAD_ACCOUNTS});
}

TEST_F(AutomationWindowTest, CallsWaitForABusyPageAndForAModalDialog) {
    // A page in a batch.
    form->EnableNavigation(false);
    auto duringBatch = ShowAccountsLater();
    // A predicate that is never true just pumps events for the full 300 ms.
    uitest::ProcessEventsUntil([] { return false; }, 300);
    EXPECT_FALSE(Ready(duringBatch));
    form->EnableNavigation(true);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return Ready(duringBatch); }, 20000));
    EXPECT_TRUE(duringBatch.get().ok);

    // A modal dialog, whose own loop runs queued work.
    QDialog dialog(form.get());
    std::future<TShown> duringDialog;
    bool waitedInDialog = false;
    // singleShot(0) fires inside dialog.exec()'s own loop. The call is started and waited on
    // there, then reject() ends exec.
    QTimer::singleShot(0, &dialog, [&] {
        duringDialog = ShowAccountsLater();
        uitest::ProcessEventsUntil([] { return false; }, 300);
        waitedInDialog = !Ready(duringDialog);
        dialog.reject();
    });
    dialog.exec();
    // The call was still pending while the modal loop ran, and it is answered only after the
    // dialog closes.
    EXPECT_TRUE(waitedInDialog);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return Ready(duringDialog); }, 20000));
    EXPECT_TRUE(duringDialog.get().ok);
}

// Takes port, user and password as arguments, and prints the greeting, the login reply and the
// message count for the checks that follow.
constexpr const char* kPoplibScript = R"(import poplib, sys
c = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=30)
print('welcome=' + c.getwelcome().decode())
c.user(sys.argv[2])
print('pass=' + c.pass_(sys.argv[3]).decode())
print('stat=%d' % c.stat()[0])
c.quit()
)";

// End to end: /regserver writes a bus service file, a bus daemon reads the session services
// folder, and the first call starts the program by activation.
TEST(Activation, ACallStartsQuillonWhichAnswersUntilUnregistered) {
    ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << ": build the quillon target";
    testsupport::TestEnv env;
    env.Set("QT_QPA_PLATFORM", "offscreen");
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n\"FLQNDSO\"=dword:00000001\n");
    testsupport::Dovecot dovecot(env.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    dovecot.AddMessage("From: a@example.org\r\nSubject: Hello\r\n\r\nHi.\r\n");

    ASSERT_EQ(testsupport::RunProgram({kProgram, "/regserver"}), 0);
    const std::string file = platform::bus::ServiceFilePath(kBusName);
    ASSERT_TRUE(std::filesystem::exists(file));
    testsupport::DBusDaemon bus(env.Root(), platform::bus::SessionServicesFolder());
    ASSERT_TRUE(bus.Running()) << bus.Error();
    // Nothing runs yet, so the GetAccountSettings below is what starts the program.
    EXPECT_FALSE(IsQuillonRunning());

    TAccountSettings work;
    work.Name = "Work";
    work.Email = "alice@example.org";
    work.POP3Server = "127.0.0.1";
    work.POP3Port = dovecot.Port();
    work.AccountType = atEudora;
    TAccountSettings first = work;
    std::string error;
    ASSERT_TRUE(TFLQuillonProxy().GetAccountSettings(first, &error)) << error;
    // Stopper kills the activated process at scope exit if it is still alive, so a failed
    // assertion never leaves it running.
    const pid_t quillon = testsupport::BusNameOwnerPid(kBusName);
    ASSERT_GT(quillon, 0);
    struct Stopper {
        pid_t pid;
        ~Stopper() {
            if (!testsupport::ProcessEnded(pid)) kill(pid, SIGKILL);
        }
    } stopper{quillon};
    // The first query creates the account record: IsNew is yes.
    EXPECT_EQ(first.IsNew, btYes);
    EXPECT_EQ(first.ProtectionEnabled, btYes);
    EXPECT_EQ(first.POP3Server_Mod, "127.0.0.1");

    TAccountSettings second = work;
    // Querying the same account again finds the record, with the same redirected server and port.
    ASSERT_TRUE(TFLQuillonProxy().GetAccountSettings(second, &error)) << error;
    EXPECT_EQ(second.IsNew, btNo);
    EXPECT_EQ(second.POP3Server_Mod, first.POP3Server_Mod);
    EXPECT_EQ(second.POP3Port_Mod, first.POP3Port_Mod);
    auto records = platform::registry::SubKeyNames(platform::registry::HKEY_CURRENT_USER,
                                                   "\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA");
    // SubKeyNames is empty on failure; exactly one subkey shows that the second query added no
    // record.
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(records->size(), 1u);

    // The mail client, pointed where quillon said, reaches the real server.
    const std::string script = env.Path("pop.py"), out = env.Path("pop.out");
    // The POP3 client connects to POP3Port_Mod, the port the program answered, not to the server's
    // own port; stat=1 matches the single added message.
    testsupport::WriteFile(script, kPoplibScript);
    EXPECT_EQ(
        testsupport::RunProgram({"/usr/bin/python3", script, std::to_string(second.POP3Port_Mod),
                                 dovecot.User(), dovecot.Password()},
                                out),
        0)
        << testsupport::ReadFile(out);
    std::string transcript = testsupport::ReadFile(out);
    EXPECT_NE(transcript.find("welcome=+OK Dovecot"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("pass=+OK"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("stat=1"), std::string::npos) << transcript;

    int32_t window = 0;
    EXPECT_TRUE(TFLQuillonProxy().ShowAccounts(window, &error)) << error;

    // The end of the session takes quillon down; unregistered, no call starts it again.
    EXPECT_EQ(platform::bus::SendWindowMessage(Quillon::kMainFormClass,
                                               platform::bus::WM_QUERYENDSESSION, 0, 0, 30s),
              std::optional<int32_t>(1));
    // Answering 1 to the end-of-session query makes the program exit.
    EXPECT_TRUE(testsupport::WaitProcessEnded(quillon));
    // Unregistering removes the service file, so the 10 s call below fails, as nothing can start
    // the program.
    ASSERT_EQ(testsupport::RunProgram({kProgram, "/unregserver"}), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    TAccountSettings refused = work;
    EXPECT_FALSE(TFLQuillonProxy(10s).GetAccountSettings(refused, &error));
    EXPECT_FALSE(IsQuillonRunning());
}

}  // namespace
}  // namespace xqvMainForm
