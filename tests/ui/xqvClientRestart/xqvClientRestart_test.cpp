// The mail-client restart dialog with a stand-in client on a private session
// bus: a running client is closed and started again from its registered
// path, Outlook is asked again until it goes, a client that never closes is
// left running with a message, and nothing is offered when none runs.
#include "ui/xqvClientRestart/xqvClientRestart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <sstream>

#include "core/xqvPrompt/Prompt.h"
#include "platform/bus/WindowBus.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"
#include "support/DBusDaemon.h"
#include "support/Processes.h"
#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvClientRestart {
namespace {

using namespace std::chrono_literals;
namespace reg = platform::registry;

class RecordingPrompt : public xqvPrompt::IPrompt {
  public:
    // Keeps each message text and answers every box with OK, whatever its buttons.
    xqvPrompt::TPromptResult MessageBox(const std::string&, const std::string& text,
                                        xqvPrompt::TPromptKind,
                                        xqvPrompt::TPromptButtons) override {
        shown.push_back(text);
        return xqvPrompt::TPromptResult::OK;
    }
    std::vector<std::string> shown;
};

// The pids that recorded the event in the stand-in's record file.
std::vector<pid_t> Recorded(const std::string& file, const std::string& event) {
    std::vector<pid_t> pids;
    std::istringstream in(testsupport::ReadFile(file));
    std::string what;
    pid_t pid = 0;
    while (in >> what >> pid)
        if (what == event) pids.push_back(pid);
    return pids;
}

// Short timings so the tests poll, repeat close requests and give up quickly; GiveUp still leaves
// 20 s for slow machines.
const TRestartTimings kFast{.Poll = 20ms, .QuitRepeat = 150ms, .Call = 2000ms, .GiveUp = 20000ms};

class ClientRestartTest : public uitest::TUsesApp, public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    // The bus is built from env.Root(), so it relies on env being declared above it.
    testsupport::DBusDaemon bus{env.Root()};
    RecordingPrompt prompt;
    std::vector<pid_t> started;
    std::string record = env.Path("client.record");

    void SetUp() override {
        // Without a running private bus, nothing in these tests can reach the client.
        ASSERT_TRUE(bus.Running()) << bus.Error();
        xqvPrompt::SetPrompt(&prompt);
        // ProgramEnding is shared state that the cases change, so every test starts with it off.
        xqvMainForm::ProgramEnding = false;
        // The Program Files folder that a registered %ProgramFiles% path is completed with.
        reg::WriteValue(reg::HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                        "ProgramFilesDir", reg::Value::String(env.Path("Program Files")), true);
    }
    void TearDown() override {
        xqvMainForm::ProgramEnding = false;
        xqvPrompt::SetPrompt(nullptr);
        // The stand-ins this test started, and those the dialog started again.
        for (pid_t pid : Recorded(record, "start"))
            if (!testsupport::ProcessEnded(pid)) kill(pid, SIGTERM);
        // Then ends the processes this test started directly.
        for (pid_t pid : started) testsupport::EndStarted(pid);
    }

    // The client's window class is always passed. An automation object and its close method are
    // added only for kinds that have a ProgID.
    static std::vector<std::string> StandinArgs(TClientKind kind) {
        const TClientInfo& info = ClientInfo(kind);
        std::vector<std::string> args = {"--class", info.WindowClass};
        if (info.ProgID)
            args.insert(args.end(), {"--object", info.ProgID, "--method", info.CloseMethod});
        return args;
    }

    // Starts the stand-in and waits until its window is there.
    pid_t StartClient(std::vector<std::string> args) {
        // The program path goes first and the shared record file last, so every start, close
        // request and close is logged to one file.
        args.insert(args.begin(), MAIL_CLIENT_STANDIN);
        args.insert(args.end(), {"--record", record});
        std::string error;
        const pid_t pid = testsupport::StartBackground(args, {}, &error);
        EXPECT_GT(pid, 0) << error;
        if (pid > 0) started.push_back(pid);
        // Waits until a start is recorded so that the window is on the bus before the test asks
        // about it. Callers clear the record file first, so "at least one" means this start.
        EXPECT_TRUE(
            uitest::ProcessEventsUntil([&] { return Recorded(record, "start").size() >= 1; }));
        return pid;
    }

    // A program file at path that starts the stand-in for the kind, as the
    // kind's registered program.
    void RegisterProgram(TClientKind kind, const std::string& path, const std::string& value) {
        // A shell script that execs the client program with the kind's arguments. The registered
        // program therefore records to the same file.
        std::string script = "#!/bin/sh\nexec '" + std::string(MAIL_CLIENT_STANDIN) + "'";
        for (const std::string& a : StandinArgs(kind)) script += " '" + a + "'";
        script += " --record '" + record + "'\n";
        testsupport::WriteFile(path, script);
        // The script must be executable for the dialog to start it again.
        chmod(path.c_str(), 0700);
        // The registered value can differ from the file's path, as when it is written behind
        // %ProgramFiles%.
        reg::WriteValue(reg::HKEY_LOCAL_MACHINE, ClientInfo(kind).AppPathsKey, "",
                        reg::Value::String(value), true);
    }

