// The E-mail Accounts page and the account dialog, driven through the main
// window on the offscreen platform with a private registry, real listeners and
// a private Dovecot: the list and details of every kind, protection on and
// off, new, edit and delete, each refused input, and the refill on message
// 1331 and after the automation object changed the accounts.
#include "ui/xqvAccountsForm/xqvAccountsForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <future>

#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvAccounts/support/AccountFixture.h"
#include "core/xqvAutomate/xqvAutomate.h"
#include "core/xqvOE/xqvOE.h"
#include "core/xqvPrompt/Prompt.h"
#include "platform/net/Connection.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "support/DBusDaemon.h"
#include "support/Dovecot.h"
#include "support/Processes.h"
#include "support/TestEnv.h"
#include "ui/QtAdapter/QtDispatcher.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvEditAccount/xqvEditAccount.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvAccountsForm {
namespace {

using namespace std::chrono_literals;
namespace reg = platform::registry;
using accounttest::Accepts;
using accounttest::Offer;
using accounttest::RecordingClients;
using xqvAccountList::TAccountList;
using xqvAccounts::TPOP3Account;
using xqvEditAccount::TEditAccountForm;
using xqvMainForm::TFarlakeQuillonMainForm;
using xqvMainForm::TPage;

constexpr const char* kPOP3 = "\\Software\\Farlake\\Quillon\\FLQNAS\\POP3";
constexpr const char* kHomeUID = "6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E";
constexpr const char* kWorkUID = "1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D";
constexpr const char* kEudoraUID = "0D4E1C2B-3A49-4F58-9E6D-7C8B9A0F1E2D";

class RecordingPrompt : public xqvPrompt::IPrompt {
  public:
    xqvPrompt::TPromptResult MessageBox(const std::string&, const std::string& text,
                                        xqvPrompt::TPromptKind,
                                        xqvPrompt::TPromptButtons buttons) override {
        shown.push_back(text);
        if (buttons == xqvPrompt::TPromptButtons::OK) return xqvPrompt::TPromptResult::OK;
        return answerYes ? xqvPrompt::TPromptResult::Yes : xqvPrompt::TPromptResult::No;
    }
    std::vector<std::string> shown;
    bool answerYes = true;
};

std::string RecordKey(const std::string& uid) { return std::string(kPOP3) + "\\" + uid; }

std::string POP3Record(const std::string& uid, const std::string& name, const std::string& server,
                       int port, int localPort, bool enabled) {
    char dword[16];
    std::string s = "[HKEY_CURRENT_USER" + RecordKey(uid) + "]\n";
    s += "\"FLQNUIS\"=\"" + uid + "\"\n\"FLQNANS\"=\"" + name + "\"\n";
    s += "\"FLQNDNS\"=\"Ann Example\"\n\"FLQNEMAS\"=\"ann@example.org\"\n";
    s += "\"FLQNPPPS\"=\"" + server + "\"\n";
    std::snprintf(dword, sizeof dword, "%08x", port);
    s += "\"FLQNPPPP\"=dword:" + std::string(dword) + "\n\"FLQNPPPPS\"=\"127.0.0.1\"\n";
    std::snprintf(dword, sizeof dword, "%08x", localPort);
    s += "\"FLQNPPPPP\"=dword:" + std::string(dword) + "\n";
    s += std::string("\"FLQNAAB\"=dword:0000000") + (enabled ? "1" : "0") + "\n\n";
    return s;
}

// A mail client's whole session through a listener: login, STAT, QUIT.
constexpr const char* kPoplibScript = R"(import poplib, sys
c = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=30)
c.user(sys.argv[2])
print('pass=' + c.pass_(sys.argv[3]).decode())
print('stat=%d' % c.stat()[0])
print('quit=' + c.quit().decode())
)";
// The same session, held open after the login until a file appears.
constexpr const char* kHeldScript = R"(import os, poplib, sys, time
c = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=30)
c.user(sys.argv[2])
c.pass_(sys.argv[3])
open(sys.argv[4], 'w').close()
end = time.time() + 30
while not os.path.exists(sys.argv[5]) and time.time() < end:
    time.sleep(0.05)
