// The main window's web and help actions, driven through the real window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/QtAdapter/QtDispatcher.h"
#include "ui/support/DispatchFixture.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvHelp/xqvHelp.h"
#include "ui/xqvMainForm/xqvMainForm.h"
#include "ui/xqvUpdateCheck/UpdateCheck.h"
#include "ui/xqvUpdateCheck/WebPages.h"
#include "ui/xqvUpdateCheck/support/ScriptedPrompt.h"

namespace xqvUpdateCheck {
namespace {

using xqvMainForm::TFarlakeQuillonMainForm;
using xqvOptions::TPage;

class WebActions : public uitest::TUsesApp, public ::testing::Test {
  protected:
    void SetUp() override {
        for (TPage page : {TPage::About, TPage::Options})
            xqvMainForm::RegisterPage(
                page, [](TFarlakeQuillonMainForm& owner) { return new QWidget(&owner); });
        form_ = std::make_unique<TFarlakeQuillonMainForm>(xqvMainForm::TMainFormSettings{});
    }
    void TearDown() override {
        form_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Triggers the action and waits for the browser it started.
    std::string Trigger(QAction* action) {
        action->trigger();
        form_->WebPages().Wait();
        return dispatch_.Opened();
    }
    void SetDispatchHost(const std::string& host) {
        ASSERT_TRUE(RegistryCalls::SetRegistryValue(
            RegistryCalls::HKEY_CURRENT_USER, Affiliates::kDispatchOptionsKey, true,
            RegistryCalls::TRegKind::String, Affiliates::kDispatchHostValue, host));
    }

    uitest::TDispatchFixture dispatch_;
    uitest::TScriptedPrompt prompt_;
    std::unique_ptr<TFarlakeQuillonMainForm> form_;
};

TEST_F(WebActions, EachActionOpensItsPageOfTheDispatchService) {
    const std::pair<QAction*, const char*> actions[] = {{form_->aWebHome, "5"},
                                                        {form_->aWebProduct, "6"},
                                                        {form_->aUpdates, "2"},
                                                        {form_->aSupport, "4"}};
    for (const auto& [action, code] : actions) {
        SCOPED_TRACE(action->objectName().toStdString());
        EXPECT_TRUE(action->isEnabled());
        std::filesystem::remove(dispatch_.Env.Path("opened.txt"));
        const std::string opened = Trigger(action);
        EXPECT_EQ(opened.rfind(dispatch_.Server->Base() + "/php/disp0201.php?", 0), 0u) << opened;
        EXPECT_NE(opened.find(std::string("&oc=") + code + "&"), std::string::npos) << opened;
    }
    EXPECT_EQ(prompt_.Texts(), std::vector<std::string>{});
}

TEST_F(WebActions, WithoutAConnectionTheyTellSoAndOpenNothing) {
    dispatch_.SetConnected(false);
    for (QAction* action : {form_->aUpdates, form_->aWebHome}) EXPECT_EQ(Trigger(action), "");
    ASSERT_EQ(prompt_.Shown.size(), 2u);
    EXPECT_EQ(prompt_.Shown[0].Text, "No Internet connection present!");
    EXPECT_EQ(prompt_.Shown[0].Kind, xqvPrompt::TPromptKind::Confirmation);
    EXPECT_EQ(prompt_.Shown[0].Buttons, xqvPrompt::TPromptButtons::OK);
}

TEST_F(WebActions, OnlyWebAddressesReachTheBrowser) {
    // A stored host that is no web address is never used; the maker's own is.
    for (const char* host : {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1",
                             "--new-window http://evil.example"}) {
        SCOPED_TRACE(host);
        SetDispatchHost(host);
        std::filesystem::remove(dispatch_.Env.Path("opened.txt"));
        const std::string opened = Trigger(form_->aSupport);
        EXPECT_EQ(opened.rfind("https://dispatch.farlake.com/php/disp0201.php?", 0), 0u) << opened;
    }
}

TEST_F(WebActions, HelpOpensThePageOfTheTopicShownOrTheIndex) {
    const std::string folder = dispatch_.Env.Path("program") + "/";
    dispatch_.Env.Set("QUILLON_PROGRAM_DIR", folder);
    testsupport::WriteFile(folder + "help/index.html", "<html>index</html>");
    testsupport::WriteFile(folder + "help/about.html", "<html>about</html>");
    QPushButton* help = form_->findChild<QPushButton*>("btn_Help");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isEnabled());

    ASSERT_EQ(form_->ShownPage(), TPage::About);
    help->click();
    form_->WebPages().Wait();
    // The Options page has no help page of its own here: the index opens.
    form_->ShowPage(TPage::Options);
    form_->aHelp->trigger();
    form_->WebPages().Wait();
    EXPECT_EQ(form_->ShownPage(), TPage::Options);
    EXPECT_EQ(dispatch_.Opened(), folder + "help/about.html\n" + folder + "help/index.html\n");

