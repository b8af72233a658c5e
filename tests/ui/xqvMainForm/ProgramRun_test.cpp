// The program's start-up, loop and stop as quillon runs them (the Qt host and
// the core's main routine), in this process so that its windows can be seen,
// with a real session through an account's listener to a real server.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <atomic>
#include <thread>

#include "core/Quillon/Quillon.h"
#include "core/xqvOE/xqvOE.h"
#include "core/xqvOptions/xqvOptions.h"
#include "support/DBusDaemon.h"
#include "support/Dovecot.h"
#include "support/TestEnv.h"
#include "ui/QtAdapter/QtProgramHost.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvMainForm/support/QuillonProcess.h"
#include "ui/xqvMainForm/xqvMainForm.h"
#include "ui/xqvProgressForm/xqvProgressForm.h"

namespace xqvMainForm {
namespace {

using namespace std::chrono_literals;
using quillontest::TPop3Client;

// Calls a function for each event of one kind that reaches a matching object.
class EventWatch : public QObject {
  public:
    // Installs itself as a filter on the whole application, so every event of every object passes
    // through eventFilter while the watch lives; qApp must already exist.
    EventWatch(QEvent::Type type, std::function<void(QObject*)> seen)
        : type_(type), seen_(std::move(seen)) {
        qApp->installEventFilter(this);
    }
    // Removing the filter here keeps the application from calling a destroyed watch once the
    // test's scope ends.
    ~EventWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == type_) seen_(watched);
        // Returning false lets each event go on to its target: the watch only looks, it never
        // consumes.
        return false;
    }

  private:
    QEvent::Type type_;
    std::function<void(QObject*)> seen_;
};

// Each test gets its own bus and Dovecot server, and one account whose server is Dovecot's port
// and whose local listener is localPort.
class ProgramRunTest : public uitest::TUsesApp, public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    testsupport::DBusDaemon bus{env.Root()};
    testsupport::Dovecot dovecot{env.Root()};
    int localPort = testsupport::FreeTcpPort();
    Quillon::TStartupSettings settings;

    void SetUp() override {
        ASSERT_TRUE(bus.Running()) << bus.Error();
        ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
        // Reset before each run, since the second test reads it when the window closes to learn
        // whether the stop had begun.
        ProgramEnding = false;
        settings.ProgramFile = quillontest::ProgramPath();
        env.ImportReg(quillontest::OneAccountReg(dovecot.Port(), localPort));
    }
    // The forced stop sets this flag; clearing it keeps it from reaching the next test.
    void TearDown() override { xqvOE::ClearPromptFlag(xqvOE::kPromptLogonEnding); }

    std::unique_ptr<TPop3Client> LogIn() {
        return quillontest::LogIn(localPort, dovecot.User(), dovecot.Password());
    }
};

// Sends RETR n and returns "error: " plus the status line unless it starts with "+OK"; otherwise
// it gathers each line up to the lone "." and ends each with a newline.
std::string Retrieve(TPop3Client& client, int n) {
    std::string status = client.Command("RETR " + std::to_string(n));
    if (status.rfind("+OK", 0) != 0) return "error: " + status;
    std::string body;
    for (std::string line; (line = client.ReadLine()) != ".";) {
        // An empty line from a connection that is gone ends the loop, so a dropped peer cannot
        // keep it reading forever.
        if (line.empty() && !client.Connected()) break;
        body += line + "\n";
    }
    return body;
}