print('stat=%d' % c.stat()[0])
print('quit=' + c.quit().decode())
)";

class AccountsPageTest : public uitest::TUsesApp, public ::testing::Test {
  protected:
    testsupport::TestEnv env;
    QtAdapter::TQtDispatcher dispatcher;
    std::unique_ptr<xqvOptions::TOptions> options;
    RecordingPrompt prompt;
    RecordingClients clients;
    std::unique_ptr<TAccountList> accounts;
    std::unique_ptr<TFarlakeQuillonMainForm> form;
    TAccountsForm* page = nullptr;
    std::vector<int> ports;  // this test's listener ports

    void SetUp() override {
        reg::CreateKey(reg::HKEY_CURRENT_USER, "\\Software");
        options = std::make_unique<xqvOptions::TOptions>(env.Path("program/quillon"));
        ports = accounttest::UseTestListenerEnvironment(dispatcher, *options, env.Path("program"));
        xqvPrompt::SetPrompt(&prompt);
        xqvOE::SetMailClients(&clients);
        xqvOE::ClearPromptFlag(0xFF);
        xqvMainForm::ProgramEnding = false;
    }
    void TearDown() override {
        form.reset();
        accounts.reset();
        xqvMainForm::RegisterPage(TPage::Accounts, {});
        xqvMainForm::RegisterPage(TPage::About, {});
        options.reset();
        xqvOE::SetMailClients(nullptr);
        xqvPrompt::SetPrompt(nullptr);
        xqvAccounts::ListenerEnvironment() = {};
    }

    void Import(const std::string& body) {
        env.ImportReg("Windows Registry Editor Version 5.00\n\n" + body);
    }

    // onBus: the window publishes itself and its automation server on the session bus.
    void Open(bool onBus = false) {
        accounts = std::make_unique<TAccountList>();
        RegisterAccountsPage();
        form = std::make_unique<TFarlakeQuillonMainForm>(xqvMainForm::TMainFormSettings{
            .Accounts = accounts.get(), .Dispatcher = onBus ? &dispatcher : nullptr});
        form->show();
        form->ShowPage(TPage::Accounts);
        page = dynamic_cast<TAccountsForm*>(form->CurrentPage());
        ASSERT_NE(page, nullptr);
    }

    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < page->tvAccoutnList->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = page->tvAccoutnList->topLevelItem(i);
            rows.push_back(
                (item->text(0) + "|" + item->text(1) + "|" + item->text(2)).toStdString());
        }
        return rows;
    }
    void Select(int row) {
        page->tvAccoutnList->setCurrentItem(page->tvAccoutnList->topLevelItem(row));
    }
    std::string Details() const {
        std::string s = page->pnl_Accounts_Settings->title().toStdString();
        for (QLabel* l : {page->lbAccountName, page->lbDislpayName, page->lbEmailAddress,
                          page->lbPOP3Server, page->lbPOP3Port})
            s += "|" + l->text().toStdString();
        return s;
    }
    TPOP3Account* Account(const std::string& uid) const {
        return dynamic_cast<TPOP3Account*>(accounts->FindByUID(uid));
    }

    // Runs body on the account dialog once the action has opened it.
    void WithDialog(QAction* action, const std::function<void(TEditAccountForm&)>& body) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TEditAccountForm*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            body(*dialog);
            if (dialog->isVisible()) dialog->reject();
        });
        action->trigger();
        EXPECT_TRUE(ran);
    }
    static void Fill(TEditAccountForm& d, const std::string& name, const std::string& server,
                     const std::string& port) {
        d.edAccountName->setText(QString::fromStdString(name));
        d.edDisplayName->setText("Ann Example");
        d.edEmailAddress->setText("ann@example.org");
        d.edPOP3Server->setText(QString::fromStdString(server));
        d.edPOP3Port->setText(QString::fromStdString(port));
    }

    // Runs a program while the Qt loop serves the listeners' main-thread calls.
    int RunPumping(const std::vector<std::string>& argv, const std::string& out) {
        auto done =
            std::async(std::launch::async, [&] { return testsupport::RunProgram(argv, out); });
        EXPECT_TRUE(uitest::ProcessEventsUntil(
            [&] { return done.wait_for(0ms) == std::future_status::ready; }, 60000));
        return done.get();
    }
    // A client session held open after its login until Finish.
    struct THeldSession {
        std::string Ready_, Go, Out;
        std::future<int> Done;
        bool Ready() {
            return uitest::ProcessEventsUntil([&] { return std::filesystem::exists(Ready_); },
                                              30000);
        }
        std::string Finish() {
            testsupport::WriteFile(Go, "");
            uitest::ProcessEventsUntil(
                [&] { return Done.wait_for(0ms) == std::future_status::ready; }, 30000);
            const int rc = Done.get();
            return "rc=" + std::to_string(rc) + "\n" + testsupport::ReadFile(Out);
        }
    };
    THeldSession Hold(int port, const testsupport::Dovecot& dovecot, const std::string& name) {
        const std::string script = env.Path("held.py");
        testsupport::WriteFile(script, kHeldScript);
        THeldSession h{
            env.Path(name + ".ready"), env.Path(name + ".go"), env.Path(name + ".out"), {}};
        h.Done = std::async(
            std::launch::async,
            [argv = std::vector<std::string>{"/usr/bin/python3", script, std::to_string(port),
                                             dovecot.User(), dovecot.Password(), h.Ready_, h.Go},
             out = h.Out] { return testsupport::RunProgram(argv, out); });
        return h;
    }
    std::string Session(int port, const testsupport::Dovecot& dovecot) {
        const std::string script = env.Path("pop.py"), out = env.Path("pop.out");
        testsupport::WriteFile(script, kPoplibScript);
        std::remove(out.c_str());
        RunPumping(
            {"/usr/bin/python3", script, std::to_string(port), dovecot.User(), dovecot.Password()},
            out);
        return testsupport::ReadFile(out);
    }
};

