/*
 * Checks that storage problems reported through ReportStorageProblem are gathered into one warning
 * box, whether they come from any thread or arrive before a TStorageNotice exists. The box is
 * shown only when the event loop runs its pending tasks. A fake prompt records each box's text and
 * kind. The fixture resets the problem store and installs that prompt around each test, so no
 * earlier report leaks into a test.
 */
#include "core/Quillon/StorageNotice.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/xqvPrompt/Prompt.h"
#include "platform/messages/EventLoop.h"

namespace Quillon {
namespace {

using platform::files::ReportStorageProblem;

// Records every message box instead of showing it and always answers OK, so the tests can count
// boxes and read their text and kind.
struct Prompts : xqvPrompt::IPrompt {
    xqvPrompt::TPromptResult MessageBox(const std::string&, const std::string& text,
                                        xqvPrompt::TPromptKind kind,
                                        xqvPrompt::TPromptButtons) override {
        shown.push_back(text);
        kinds.push_back(kind);
        return xqvPrompt::TPromptResult::OK;
    }
    std::vector<std::string> shown;
    std::vector<xqvPrompt::TPromptKind> kinds;
};

class StorageNoticeTest : public ::testing::Test {
  protected:
    StorageNoticeTest() {
        platform::files::ResetStorageProblems();
        xqvPrompt::SetPrompt(&prompts);
    }
    // Unhooks the fake prompt before the member holding it is destroyed, then clears any problems
    // the test left behind.
    ~StorageNoticeTest() override {
        xqvPrompt::SetPrompt(nullptr);
        platform::files::ResetStorageProblems();
    }
    Prompts prompts;
    platform::messages::EventLoop loop;
};

TEST_F(StorageNoticeTest, ProblemsFromAnyThreadShareOneBoxOnTheMainThread) {
    // Found before the notice existed: kept for it.
    ReportStorageProblem("/home/u/.config/Farlake/registry/HKEY_CURRENT_USER.db", "read-only");
    TStorageNotice notice(loop);
    std::thread other([] {
        ReportStorageProblem("/home/u/.local/share/Farlake/Quillon/FLQNDF",
                             "cannot be written to (Permission denied)");
        // A second report for the same path must not reach the box: only the first reason given
        // for a path is shown.
        ReportStorageProblem("/home/u/.local/share/Farlake/Quillon/FLQNDF", "again");
    });
    other.join();
    EXPECT_TRUE(prompts.shown.empty());  // nothing is shown off the main loop
    // Running the queued tasks is what shows the box, and all three reports made so far land in a
    // single box.
    loop.processPendingTasks();
    ASSERT_EQ(1u, prompts.shown.size());
    EXPECT_EQ(xqvPrompt::TPromptKind::Warning, prompts.kinds[0]);
    EXPECT_EQ(
        "Quillon cannot use these files or folders as it should:\r\n"
        "\r\n/home/u/.config/Farlake/registry/HKEY_CURRENT_USER.db: read-only"
        "\r\n/home/u/.local/share/Farlake/Quillon/FLQNDF: cannot be written to (Permission "
        "denied)",
        prompts.shown[0]);

    // A later problem gets a box of its own.
    ReportStorageProblem("/elsewhere", "damaged");
    loop.processPendingTasks();
    ASSERT_EQ(2u, prompts.shown.size());
    EXPECT_NE(std::string::npos, prompts.shown[1].find("this file or folder"));
    EXPECT_NE(std::string::npos, prompts.shown[1].find("/elsewhere: damaged"));
}

TEST_F(StorageNoticeTest, NothingIsShownOnceTheNoticeIsGone) {
    {
        TStorageNotice notice(loop);
        ReportStorageProblem("/a", "read-only");
    }
    // This report comes after the notice is gone. Neither it nor the one queued while the notice
    // lived is ever shown.
    ReportStorageProblem("/b", "read-only");
    loop.processPendingTasks();
    EXPECT_TRUE(prompts.shown.empty());
}

}  // namespace
}  // namespace Quillon