    // Runs the offer, pressing OK once the dialog is up; the notice shown before OK.
    std::string AskAndConfirm(TClientKind kind, bool restart, TRestartTimings timings = kFast) {
        std::string notice;
        // A zero-delay timer fires once the dialog's modal loop runs. It reads the notice, presses
        // the OK button, and expects that button to be disabled right after.
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TClientRestartForm*>(QApplication::activeModalWidget());
            // With no modal dialog up, nothing is pressed and the notice stays empty.
            if (!form) return;
            notice = form->lblInfo->text().toStdString();
            form->dxButton2->click();
            EXPECT_FALSE(form->dxButton2->isEnabled());
        });
        TMailClients clients(true, timings);
        clients.AskClientRestart(kind, restart);
        return notice;
    }
};

struct RestartCase {
    TClientKind Kind;
    bool Restart;
    bool ProgramEnding;
    bool StartedAgain;
};

TEST_F(ClientRestartTest, ARunningClientIsClosedAndStartedAgainWhenAsked) {
    // The last two cases expect no second start: one because no restart was asked for, the other
    // because the program is ending.
    const RestartCase cases[] = {
        {TClientKind::Eudora, true, false, true},
        {TClientKind::Outlook, true, false, true},
        {TClientKind::OutlookExpress, true, false, true},
        {TClientKind::Eudora, false, false, false},
        {TClientKind::OutlookExpress, true, true, false},
    };
    for (const RestartCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.Kind) << " restart "
                                        << c.Restart << " ending " << c.ProgramEnding);
        // Each case starts from an empty record file so that counts and pids belong to that case
        // alone.
        std::remove(record.c_str());
        if (c.Kind == TClientKind::OutlookExpress) {
            // Registered as Windows does, behind an environment name.
            RegisterProgram(c.Kind, env.Path("Program Files") + "/Outlook Express/msimn.sh",
                            "%ProgramFiles%/Outlook Express/msimn.sh");
        } else {
            RegisterProgram(c.Kind, env.Path("client.sh"), env.Path("client.sh"));
        }
        xqvMainForm::ProgramEnding = c.ProgramEnding;
        const pid_t first = StartClient(StandinArgs(c.Kind));
        EXPECT_TRUE(IsClientRunning(c.Kind));

        const std::string notice = AskAndConfirm(c.Kind, c.Restart);
        std::string unwrapped = notice;
        // The notice is shown wrapped. With its line breaks removed it must equal the kind's
        // Notice, and each shown line is at most 45 characters.
        for (size_t p; (p = unwrapped.find('\n')) != std::string::npos;) unwrapped.erase(p, 1);
        EXPECT_EQ(unwrapped, ClientInfo(c.Kind).Notice);
        std::istringstream lines(notice);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 45u) << line;

        EXPECT_TRUE(testsupport::WaitProcessEnded(first, 10s));
        // Only the first client recorded a close, so the dialog closed exactly the client it found
        // running.
        EXPECT_EQ(Recorded(record, "closed"), std::vector<pid_t>{first});
        if (c.StartedAgain) {
            // The second start comes from the registered program under a new pid, and its window
            // must appear before it is stopped.
            ASSERT_TRUE(
                uitest::ProcessEventsUntil([&] { return Recorded(record, "start").size() == 2; }));
            const pid_t again = Recorded(record, "start")[1];
            EXPECT_NE(again, first);
            EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return IsClientRunning(c.Kind); }));
            // The restarted client is stopped so the next case begins with no client running.
            kill(again, SIGTERM);
            EXPECT_TRUE(testsupport::WaitProcessEnded(again, 10s));
        } else {
            // Waits out a short interval before checking that no second start appeared.
            uitest::ProcessEventsUntil([] { return false; }, 300);
            EXPECT_EQ(Recorded(record, "start").size(), 1u);
        }
        EXPECT_TRUE(prompt.shown.empty());
        xqvMainForm::ProgramEnding = false;
    }
}

TEST_F(ClientRestartTest, OutlookIsAskedAgainUntilItCloses) {
    RegisterProgram(TClientKind::Outlook, env.Path("client.sh"), env.Path("client.sh"));
    std::vector<std::string> args = StandinArgs(TClientKind::Outlook);
    // The first three close requests are refused; the fourth closes the client.
    args.insert(args.end(), {"--refuse", "3"});
    const pid_t outlook = StartClient(args);
    AskAndConfirm(TClientKind::Outlook, false);
    EXPECT_TRUE(testsupport::WaitProcessEnded(outlook, 10s));
    // Four requests show that the dialog kept asking until the client went; with restart off it
    // was not started again.
    EXPECT_EQ(Recorded(record, "close-request").size(), 4u);
    EXPECT_EQ(Recorded(record, "start").size(), 1u);
}