TEST_F(AccountsPageTest, ListsEveryKindWithItsDetailsAndButtons) {
    Import(
        POP3Record(kHomeUID, "Home mail", "pop.example.org", 110, ports[0], true) +
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA\\" + kEudoraUID +
        "]\n\"FLQNUIS\"=\"" + kEudoraUID +
        "\"\n\"FLQNANS\"=\"Dominant\"\n\"FLQNPPPS\"=\"mail.example.com\"\n"
        "\"FLQNPPPP\"=dword:0000006e\n\"FLQNAAB\"=dword:00000000\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS\\OUTLOOK\\"
        "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D]\n\"FLQNANS\"=\"<b>Club</b>\"\n"
        "\"FLQNPPPS\"=\"pop3.example.net\"\n\"FLQNPPPP\"=dword:000003e3\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS]\n"
        "\"2B3C4D5E-6F70-4182-93A4-B5C6D7E8F901\"=\"\"\n\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001]\n"
        "\"Account Name\"=\"News\"\n\"POP3 Server\"=\"pop.news.example\"\n"
        "\"POP3 Port\"=dword:0000006e\n\"SMTP Email Address\"=\"me@news.example\"\n"
        "\"FLQNUIS\"=\"2B3C4D5E-6F70-4182-93A4-B5C6D7E8F901\"\n");
    Open();
    ASSERT_TRUE(Accepts(ports[0]));
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"Home mail|Protected|POP3", "Dominant|Unprotected|Eudora",
                                        "<b>Club</b>|Unprotected|Microsoft Outlook",
                                        "News|Unprotected|Outlook Express"}));
    EXPECT_EQ(page->tvAccoutnList->headerItem()->text(2), "Type of Account");
    EXPECT_EQ(page->lbl_Accounts_Warning->text().toStdString(), kWarningText);
    EXPECT_EQ(page->cbEnableProtection->text(), " Enable Spam Protection for this Account");
    EXPECT_EQ(page->btn_Accounts_New->toolTip(), "FLQNP00043");
    EXPECT_EQ(page->btn_Accounts_Edit->toolTip(), "FLQNP00044");

    struct Case {
        int Row;
        std::string Details;
        bool Edit, Delete, Checked;
    } cases[] = {
        // Protected: where the mail client is pointed.
        {0,
         "Account Settings - Home mail|Home mail|Ann Example|ann@example.org|127.0.0.1|" +
             std::to_string(ports[0]),
         true, true, true},
        {1, "Account Settings - Dominant|Dominant|||mail.example.com|110", false, true, false},
        // Outside texts are plain text, tags and all.
        {2, "Account Settings - <b>Club</b>|<b>Club</b>|||pop3.example.net|995", false, true,
         false},
        {3, "Account Settings - News|News|User|me@news.example|pop.news.example|110", false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Row);
        Select(c.Row);
        EXPECT_EQ(Details(), c.Details);
        EXPECT_EQ(page->aEditAccount->isEnabled(), c.Edit);
        EXPECT_EQ(page->aDeleteAccount->isEnabled(), c.Delete);
        EXPECT_EQ(page->btn_Accounts_Edit->isEnabled(), c.Edit);
        EXPECT_EQ(page->btn_Accounts_Delete->isEnabled(), c.Delete);
        EXPECT_EQ(page->cbEnableProtection->isChecked(), c.Checked);
    }
    for (QLabel* l : {page->lbAccountName, page->lbPOP3Server})
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    // The box followed the selection without switching anything.
    EXPECT_TRUE(Accepts(ports[0]));
    EXPECT_TRUE(Account(kHomeUID)->GetFiltering());
    EXPECT_FALSE(accounts->GetAccount(1)->GetFiltering());
}