    // No help at all: nothing opens and nothing is shown.
    std::filesystem::remove_all(folder + "help");
    help->click();
    form_->WebPages().Wait();
    EXPECT_EQ(dispatch_.Opened(), folder + "help/about.html\n" + folder + "help/index.html\n");
    EXPECT_EQ(prompt_.Texts(), std::vector<std::string>{});
}

// The system's own launcher with no browser it can start: no desktop, no
// handlers, and a BROWSER that fails.
void NoBrowser(testsupport::TestEnv& env) {
    const std::string empty = env.Path("no-desktop");
    std::filesystem::create_directories(empty);
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
        env.Set(name, empty);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DE",
                             "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        env.Set(name, "");
    env.Set("BROWSER", "/bin/false");
    platform::shell::SetUrlLauncher("");
}

TEST_F(WebActions, WhenNoBrowserStartsTheUserGetsTheAddress) {
    const std::string folder = dispatch_.Env.Path("program") + "/";
    dispatch_.Env.Set("QUILLON_PROGRAM_DIR", folder);
    testsupport::WriteFile(folder + "help/index.html", "<html>index</html>");
    NoBrowser(dispatch_.Env);
    QtAdapter::TQtDispatcher dispatcher;
    TBrowserNotice notice(dispatcher);

    // A web page: the address the browser would have had.
    form_->aSupport->trigger();
    form_->WebPages().Wait();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return prompt_.Shown.size() == 1; }));
    const std::string text = prompt_.Shown[0].Text;
    const std::string lead = std::string(kNoBrowserText) + "\r\n\r\n";
    ASSERT_EQ(text.rfind(lead, 0), 0u) << text;
    const std::string address = text.substr(lead.size());
    EXPECT_EQ(address.rfind(dispatch_.Server->Base() + "/php/disp0201.php?", 0), 0u) << address;
    EXPECT_NE(address.find("&oc=4&"), std::string::npos) << address;
    EXPECT_EQ(prompt_.Shown[0].Kind, xqvPrompt::TPromptKind::Warning);
    EXPECT_EQ(prompt_.Shown[0].Buttons, xqvPrompt::TPromptButtons::OK);

    // The help: its page.
    form_->aHelp->trigger();
    form_->WebPages().Wait();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return prompt_.Shown.size() == 2; }));
    EXPECT_EQ(prompt_.Shown[1].Text, NoBrowserText(folder + "help/index.html"));

    // Without a connection the page is never tried: only that is said.
    dispatch_.SetConnected(false);
    form_->aSupport->trigger();
    form_->WebPages().Wait();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt_.Texts().back(), kNoConnectionText);
    EXPECT_EQ(prompt_.Shown.size(), 3u);
}

// xdg-open without a browser on a busy machine fails only after the first
// judgement of the launcher: the warning still comes, when it fails.
TEST_F(WebActions, ALauncherThatFailsAfterSixSecondsStillGetsTheUserTheAddress) {
    const std::string launcher = dispatch_.Env.Path("slow-launcher");
    testsupport::WriteFile(launcher, "#!/bin/sh\nsleep 6\nexit 4\n");
    ::chmod(launcher.c_str(), 0700);
    platform::shell::SetUrlLauncher(launcher);
    QtAdapter::TQtDispatcher dispatcher;
    TBrowserNotice notice(dispatcher);
    form_->aSupport->trigger();
    form_->WebPages().Wait();
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return prompt_.Shown.size() == 1; }, 30000));
    const std::string text = prompt_.Shown[0].Text;
    EXPECT_EQ(text.rfind(std::string(kNoBrowserText) + "\r\n\r\n" + dispatch_.Server->Base(), 0),
              0u)
        << text;
    EXPECT_EQ(prompt_.Shown[0].Kind, xqvPrompt::TPromptKind::Warning);
    platform::shell::SetUrlLauncher("");
}

TEST_F(WebActions, EveryTopicOfTheMainWindowHasAStagedHelpPage) {
    const std::string staged = std::string(QUILLON_BINARY_DIR) + "/stage/";
    for (TPage page : {TPage::None, TPage::Options, TPage::Accounts, TPage::Whitelist,
                       TPage::Blacklist, TPage::Quarantine, TPage::DeliveryLog, TPage::About}) {
        const std::string topic = xqvHelp::TopicOfPage(page);
        SCOPED_TRACE(topic);
        EXPECT_EQ(xqvHelp::HelpPagePath(staged, topic), staged + "help/" + topic + ".html");
    }
    // Names that could leave the folder fall back to the index.
    for (const char* topic : {"../rules/local", "/etc/passwd", "", "Options"})
        EXPECT_EQ(xqvHelp::HelpPagePath(staged, topic), staged + "help/index.html") << topic;
}

}  // namespace
}  // namespace xqvUpdateCheck
