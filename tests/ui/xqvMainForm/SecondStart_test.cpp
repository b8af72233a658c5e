// The program itself, started as a second process on a private session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "core/Quillon/Quillon.h"
#include "platform/bus/InstanceLock.h"
#include "platform/bus/WindowBus.h"
#include "support/DBusDaemon.h"
#include "support/TestEnv.h"
#include "ui/QtAdapter/QtDispatcher.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvMainForm/xqvMainForm.h"

extern char** environ;

namespace xqvMainForm {
namespace {

const std::string kProgram = std::string(QUILLON_BINARY_DIR) + "/stage/quillon";

class QuillonProcess {
  public:
    explicit QuillonProcess(std::vector<std::string> args) {
        std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kProgram.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    ~QuillonProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    // The exit code once it has ended, processing our own events meanwhile.
    std::optional<int> WaitForExit() {
        uitest::ProcessEventsUntil([&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            return status_.has_value();
        });
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    void Kill() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class SecondStartTest : public uitest::TUsesApp, public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    testsupport::DBusDaemon bus{env.Root()};

    void SetUp() override {
        ASSERT_TRUE(bus.Running()) << bus.Error();
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << ": build the quillon target";
        ProgramEnding = false;
    }
    bool WaitForMainWindow() {
        return uitest::ProcessEventsUntil(
            [] { return platform::bus::FindWindow(Quillon::kMainFormClass); }, 30000);
    }
};

TEST_F(SecondStartTest, SecondStartWakesTheRunningWindowAndEnds) {
    // This process plays the running instance: lock, main window on the bus.
    platform::bus::TInstanceLock lock(Quillon::kSingleInstanceMutexName);
    ASSERT_EQ(lock.Acquire(), platform::bus::TLockResult::Acquired);
    RegisterPage(TPage::Quarantine,
                 [](TFarlakeQuillonMainForm& owner) { return new QWidget(&owner); });
    QtAdapter::TQtDispatcher dispatcher;
    int closes = 0;
    TFarlakeQuillonMainForm form({.Dispatcher = &dispatcher, .OnClosed = [&] { ++closes; }});
    form.show();
    form.MinimiseToTray();
    form.SetPendingPage(TPage::Quarantine);
    ASSERT_TRUE(form.isMinimized());

    QuillonProcess second({"-tray"});
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(), std::optional<int>(0));
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());
    ASSERT_NE(form.CurrentPage(), nullptr);
    EXPECT_EQ(form.ShownPage(), TPage::Quarantine);
    EXPECT_EQ(closes, 0);
}

TEST_F(SecondStartTest, KilledInstanceLeavesNoLockBehind) {
    QuillonProcess first({});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForMainWindow());
    platform::bus::TInstanceLock lock(Quillon::kSingleInstanceMutexName);
    EXPECT_EQ(lock.Acquire(), platform::bus::TLockResult::AlreadyRunning);
    first.Kill();
    EXPECT_EQ(lock.Acquire(), platform::bus::TLockResult::Acquired);
}

TEST_F(SecondStartTest, EndOfSessionWithoutMailClosesTheProgram) {
    QuillonProcess first({});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForMainWindow());
    EXPECT_EQ(
        platform::bus::SendWindowMessage(Quillon::kMainFormClass, platform::bus::WM_QUERYENDSESSION,
                                         0, 0, std::chrono::seconds(30)),
        std::optional<int32_t>(1));
    EXPECT_EQ(first.WaitForExit(), std::optional<int>(0));
    // The program gave its lock up on the way out.
    platform::bus::TInstanceLock lock(Quillon::kSingleInstanceMutexName);
    EXPECT_EQ(lock.Acquire(), platform::bus::TLockResult::Acquired);
}

}  // namespace
}  // namespace xqvMainForm