TEST_F(AccountsPageTest, AnEmptyListShowsNoDetailsAndNoEditOrDelete) {
    Open();
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Details(), "Account Settings|||||");
    EXPECT_FALSE(page->aEditAccount->isEnabled());
    EXPECT_FALSE(page->aDeleteAccount->isEnabled());
    EXPECT_TRUE(page->aNewAccount->isEnabled());
}

TEST_F(AccountsPageTest, ProtectionSwitchStopsAndStartsTheListener) {
    Import(POP3Record(kHomeUID, "Home mail", "pop.example.org", 110, ports[0], true));
    Open();
    ASSERT_TRUE(Accepts(ports[0]));
    page->cbEnableProtection->click();
    EXPECT_FALSE(Accepts(ports[0]));
    EXPECT_EQ(Rows(), std::vector<std::string>{"Home mail|Unprotected|POP3"});
    EXPECT_EQ(Details(),
              "Account Settings - Home mail|Home mail|Ann Example|ann@example.org|"
              "pop.example.org|110");
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, RecordKey(kHomeUID), "FLQNAAB")->AsDword(),
              0u);

    page->cbEnableProtection->click();
    EXPECT_TRUE(Accepts(Account(kHomeUID)->LocalPort));
    EXPECT_EQ(Rows(), std::vector<std::string>{"Home mail|Protected|POP3"});
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, RecordKey(kHomeUID), "FLQNAAB")->AsDword(),
              1u);
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(AccountsPageTest, ANewAccountStartsItsListenerThroughWhichTheClientReachesTheServer) {
    testsupport::Dovecot dovecot(env.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    dovecot.AddMessage("From: a@example.org\r\nSubject: Hello\r\n\r\nHi.\r\n");
    Import(POP3Record(kHomeUID, "Home mail", "127.0.0.1", dovecot.Port(), ports[0], true));
    Open();
    const xqvListener::TListener* homeListener = Account(kHomeUID)->GetListener();

    // Cancel leaves nothing behind.
    WithDialog(page->aNewAccount, [&](TEditAccountForm& d) {
        EXPECT_EQ(d.windowTitle(), "New Account");
        EXPECT_EQ(d.edAccountName->text(), "");
        EXPECT_EQ(d.edPOP3Port->text(), "110");
        Fill(d, "Work", "127.0.0.1", std::to_string(dovecot.Port()));
        d.btnCancel->click();
    });
    EXPECT_EQ(reg::SubKeyNames(reg::HKEY_CURRENT_USER, kPOP3)->size(), 1u);

    WithDialog(page->aNewAccount, [&](TEditAccountForm& d) {
        // Blanks around the texts are not kept.
        Fill(d, "  Work ", " 127.0.0.1 ", " " + std::to_string(dovecot.Port()) + " ");
        d.spSkinButton1->click();
        EXPECT_FALSE(d.isVisible());
    });
    ASSERT_EQ(Rows(),
              (std::vector<std::string>{"Home mail|Protected|POP3", "Work|Protected|POP3"}));
    EXPECT_EQ(page->tvAccoutnList->currentItem()->text(0), "Work");
    auto* work = dynamic_cast<TPOP3Account*>(accounts->GetAccount(1));
    ASSERT_NE(work, nullptr);
    EXPECT_TRUE(work->HasListener());
    EXPECT_NE(work->LocalPort, ports[0]);
    EXPECT_EQ(work->GetPOP3Server(), "127.0.0.1");
    // Only the new account started; the other's listener is the one it had.
    EXPECT_EQ(Account(kHomeUID)->GetListener(), homeListener);
    // Saved at once.
    const std::string key = work->KeyPath;
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, key, "FLQNANS")->AsText(), "Work");
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, key, "FLQNPPPPP")->AsDword(),
              static_cast<uint32_t>(work->LocalPort));
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, key, "FLQNAAB")->AsDword(), 1u);

    const std::string transcript = Session(work->LocalPort, dovecot);
    EXPECT_NE(transcript.find("pass=+OK"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("stat=1"), std::string::npos) << transcript;
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(AccountsPageTest, OKRestartsOnlyTheEditedAccountAndASessionOnAnotherGoesOn) {
    testsupport::Dovecot dovecot(env.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    dovecot.AddMessage("From: a@example.org\r\nSubject: Hello\r\n\r\nHi.\r\n");
    // Home names a server where no one listens until the user puts it right.
    const int nowhere = testsupport::FreeTcpPort();
    Import(POP3Record(kHomeUID, "Home mail", "127.0.0.1", nowhere, ports[0], true) +
           POP3Record(kWorkUID, "Work", "127.0.0.1", dovecot.Port(), ports[1], true));
    Open();
    ASSERT_EQ(Rows().size(), 2u);

    // A session on Work, held open across the edit of Home.
    THeldSession work = Hold(ports[1], dovecot, "work");
    ASSERT_TRUE(work.Ready());
    page->SelectUID(kHomeUID);
    WithDialog(page->aEditAccount, [&](TEditAccountForm& d) {
        EXPECT_EQ(d.windowTitle(), "Edit Account Home mail");
        EXPECT_EQ(d.edPOP3Server->text(), "127.0.0.1");
        EXPECT_EQ(d.edPOP3Port->text().toStdString(), std::to_string(nowhere));
        d.edAccountName->setText("Home");
        d.edPOP3Server->setText("localhost");
        d.edPOP3Port->setText(QString::number(dovecot.Port()));
        d.spSkinButton1->click();
        EXPECT_FALSE(d.isVisible());
    });
    const std::string workTranscript = work.Finish();
    EXPECT_NE(workTranscript.find("stat=1"), std::string::npos) << workTranscript;
    EXPECT_NE(workTranscript.find("quit=+OK"), std::string::npos) << workTranscript;

    TPOP3Account* home = Account(kHomeUID);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->LocalPort, ports[0]);
    // Records load in the order of their keys.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Work|Protected|POP3", "Home|Protected|POP3"}));
    EXPECT_EQ(page->tvAccoutnList->currentItem()->text(0), "Home");
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, RecordKey(kHomeUID), "FLQNPPPS")->AsText(),
              "localhost");
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, RecordKey(kHomeUID), "FLQNANS")->AsText(),
              "Home");
    // The listener was started again with the new server, at the same port.
    EXPECT_NE(Session(ports[0], dovecot).find("stat=1"), std::string::npos);

    // A change of the names alone keeps the listener and its session.
    THeldSession homeSession = Hold(ports[0], dovecot, "home");
    ASSERT_TRUE(homeSession.Ready());
    page->SelectUID(kHomeUID);
    WithDialog(page->aEditAccount, [&](TEditAccountForm& d) {
        d.edDisplayName->setText("Ann");
        d.spSkinButton1->click();
    });
    EXPECT_EQ(Account(kHomeUID)->GetDisplayName(), "Ann");
    const std::string homeTranscript = homeSession.Finish();
    EXPECT_NE(homeTranscript.find("quit=+OK"), std::string::npos) << homeTranscript;
}