TEST_F(ClientRestartTest, AClientThatNeverClosesIsLeftRunningAndTheUserTold) {
    RegisterProgram(TClientKind::OutlookExpress, env.Path("client.sh"), env.Path("client.sh"));
    std::vector<std::string> args = StandinArgs(TClientKind::OutlookExpress);
    args.push_back("--stubborn");
    const pid_t oe = StartClient(args);
    TRestartTimings timings = kFast;
    // A client that never closes makes the dialog give up after 600 ms instead of 20 s.
    timings.GiveUp = 600ms;
    TClientRestartForm* seen = nullptr;
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<TClientRestartForm*>(QApplication::activeModalWidget());
        if (seen) seen->dxButton2->click();
    });
    // The form is used directly here so that the test can check its TimedOut state and visibility
    // afterwards.
    TClientRestartForm form(nullptr, timings);
    form.AskClientRestart(TClientKind::OutlookExpress, true);
    EXPECT_EQ(seen, &form);
    EXPECT_TRUE(form.TimedOut());
    EXPECT_FALSE(form.isVisible());
    // Exactly one message, the kind's "not closed" text, is shown when the dialog gives up.
    EXPECT_EQ(prompt.shown, std::vector<std::string>{NotClosedText(TClientKind::OutlookExpress)});
    EXPECT_FALSE(testsupport::ProcessEnded(oe));
    // At least two requests show that the request was repeated before giving up.
    EXPECT_GE(Recorded(record, "close-request").size(), 2u);
    EXPECT_EQ(Recorded(record, "start").size(), 1u);
}

TEST_F(ClientRestartTest, WithoutItsAutomationObjectTheClientIsLeftAlone) {
    // Eudora's window, but no object to ask: the dialog closes at once after OK.
    RegisterProgram(TClientKind::Eudora, env.Path("client.sh"), env.Path("client.sh"));
    // Only Eudora's window is started, without the automation object, so no close request can be
    // delivered.
    const pid_t eudora = StartClient({"--class", ClientInfo(TClientKind::Eudora).WindowClass});
    AskAndConfirm(TClientKind::Eudora, true);
    uitest::ProcessEventsUntil([] { return false; }, 300);
    EXPECT_FALSE(testsupport::ProcessEnded(eudora));
    EXPECT_TRUE(Recorded(record, "close-request").empty());
    EXPECT_EQ(Recorded(record, "start").size(), 1u);
}

TEST_F(ClientRestartTest, NoneRunningOffersNothing) {
    TMailClients clients(true, kFast);
    // The xqvOE entry points below reach this TMailClients object through the global set here,
    // which is cleared again after use.
    xqvOE::SetMailClients(&clients);
    bool dialogShown = false;
    // A dialog would wait for OK; this closes one if it came and says so.
    QTimer guard;
    // Checked every 50 ms: a restart dialog that opened is rejected so the test cannot hang, and
    // the opening is noted.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* form = qobject_cast<TClientRestartForm*>(QApplication::activeModalWidget())) {
            dialogShown = true;
            form->reject();
        }
    });
    guard.start(50);
    for (TClientKind kind :
         {TClientKind::Eudora, TClientKind::Outlook, TClientKind::OutlookExpress})
        EXPECT_FALSE(clients.IsClientRunning(kind));
    xqvOE::AskEudoraRestart(true);
    xqvOE::AskOutlookRestart(true);
    xqvOE::AskOutlookExpressRestart();
    uitest::ProcessEventsUntil([] { return false; }, 200);
    xqvOE::SetMailClients(nullptr);
    EXPECT_FALSE(dialogShown);
}

// Without a display the offer is a line of the program log, which a quillon
// without a terminal keeps in the journal.
TEST_F(ClientRestartTest, WithoutADisplayTheOfferGoesToTheProgramLog) {
    // Collects program log lines in place of dialogs.
    std::vector<platform::log::TLogLine> told;
    platform::log::SetLogSink([&](const platform::log::TLogLine& line) { told.push_back(line); });
    // False turns dialogs off, so each offer becomes exactly one log line carrying the kind's
    // Notice text.
    TMailClients clients(false, kFast);
    for (TClientKind kind :
         {TClientKind::Eudora, TClientKind::Outlook, TClientKind::OutlookExpress}) {
        told.clear();
        clients.AskClientRestart(kind, true);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].Unit, "xqvClientRestart");
        EXPECT_EQ(told[0].What, ClientInfo(kind).Notice);
    }
    platform::log::SetLogSink({});
    // No modal dialog was left open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(OutlookExpressPath, TheRegisteredPathIsCompleted) {
    testsupport::TestEnv env;
    testsupport::WriteFile(env.Path("present/msimn.exe"), "");
    struct Case {
        std::string Registered, Expected;
    } cases[] = {
        {"%ProgramFiles%\\Outlook Express\\msimn.exe", "C:\\Programs\\Outlook Express\\msimn.exe"},
        {"%A%%B%/x", "C:\\Programs/x"},
        {env.Path("present/msimn.exe"), env.Path("present/msimn.exe")},
        {"%ProgramFiles%" + env.Path("present/msimn.exe"), env.Path("present/msimn.exe")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompleteOutlookExpressPath(c.Registered, "C:\\Programs"), c.Expected)
            << c.Registered;
}

}  // namespace
}  // namespace xqvClientRestart
