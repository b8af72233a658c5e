/*
 * Tests a real TFarlakeQuillonMainForm whose Quarantine, Blacklist and About pages are factories
 * registered by the fixture. Each test starts from reset process-wide flags, and AskClose is set
 * to fail the test if the close dialog appears unasked. OnClosed bumps a counter so that tests can
 * see whether the window really closed. Derived fixtures make options or accounts before calling
 * MainFormTest::SetUp, because the form takes them at construction. TearDown frees the form,
 * re-registers factories that capture nothing, and flushes deferred deletes and any open warning,
 * because registrations and WarningPopup outlive the fixture.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/Quillon/Quillon.h"
#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvOE/xqvOE.h"
#include "core/xqvOptions/xqvOptions.h"
#include "platform/bus/WindowBus.h"
#include "support/TestEnv.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvMainForm/xqvCloseDialogForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"
#include "ui/xqvWarningForm/xqvWarningForm.h"

namespace xqvMainForm {
namespace {

using platform::messages::TMessage;

// A page that counts how often it was made and freed.
struct TestPage : QWidget, xqvOptions::IProgramMessageReceiver {
    // Holds a reference to the fixture's counter: made pages add one, freed pages take one off.
    explicit TestPage(QWidget* owner, int& alive) : QWidget(owner), alive_(alive) { ++alive_; }
    ~TestPage() override { --alive_; }
    void ProgramMessage(TMessage& m) override { received.push_back(m.Msg); }
    std::vector<uint32_t> received;
    int& alive_;
};

class MainFormTest : public uitest::TUsesApp, public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    // The number of TestPages currently alive.
    int alivePages = 0;
    int closes = 0;
    // What the window is handed; a fixture that wants them makes them first.
    std::unique_ptr<xqvOptions::TOptions> options;
    std::unique_ptr<xqvAccountList::TAccountList> accounts;
    std::unique_ptr<TFarlakeQuillonMainForm> form;

    void SetUp() override {
        // Both flags are process-wide, and a previous test may have set them.
        ProgramEnding = false;
        NewAccountsProtected = false;
        for (TPage page : {TPage::Quarantine, TPage::Blacklist, TPage::About})
            RegisterPage(page, [this](TFarlakeQuillonMainForm& owner) {
                return new TestPage(&owner, alivePages);
            });
        // options and accounts are null unless a derived fixture filled them before this point.
        form = std::make_unique<TFarlakeQuillonMainForm>(TMainFormSettings{
            .Options = options.get(), .Accounts = accounts.get(), .OnClosed = [this] {
                ++closes;
            }});
        form->AskClose = [] {
            ADD_FAILURE() << "the close dialog was not expected";
            return TCloseChoice::Cancel;
        };
    }
    void TearDown() override {
        form.reset();
        // The pages stay registered for the process: none may point at this fixture.
        for (TPage page : {TPage::Quarantine, TPage::Blacklist, TPage::About})
            RegisterPage(page, [](TFarlakeQuillonMainForm& owner) { return new QWidget(&owner); });
        // Pages replaced during a test are freed by deferred delete; flushing here keeps them from
        // outliving the fixture's counter.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (WarningPopup) delete WarningPopup.data();
    }
    QPushButton* Button(const char* name) { return form->findChild<QPushButton*>(name); }
    TPage PageNumber() { return form->ShownPage(); }
    // Several rounds, so that events posted while earlier events are handled also run.
    void Settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
};

// About is shown first. Buttons are enabled only for registered pages and for the entry tagged
// None (Help).
TEST_F(MainFormTest, ComponentsCarryTheirNamesAndTheAboutPageComesFirst) {
    EXPECT_EQ(form->objectName(), "FarlakeQuillonMainForm");
    EXPECT_EQ(form->windowTitle(), "Quillon");
    EXPECT_NE(form->findChild<QWidget*>("NavigationPanel"), nullptr);
    EXPECT_NE(form->findChild<QWidget*>("pnlMain"), nullptr);
    EXPECT_NE(form->findChild<QSystemTrayIcon*>("spTrayIcon"), nullptr);
    for (const TNavButton& b : kNavButtons) {
        QPushButton* button = Button(b.Name);
        ASSERT_NE(button, nullptr) << b.Name;
        EXPECT_EQ(button->text().toStdString(), b.Caption);
        // Pages not built yet keep their buttons disabled; Help opens the help pages.
        bool built = b.Tag == TPage::Quarantine || b.Tag == TPage::Blacklist ||
                     b.Tag == TPage::About || b.Tag == TPage::None;
        EXPECT_EQ(button->isEnabled(), built) << b.Name;
    }
    EXPECT_EQ(Button("btn_Quarantine")->toolTip(), "Quarantine");
    EXPECT_EQ(PageNumber(), TPage::About);
    EXPECT_TRUE(Button("btn_About")->isChecked());

    std::vector<std::string> entries;
    for (QAction* a : form->PopupMenuXP->actions())
        entries.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    const std::vector<std::string> expected = {"Restore", "-",     "Quarantine", "Delivery Log",
                                               "Options", "About", "Help",       "Web site",
                                               "Support", "-",     "Close"};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(form->TrayState().Hint, "Receiving messages...");
}

// About makes one page (1), Quarantine makes a second (2), and Settle frees About, leaving 1.
TEST_F(MainFormTest, NavigationPressesOneButtonAndFreesTheOldPage) {
    Button("btn_Quarantine")->click();
    Settle();
    EXPECT_EQ(PageNumber(), TPage::Quarantine);
    EXPECT_EQ(alivePages, 1);
    for (const TNavButton& b : kNavButtons)
        EXPECT_EQ(Button(b.Name)->isChecked(), b.Tag == TPage::Quarantine) << b.Name;
    // Program messages reach the embedded page too.
    auto forms = form->OwnedForms();
    ASSERT_EQ(forms.size(), 1u);
    TMessage m{platform::messages::WM_MAIL_STATS, 0, 0, 0};
    forms[0]->ProgramMessage(m);
    EXPECT_EQ(static_cast<TestPage*>(form->CurrentPage())->received.size(), 1u);
}

TEST_F(MainFormTest, TrayMenuOffersThePagesTheNavigationOffersAndNoMissingPageIsPressed) {
    // Built here: Quarantine, Blacklist, About; not yet: Options, Delivery Log.
    struct Case {
        QAction* action;
        const char* button;
        bool exists;
    };
    for (Case c :
         {Case{form->aQuarantine, "btn_Quarantine", true}, Case{form->aAbout, "btn_About", true},
          Case{form->aOptions, "btn_Options", false},
          Case{form->aDeliveryLog, "btn_DeliveryLog", false}}) {
        // Each tray action's enabled state matches its navigation button's.
        EXPECT_EQ(c.exists, c.action->isEnabled()) << c.button;
        EXPECT_EQ(c.exists, Button(c.button)->isEnabled()) << c.button;
    }
    // Asking for a page that does not exist (a pending page, a link) changes
    // neither the page nor the pressed button.
    for (TPage missing : {TPage::Options, TPage::DeliveryLog, static_cast<TPage>(7)}) {
        form->ShowPage(missing);
        Settle();
        EXPECT_EQ(PageNumber(), TPage::About) << static_cast<int>(missing);
        for (const TNavButton& b : kNavButtons)
            EXPECT_EQ(Button(b.Name)->isChecked(), b.Tag == TPage::About)
                << b.Name << " " << static_cast<int>(missing);
    }
    form->EnableNavigation(false);
    EXPECT_FALSE(form->aQuarantine->isEnabled());
    EXPECT_FALSE(form->aAbout->isEnabled());
    // Enabling navigation again re-enables only the actions of pages that exist: Options stays
    // off.
    form->EnableNavigation(true);
    EXPECT_TRUE(form->aQuarantine->isEnabled());
    EXPECT_FALSE(form->aOptions->isEnabled());
}

TEST_F(MainFormTest, CentredOnTheScreen) {
    form->show();
    Settle();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GT(area.width(), form->width());  // the test screen leaves room to be centred in
    const QPoint off = form->geometry().center() - area.center();
    // Within the window frame's few pixels.
    EXPECT_LE(std::abs(off.x()), 16) << off.x();
    EXPECT_LE(std::abs(off.y()), 40) << off.y();
}

// Disabling navigation marks the page as busy. The switch and the close are deferred, the busy
// page survives, and closes stays 0.
TEST_F(MainFormTest, PageSwitchAndCloseWhileAPageIsBusyWaitUntilItIsDone) {
    QPointer<QWidget> busyPage = form->CurrentPage();
    form->EnableNavigation(false);  // the page enters its nested loop
    EXPECT_FALSE(Button("btn_About")->isEnabled());
    form->ShowPage(TPage::Quarantine);
    form->close();
    Settle();
    EXPECT_EQ(form->CurrentPage(), busyPage.data());  // still there, its handler runs
    EXPECT_TRUE(busyPage);
    EXPECT_EQ(closes, 0);

    int asked = 0;
    form->AskClose = [&] {
        ++asked;
        return TCloseChoice::Cancel;
    };
    // Releasing the page applies both deferred requests: the switch frees the old page, and the
    // close asks once; Cancel keeps the window open.
    form->EnableNavigation(true);
    Settle();
    EXPECT_EQ(PageNumber(), TPage::Quarantine);
    EXPECT_FALSE(busyPage);
    EXPECT_EQ(asked, 1);  // the deferred close asks now
    EXPECT_EQ(closes, 0);
}

TEST_F(MainFormTest, CloseDialogMinimizeAndCancelKeepRunningShutdownEnds) {
    struct Case {
        TCloseChoice choice;
        bool ends;
    };
    int asked = 0;
    for (Case c : {Case{TCloseChoice::Minimize, false}, Case{TCloseChoice::Cancel, false},
                   Case{TCloseChoice::Shutdown, true}}) {
        // The lambda captures c by reference, which is valid because close() runs within the same
        // loop pass.
        form->AskClose = [&] {
            ++asked;
            return c.choice;
        };
        form->show();
        // close() returns true only for Shutdown, which also sets ProgramEnding and fires OnClosed
        // once.
        EXPECT_EQ(form->close(), c.ends);
        EXPECT_EQ(ProgramEnding, c.ends);
        EXPECT_EQ(closes, c.ends ? 1 : 0);
    }
    EXPECT_EQ(asked, 3);
    // After Shutdown, the tray icon and the tray state are both hidden.
    EXPECT_FALSE(form->spTrayIcon->isVisible());
    EXPECT_FALSE(form->TrayState().IconVisible());
}

TEST_F(MainFormTest, CloseDialogButtons) {
    TCloseDialog* dialog = form->CloseDialog();
    // Shaped by its mask: no translucent background, which needs a compositor
    // and shows black corners without one.
    EXPECT_FALSE(dialog->testAttribute(Qt::WA_TranslucentBackground));
    const QRegion shape = dialog->mask();
    EXPECT_TRUE(shape.contains(dialog->rect().center()));
    for (QPoint corner :
         {QPoint(0, 0), QPoint(dialog->width() - 1, 0), QPoint(0, dialog->height() - 1),
          QPoint(dialog->width() - 1, dialog->height() - 1)})
        EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
    // CloseDialog hands back the same dialog on each call.
    EXPECT_EQ(dialog, form->CloseDialog());  // kept for later closes
    EXPECT_EQ(dialog->lblText->text().toStdString(), kCloseDialogText);
    EXPECT_EQ(dialog->lblText->textFormat(), Qt::PlainText);
    struct Case {
        QPushButton* button;
        TCloseChoice expected;
    };
    for (Case c : {Case{dialog->btnShutdown, TCloseChoice::Shutdown},
                   Case{dialog->btnMinimize, TCloseChoice::Minimize},
                   Case{dialog->btnCancel, TCloseChoice::Cancel}}) {
        // The zero-delay timer clicks the button once Ask's own loop is running, and Ask returns
        // that button's choice.
        QTimer::singleShot(0, c.button, [b = c.button] { b->click(); });
        EXPECT_EQ(dialog->Ask(), c.expected) << c.button->objectName().toStdString();
    }
}

TEST_F(MainFormTest, WithoutASystemTrayMinimisingKeepsTheWindowReachable) {
    // The offscreen platform has no tray, so MinimiseToTray falls back to an ordinary minimise.
    ASSERT_FALSE(form->TrayAvailable());  // the offscreen platform has none
    form->show();
    form->MinimiseToTray();
    Settle();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    EXPECT_FALSE(form->spTrayIcon->isVisible());
}

TEST_F(MainFormTest, ActivationOpensThePendingPageAndRestores) {
    TMessage plain{Quillon::ActivationMessageId(), 0, 0, 0};
    // Without a pending page, activation only shows the window.
    form->SetPendingPage(TPage::None);
    form->HandleMessage(plain);
    Settle();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(PageNumber(), TPage::About);  // no pending page: the page stays

    form->MinimiseToTray();
    // With a pending page, activation switches to it and restores the minimised window.
    form->SetPendingPage(TPage::Quarantine);
    TMessage pending{Quillon::ActivationMessageId(), 0, 0, 0};
    form->HandleMessage(pending);
    Settle();
    EXPECT_EQ(PageNumber(), TPage::Quarantine);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
}

TEST_F(MainFormTest, StoreWarningsOneAtATime) {
    struct Case {
        uint32_t msg;
        const char* link;
        TPage page;
    };
    // Each store-full message opens a warning whose link and target page match that store.
    for (Case c :
         {Case{platform::messages::WM_QUARANTINE_FULL, "Open QUARANTINE", TPage::Quarantine},
          Case{platform::messages::WM_DELIVERYLOG_FULL, "Open DELIVERY LOG", TPage::DeliveryLog},
          Case{platform::messages::WM_BLACKLIST_FULL, "Open BLACKLIST", TPage::Blacklist}}) {
        TMessage m{c.msg, 0, 0, 0};
        form->HandleMessage(m);
        ASSERT_TRUE(WarningPopup) << c.link;
        QPointer<xqvWarningForm::TWarningForm> first = WarningPopup;
        EXPECT_EQ(first->lblLink->text().toStdString(), c.link);
        EXPECT_EQ(first->TargetPage, c.page);
        // A second warning while the first is open is dropped.
        TMessage again{platform::messages::WM_QUARANTINE_FULL, 0, 0, 0};
        // A second warning while one is open leaves WarningPopup on the first one.
        form->HandleMessage(again);
        EXPECT_EQ(WarningPopup.data(), first.data());
        // Deleting the popup clears the QPointer, so the next case can open a new one.
        delete first.data();
    }
}

// Start-up with an Outlook Express account the program has not seen yet.
class NewAccountsTest : public MainFormTest {
  protected:
    static constexpr const char* kIdentity =
        "HKEY_CURRENT_USER\\Identities\\{B0B00000-0000-4000-8000-000000000001}";
    // The account is imported and the list created before the base SetUp, so the form meets the
    // account at construction.
    void SetUp() override {
        env.ImportReg(std::string("Windows Registry Editor Version 5.00\n\n[") + kIdentity +
                      "\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001]\n"
                      "\"Account Name\"=\"Home\"\n\"POP3 Server\"=\"mail.example.org\"\n"
                      "\"POP3 Port\"=dword:0000006e\n\n");
        accounts = std::make_unique<xqvAccountList::TAccountList>();
        MainFormTest::SetUp();
    }
    // The form is freed before the account list it was handed.
    void TearDown() override {
        MainFormTest::TearDown();
        accounts.reset();
    }
};

// The first start enables the new account, sets NewAccountsProtected, shows the window and opens
// an Account List warning.
TEST_F(NewAccountsTest, AreProtectedAndTheWindowComesUpWithAWarningOnlyTheFirstTime) {
    Settle();
    ASSERT_EQ(accounts->Count(), 1);
    EXPECT_TRUE(accounts->GetAccount(0)->GetEnabled());
    EXPECT_TRUE(NewAccountsProtected);
    EXPECT_TRUE(form->isVisible());
    ASSERT_TRUE(WarningPopup);
    EXPECT_EQ(WarningPopup->lblLink->text(), QStringLiteral("Account List"));
    EXPECT_EQ(WarningPopup->TargetPage, TPage::Accounts);
    EXPECT_TRUE(WarningPopup->lblMessage->text().startsWith("Quillon found a new unprotected"));
    delete WarningPopup.data();

    // The next start knows the account: protection stays on, and nothing is said.
    form.reset();
    // A fresh list and form act as the next start: the account stays enabled, no flag is set, no
    // warning opens, and the window stays hidden.
    accounts = std::make_unique<xqvAccountList::TAccountList>();
    form = std::make_unique<TFarlakeQuillonMainForm>(TMainFormSettings{.Accounts = accounts.get()});
    Settle();
    EXPECT_TRUE(accounts->GetAccount(0)->GetEnabled());
    EXPECT_FALSE(NewAccountsProtected);
    EXPECT_FALSE(WarningPopup);
    EXPECT_FALSE(form->isVisible());
}

class EndOfSessionTest : public MainFormTest {
  protected:
    void SetUp() override {
        // The options store is rooted inside this test's environment.
        options = std::make_unique<xqvOptions::TOptions>(env.Path("prog/quillon"));
        MainFormTest::SetUp();
    }
    void TearDown() override {
        MainFormTest::TearDown();
        options.reset();
        // Prompt flags are process-wide, and the accepted end of session sets this one.
        xqvOE::ClearPromptFlag(xqvOE::kPromptLogonEnding);
    }
};

TEST_F(EndOfSessionTest, RefusedDuringAPop3SessionAcceptedWithoutAsking) {
    form->show();
    // One running session makes the query refuse: Result 0, no ending, no close, and no prompt
    // flag.
    options->ChangeSessionCount(true);
    TMessage busy{platform::bus::WM_QUERYENDSESSION, 0, 0, 0};
    form->HandleMessage(busy);
    Settle();
    EXPECT_EQ(busy.Result, 0);
    EXPECT_FALSE(ProgramEnding);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(xqvOE::GetPromptFlags() & xqvOE::kPromptLogonEnding, 0);

    // Back to zero sessions, the query accepts: it sets ending and the prompt flag, closes on the
    // next event round, and the options store forgets the window.
    options->ChangeSessionCount(false);
    TMessage idle{platform::bus::WM_QUERYENDSESSION, 0, 0, 0};
    form->HandleMessage(idle);
    EXPECT_EQ(idle.Result, 1);
    EXPECT_TRUE(ProgramEnding);
    EXPECT_NE(xqvOE::GetPromptFlags() & xqvOE::kPromptLogonEnding, 0);
    Settle();
    EXPECT_EQ(closes, 1);  // closed without the dialog (AskClose would fail the test)
    EXPECT_EQ(options->GetMainWindow(), nullptr);
}

TEST_F(EndOfSessionTest, TrayStateFollowsTheOptionsStore) {
    // The form registers itself with the options store as its main window.
    EXPECT_EQ(options->GetMainWindow(), form.get());
    // Receiving switches the tray to the downloading icons and starts the animation; ending it
    // restores the normal icons and stops the timer.
    options->BeginReceiving(1);
    EXPECT_EQ(form->TrayState().IconList(), xqvOptions::TTrayIconList::ilDownloading);
    EXPECT_TRUE(form->AnimationTimer->isActive());
    options->EndReceiving(1);
    EXPECT_EQ(form->TrayState().IconList(), xqvOptions::TTrayIconList::ilNormal);
    EXPECT_FALSE(form->AnimationTimer->isActive());
}

}  // namespace
}  // namespace xqvMainForm