TEST_F(AccountsPageTest, ARefusedValueSaysWhyAndChangesNothing) {
    Import(POP3Record(kHomeUID, "Home mail", "pop.example.org", 110, ports[0], true));
    Open();
    const std::string before =
        reg::ExportRegText(reg::HKEY_CURRENT_USER, "\\Software\\Farlake\\Quillon\\FLQNAS");
    using xqvEditAccount::TField;
    struct Case {
        std::string Name, Server, Port;
        TField Focus;
        std::string Reason;  // a part of the message
    } cases[] = {
        {"", "pop.example.org", "110", TField::AccountName, "account's name"},
        {"Work", "pop.example.org", "11x", TField::POP3Port, "\"11x\" is no port"},
        {"Work", "pop.example.org", "0", TField::POP3Port, "from 1 to 65535"},
        {"Work", "pop.example.org", "70000", TField::POP3Port, "from 1 to 65535"},
        {"Work", "   ", "110", TField::POP3Server, "POP3 server"},
        // This program's own listener, by its port or any port of its ranges.
        {"Work", "127.0.0.1", std::to_string(ports[0]), TField::POP3Server, "own listener"},
        {"Work", "localhost", std::to_string(ports[3]), TField::POP3Server, "own listener"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Port + " " + c.Name + " " + c.Server);
        prompt.shown.clear();
        WithDialog(page->aNewAccount, [&](TEditAccountForm& d) {
            Fill(d, c.Name, c.Server, c.Port);
            d.spSkinButton1->click();
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.focusWidget(), d.Edit(c.Focus));
            EXPECT_EQ(d.Edit(c.Focus)->selectedText(), d.Edit(c.Focus)->text());
        });
        ASSERT_EQ(prompt.shown.size(), 1u);
        EXPECT_NE(prompt.shown[0].find(c.Reason), std::string::npos) << prompt.shown[0];
    }
    // A display name of blanks only, in the edit of an existing account.
    prompt.shown.clear();
    Select(0);
    WithDialog(page->aEditAccount, [&](TEditAccountForm& d) {
        d.edDisplayName->setText("  \t ");
        d.edPOP3Server->setText("other.example.org");
        d.spSkinButton1->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.focusWidget(), d.edDisplayName);
    });
    EXPECT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(Account(kHomeUID)->GetPOP3Server(), "pop.example.org");

    // No free local port: told, and the account is not made.
    prompt.shown.clear();
    xqvAccounts::ListenerEnvironment().PortRanges = {
        {static_cast<uint16_t>(ports[0]), static_cast<uint16_t>(ports[0])}};
    WithDialog(page->aNewAccount, [&](TEditAccountForm& d) {
        Fill(d, "Work", "pop.example.org", "110");
        d.spSkinButton1->click();
        EXPECT_TRUE(d.isVisible());
    });
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0], "Unable to assign a port!");

    EXPECT_EQ(Rows(), std::vector<std::string>{"Home mail|Protected|POP3"});
    EXPECT_EQ(reg::ExportRegText(reg::HKEY_CURRENT_USER, "\\Software\\Farlake\\Quillon\\FLQNAS"),
              before);
    EXPECT_TRUE(Accepts(ports[0]));
}