TEST_F(ProgramRunTest, DownloadProgressPopupAppearsDuringARealSession) {
    dovecot.AddMessage("From: a@example.org\r\nSubject: one\r\n\r\nfirst\r\n");
    dovecot.AddMessage("From: b@example.org\r\nSubject: two\r\n\r\nsecond\r\n");
    std::vector<std::string> shownCaptions;
    EventWatch shows(QEvent::Show, [&](QObject* o) {
        if (auto* form = qobject_cast<xqvProgressForm::TProgressForm*>(o))
            shownCaptions.push_back(form->lblCaption->text().toStdString());
    });
    QtAdapter::TQtProgramHost host;
    std::atomic<bool> clientDone{false};
    std::string first, second;
    std::thread client;
    // A zero timer fires only once ProgramMain's event loop runs, so the client logs in after the
    // program listens on localPort.
    QTimer::singleShot(0, [&] {
        client = std::thread([&] {
            if (auto c = LogIn()) {
                first = Retrieve(*c, 1);
                second = Retrieve(*c, 2);
                c->Command("QUIT");
            }
            clientDone = true;
        });
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* options = xqvOptions::TOptions::Instance();
        // Ends the session only after the client finished and no session remains, which lets
        // ProgramMain return; Instance may be null early in the start.
        if (clientDone && options && options->GetSessionCount() == 0 && host.MainForm())
            host.MainForm()->EndSession(false);
    });
    poll.start(20);
    Quillon::TProgram program;
    EXPECT_EQ(0, Quillon::ProgramMain({"-tray"}, host, program, settings));
    // Joined before reading first and second, which the client thread wrote.
    client.join();
    EXPECT_NE(std::string::npos, first.find("first")) << first;
    EXPECT_NE(std::string::npos, second.find("second")) << second;
    // The pop-up came up while the first message arrived and the main window
    // was out of sight, with the session's caption.
    ASSERT_FALSE(shownCaptions.empty());
    // front() is the first pop-up shown, the one of the first retrieval.
    EXPECT_EQ("Receiving messages...", shownCaptions.front());
    // Gone with the session's end.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(nullptr, qobject_cast<xqvProgressForm::TProgressForm*>(w));
}

TEST_F(ProgramRunTest, StopThatWaitsTooLongIsForcedAndStillEndsTheSessionInOrder) {
    dovecot.AddMessage("From: a@example.org\r\nSubject: one\r\n\r\nfirst\r\n");
    // Given 1500 ms; the checks below expect the stop to take at least that long after the signal,
    // but under 15 s.
    QtAdapter::TQtProgramHost host(1500ms);
    std::unique_ptr<TPop3Client> client;
    std::atomic<bool> loggedIn{false};
    std::thread clientThread;
    QTimer::singleShot(0, [&] {
        clientThread = std::thread([&] {
            client = LogIn();
            loggedIn = client != nullptr;
        });
    });
    // What the window saw as it closed.
    bool closedWithLearner = true, closedWithLogOff = false, closedEnding = false;
    // Set if the main window is still open 700 ms after the signal.
    bool ranDuringWait = false;
    EventWatch closes(QEvent::Close, [&](QObject* o) {
        if (o != host.MainForm()) return;
        // Captured at the moment the main window closes: whether a learner remained, whether the
        // log-off flag was set, and whether the program was already ending.
        closedWithLearner = xqvOptions::TOptions::Instance()->HasLearner();
        closedWithLogOff = (xqvOE::GetPromptFlags() & xqvOE::kPromptLogonEnding) != 0;
        closedEnding = ProgramEnding;
    });
    std::chrono::steady_clock::time_point signalled;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // A zero time point means not yet signalled, so SIGTERM is raised only once, and only
        // after the client logged in.
        if (!loggedIn || signalled.time_since_epoch().count()) return;
        signalled = std::chrono::steady_clock::now();
        raise(SIGTERM);  // the end of the desktop session, as the program receives it
        // 700 ms is inside the 1500 ms wait, so the window should still be open while the running
        // session holds off the stop.
        QTimer::singleShot(700, [&] { ranDuringWait = !host.MainForm()->Closed(); });
    });
    poll.start(20);
    Quillon::TProgram program;
    EXPECT_EQ(0, Quillon::ProgramMain({}, host, program, settings));
    // Measured from the signal to ProgramMain's return.
    const auto waited = std::chrono::steady_clock::now() - signalled;
    clientThread.join();
    ASSERT_TRUE(client);
    EXPECT_TRUE(ranDuringWait);  // refused at first: the session was running
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, 15s);
    EXPECT_FALSE(closedWithLearner);
    EXPECT_TRUE(closedWithLogOff);
    EXPECT_TRUE(closedEnding);
    // The server end of the client's connection closing shows that the program ended the session
    // itself.
    EXPECT_TRUE(client->ClosedByPeer(5s));
}

}  // namespace
}  // namespace xqvMainForm
