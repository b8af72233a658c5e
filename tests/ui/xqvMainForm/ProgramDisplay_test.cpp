// The real program on a real X server (Xvfb), where its boxes, its window and
// its tray icon are windows: a stop signal while a box of the start-up is up,
// and a system tray (trayer) there at the start or coming later.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "core/Quillon/Quillon.h"
#include "platform/bus/WindowBus.h"
#include "support/DBusDaemon.h"
#include "support/Processes.h"
#include "support/TestEnv.h"
#include "support/XServer.h"
#include "ui/xqvMainForm/support/QuillonProcess.h"

namespace {

using namespace std::chrono_literals;
using quillontest::TProcessOptions;
using quillontest::TQuillonProcess;
using testsupport::TakenPort;
using testsupport::XServer;

class ProgramDisplayTest : public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    testsupport::DBusDaemon bus{env.Root()};
    XServer x{env.Root()};

    void SetUp() override {
        ASSERT_TRUE(bus.Running()) << bus.Error();
        ASSERT_TRUE(x.Running()) << x.Error();
    }
    TProcessOptions OnTheDisplay(const std::string& output) {
        TProcessOptions options;
        options.Env = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.Display()}};
        options.OutputFile = env.Path(output);
        return options;
    }
    // The windows of quillon's that match.
    std::vector<XServer::TWindow> Windows(
        const std::function<bool(const XServer::TWindow&)>& match) const {
        std::vector<XServer::TWindow> found;
        for (const XServer::TWindow& w : x.Windows())
            if (w.Instance == "quillon" && match(w)) found.push_back(w);
        return found;
    }
    // The main window, shown; an icon docked in a tray (a window of ours that
    // the tray took into its own).
    bool MainWindowShown() const {
        return !Windows([](const XServer::TWindow& w) {
                    return w.TopLevel && w.Viewable && w.Name == "Quillon";
                }).empty();
    }
    bool IconInTray() const {
        return !Windows([](const XServer::TWindow& w) {
                    return !w.TopLevel && w.Viewable;
                }).empty();
    }
    // trayer on the test's display; its pid once it serves as the tray.
    pid_t StartTray() {
        env.Set("DISPLAY", x.Display());
        testsupport::TStartOptions start;
        start.Output = env.Path("trayer.log");
        start.SearchPath = true;
        std::string error;
        const pid_t pid = testsupport::StartBackground({"trayer"}, start, &error);
        EXPECT_GT(pid, 0) << error;
        EXPECT_TRUE(testsupport::WaitFor([&] { return x.SelectionOwned("_NET_SYSTEM_TRAY_S0"); }))
            << testsupport::ReadFile(start.Output);
        return pid;
    }
};

// The account's port is taken: quillon moves it and says so in a box, while
// it starts. A stop asked then ends the program; no one answers the box.
TEST_F(ProgramDisplayTest, AStopSignalEndsTheProgramWhileAStartUpBoxIsUp) {
    TakenPort taken;
    ASSERT_GT(taken.Port(), 0);
    env.ImportReg(quillontest::OneAccountReg(testsupport::FreeTcpPort(), taken.Port()));
    TQuillonProcess program(OnTheDisplay("quillon.out"));
    ASSERT_TRUE(program.Started());
    const auto boxUp = [&] {
        return !Windows([](const XServer::TWindow& w) {
                    return w.TopLevel && w.Viewable && w.Name == "Farlake Quillon";
                }).empty();
    };
    ASSERT_TRUE(testsupport::WaitFor([&] { return boxUp() || !program.Running(); }))
        << program.Output();
    ASSERT_TRUE(boxUp()) << program.Output();
    // The start waits for the box: no main window yet.
    EXPECT_FALSE(platform::bus::FindWindow(Quillon::kMainFormClass));

    program.Signal(SIGTERM);
    EXPECT_EQ(std::optional<int>(0), program.WaitForExit(30s)) << program.Output();
    // It stopped in order: the account listened, and was saved at its new port.
    EXPECT_NE(program.Output().find("quillon: account \"Work\" (POP3) listens on 127.0.0.1:"),
              std::string::npos)
        << program.Output();
}

// The icon goes to the tray, whether the tray is there at the start or comes
// after it; until then the window is only minimised, and the start says so.
TEST_F(ProgramDisplayTest, TheIconGoesToATrayThereAtTheStartOrComingLater) {
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n\"FLQNDSO\"=dword:"
        "00000001\n");
    for (const bool trayFirst : {true, false}) {
        SCOPED_TRACE(trayFirst ? "a tray at the start" : "a tray coming later");
        pid_t tray = trayFirst ? StartTray() : -1;
        TQuillonProcess program(OnTheDisplay(trayFirst ? "first.out" : "later.out"));
        ASSERT_TRUE(program.Started());
        const std::string inTray = "quillon: runs in the tray: double-click its icon";
        const std::string minimised =
            "quillon: runs with its window minimised, as there is no "
            "system tray: start quillon again to open it";
        ASSERT_TRUE(program.WaitForOutput(trayFirst ? inTray : minimised, 30s)) << program.Output();
        EXPECT_EQ(program.Output().find(trayFirst ? minimised : inTray), std::string::npos)
            << program.Output();
        if (!trayFirst) {
            // No window manager here: the minimised window stays in sight.
            EXPECT_TRUE(MainWindowShown());
            EXPECT_FALSE(IconInTray());
            tray = StartTray();
        }
        EXPECT_TRUE(testsupport::WaitFor([&] { return IconInTray() && !MainWindowShown(); }))
            << program.Output();

        program.Signal(SIGTERM);
        EXPECT_EQ(std::optional<int>(0), program.WaitForExit(30s)) << program.Output();
        testsupport::EndStarted(tray);
    }
}

}  // namespace