TEST_F(AccountsPageTest, DeleteAsksAndOffersTheClientRestartOnceTheAccountIsGone) {
    Import(POP3Record(kHomeUID, "Home mail", "pop.example.org", 110, ports[0], true) +
           "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA\\" + kEudoraUID +
           "]\n\"FLQNUIS\"=\"" + kEudoraUID +
           "\"\n\"FLQNANS\"=\"Dominant\"\n\"FLQNPPPS\"=\"mail.example.com\"\n"
           "\"FLQNPPPP\"=dword:0000006e\n\"FLQNAAB\"=dword:00000000\n");
    Open();
    const std::string eudoraKey =
        std::string("\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA\\") + kEudoraUID;
    clients.running[0] = true;
    bool goneWhenOffered = false;
    clients.onOffer = [&] { goneWhenOffered = !reg::KeyExists(reg::HKEY_CURRENT_USER, eudoraKey); };

    prompt.answerYes = false;
    Select(1);
    page->aDeleteAccount->trigger();
    EXPECT_EQ(prompt.shown,
              std::vector<std::string>{
                  "You are about to delete E-mail Account \"Dominant\"\r\nAre you sure?"});
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_TRUE(clients.offers.empty());

    prompt.answerYes = true;
    Select(1);
    page->btn_Accounts_Delete->click();
    EXPECT_EQ(Rows(), std::vector<std::string>{"Home mail|Protected|POP3"});
    EXPECT_EQ(clients.offers, (std::vector<Offer>{{xqvOE::TClientKind::Eudora, true}}));
    EXPECT_TRUE(goneWhenOffered);

    Select(0);
    page->aDeleteAccount->trigger();
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(reg::KeyExists(reg::HKEY_CURRENT_USER, RecordKey(kHomeUID)));
    EXPECT_FALSE(Accepts(ports[0]));
    EXPECT_EQ(clients.offers.size(), 1u);
}

TEST_F(AccountsPageTest, TheListIsRefilledOn1331AndAfterTheAutomationObjectChangedIt) {
    Import(POP3Record(kHomeUID, "Home mail", "pop.example.org", 110, ports[0], false));
    Open();
    TPOP3Account* added = accounts->AddPOP3Account();
    added->SetName("Added");
    platform::messages::TMessage reload{platform::messages::WM_RELOAD_ACCOUNTS, 0, 0, 0};
    page->ProgramMessage(reload);
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"Home mail|Unprotected|POP3", "Added|Unprotected|POP3"}));
    EXPECT_EQ(page->tvAccoutnList->currentItem()->text(0), "Home mail");

    // A plug-in registers an account and frees it again while the page is open.
    xqvAutomate::TFLQuillon automation(form.get());
    Quillon_TLB::TAccountSettings eudora;
    eudora.Name = "Dominant";
    eudora.POP3Server = "mail.example.com";
    eudora.POP3Port = 110;
    eudora.AccountType = Quillon_TLB::atEudora;
    automation.GetAccountSettings(eudora);
    ASSERT_EQ(Rows().size(), 3u);
    EXPECT_EQ(Rows()[2], "Dominant|Protected|Eudora");
    Select(2);
    automation.DeleteAccount("Dominant", Quillon_TLB::atEudora);
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Details().rfind("Account Settings - Home mail", 0), 0u);
}

TEST_F(AccountsPageTest, ShowAccountsOverTheBusOpensThisPageAndARegistrationRefillsIt) {
    testsupport::DBusDaemon bus(env.Root());
    ASSERT_TRUE(bus.Running()) << bus.Error();
    Import(POP3Record(kHomeUID, "Home mail", "pop.example.org", 110, ports[0], false));
    // Another page is shown when the call comes.
    xqvMainForm::RegisterPage(TPage::About,
                              [](TFarlakeQuillonMainForm& owner) { return new QWidget(&owner); });
    Open(true);
    ASSERT_TRUE(uitest::ProcessEventsUntil(Quillon_TLB::IsQuillonRunning));
    form->ShowPage(TPage::About);
    EXPECT_EQ(form->ShownPage(), TPage::About);

    auto shown = std::async(std::launch::async, [] {
        int32_t window = 0;
        return Quillon_TLB::TFLQuillonProxy().ShowAccounts(window);
    });
    ASSERT_TRUE(uitest::ProcessEventsUntil(
        [&] { return shown.wait_for(0ms) == std::future_status::ready; }, 20000));
    EXPECT_TRUE(shown.get());
    page = dynamic_cast<TAccountsForm*>(form->CurrentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Rows(), std::vector<std::string>{"Home mail|Unprotected|POP3"});

    auto registered = std::async(std::launch::async, [] {
        Quillon_TLB::TAccountSettings a;
        a.Name = "Dominant";
        a.POP3Server = "mail.example.com";
        a.POP3Port = 110;
        a.AccountType = Quillon_TLB::atEudora;
        return Quillon_TLB::TFLQuillonProxy().GetAccountSettings(a);
    });
    ASSERT_TRUE(uitest::ProcessEventsUntil(
        [&] { return registered.wait_for(0ms) == std::future_status::ready; }, 20000));
    EXPECT_TRUE(registered.get());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Home mail|Unprotected|POP3",
                                                "Dominant|Protected|Eudora"}));
}

TEST_F(AccountsPageTest, AnAccountFreedWhileTheDialogIsOpenIsNeverUsed) {
    Import(POP3Record(kHomeUID, "Home mail", "pop.example.org", 110, ports[0], true));
    Open();
    // Reloaded meanwhile: the same record is a new object, found again by its UID.
    Select(0);
    WithDialog(page->aEditAccount, [&](TEditAccountForm& d) {
        accounts->Reload();
        d.edPOP3Server->setText("other.example.org");
        d.spSkinButton1->click();
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(Account(kHomeUID)->GetPOP3Server(), "other.example.org");
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, RecordKey(kHomeUID), "FLQNPPPS")->AsText(),
              "other.example.org");

    // Removed meanwhile: the user is told, and nothing is made again.
    prompt.shown.clear();
    Select(0);
    WithDialog(page->aEditAccount, [&](TEditAccountForm& d) {
        accounts->RemoveAccount(accounts->FindByUID(kHomeUID));
        d.edPOP3Server->setText("third.example.org");
        d.spSkinButton1->click();
        EXPECT_FALSE(d.isVisible());
    });
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_NE(prompt.shown[0].find("no longer there"), std::string::npos);
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(reg::KeyExists(reg::HKEY_CURRENT_USER, RecordKey(kHomeUID)));
}

TEST_F(AccountsPageTest, DetectNewAccountsProtectsANewOutlookExpressAccount) {
    Open();
    EXPECT_TRUE(Rows().empty());
    Import(
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001]\n"
        "\"Account Name\"=\"News\"\n\"POP3 Server\"=\"pop.news.example\"\n"
        "\"POP3 Port\"=dword:0000006e\n");
    clients.running[0] = clients.running[1] = true;
    page->spSkinSpeedButton1->click();
    EXPECT_EQ(Rows(), std::vector<std::string>{"News|Protected|Outlook Express"});
    // Eudora and Outlook were offered their restart first.
    ASSERT_GE(clients.offers.size(), 2u);
    EXPECT_EQ(clients.offers[0], (Offer{xqvOE::TClientKind::Eudora, true}));
    EXPECT_EQ(clients.offers[1], (Offer{xqvOE::TClientKind::Outlook, true}));
    EXPECT_TRUE(page->isEnabled());
    EXPECT_TRUE(form->NavButtons[0]->isEnabled() == xqvMainForm::PageExists(TPage::Quarantine));
    EXPECT_TRUE(xqvMainForm::NewAccountsProtected);
}

}  // namespace
}  // namespace xqvAccountsForm
