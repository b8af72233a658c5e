/*
 * Tests the Whitelist page of the main window through the PageTest fixture. Each test seeds the
 * white or black list in the options store, opens the page with OpenWhite, and clicks its buttons.
 * Steps queued on a TModalScript drive each modal dialog the page opens. The test then compares
 * the view's column, the group title, the stored rows and the recorded message boxes. Left() tells
 * a test whether its queued steps were all used. ImportTest prepares a WAB file, registry values
 * and an Eudora nickname file before each test so the Import button has address books to read, and
 * clears the Outlook factory afterwards.
 */
#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>

#include "core/xqvXMLStorage/AddressImport.h"
#include "platform/log/ProgramLog.h"
#include "shared/OutlookModel/OutlookModel.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/xqvUtils/xqvUtils.h"
#include "support/OutlookFake.h"
#include "ui/xqvAddressListPage/support/PageFixture.h"

namespace pagetest {
namespace {

using xqvPrompt::TPromptKind;
using xqvPrompt::TPromptResult;

// Adds no state to PageTest; it only gives the page tests their suite name.
class WhiteListPage : public PageTest {};

TEST_F(WhiteListPage, AnEmptyListOffersOnlyAddImportAndDeselect) {
    auto& page = OpenWhite();
    EXPECT_EQ(page.lblTitle->text(), "Whitelist");
    EXPECT_EQ(page.Group->objectName(), "pnl_Whitelist_List");
    // The row count is part of the group title, so an empty list reads "[0 item(s)]".
    EXPECT_EQ(page.Group->title(), "Trusted E-mail Addresses [0 item(s)]");
    EXPECT_EQ(page.View->objectName(), "lvWhiteList");
    EXPECT_EQ(page.View->headerItem()->text(0), "E-mail Address");
    EXPECT_EQ(page.View->columnCount(), 1);
    EXPECT_EQ(page.View->columnWidth(0), 250);
    // The expected state of each button on an empty list with no selection: Edit, Delete and
    // Select All are off, while Add, Import and Deselect All are on.
    const struct {
        QPushButton* button;
        const char* name;
        const char* text;
        const char* hint;
        bool enabled;
    } buttons[] = {
        {page.btnAdd, "btn_Whitelist_Add", "Add E-mail Address", "FLQNP00018", true},
        {page.btnEdit, "btn_Whitelist_Edit", "Edit E-mail Address", "FLQNP00019", false},
        {page.btnDelete, "btn_Whitelist_Delete", "Delete E-mail Address", "FLQNP00020", false},
        {page.btnImport, "btn_Whitelist_Import", "Import Address Book", "FLQNP00021", true},
        {page.btnSelectAll, "btn_Whitelist_SelectAll", "Select All", "FLQNP00022", false},
        {page.btnDeselectAll, "btn_Whitelist_DeselectAll", "Deselect All", "FLQNP00023", true},
    };
    for (const auto& b : buttons) {
        // ASSERT ends the test before a null button is dereferenced, and the streamed name tells
        // which button was missing.
        ASSERT_NE(b.button, nullptr) << b.name;
        EXPECT_EQ(b.button->objectName(), b.name);
        EXPECT_EQ(b.button->text(), b.text);
        EXPECT_EQ(b.button->toolTip(), b.hint);
        EXPECT_EQ(b.button->isEnabled(), b.enabled) << b.name;
    }
    EXPECT_EQ(page.View->toolTip(), "FLQNP00017");
    // The main form's own button for this page stays enabled while the page is shown.
    EXPECT_TRUE(form->findChild<QPushButton*>("btn_Whitelist")->isEnabled());
}

TEST_F(WhiteListPage, ShowsTheListInItsOwnOrderAndFollowsTheSelection) {
    White().AddAddresses({"zed@example.com", "Amy@example.com", "bob@example.com"});
    auto& page = OpenWhite();
    // Rows keep the order in which they were stored, not sorted ("zed" before "Amy"), and keep
    // their case.
    EXPECT_EQ(Column(*page.View),
              (std::vector<std::string>{"zed@example.com", "Amy@example.com", "bob@example.com"}));
    EXPECT_EQ(page.Group->title(), "Trusted E-mail Addresses [3 item(s)]");
    EXPECT_TRUE(page.btnSelectAll->isEnabled());
    // One selected row enables both Edit and Delete.
    Select(*page.View, {1});
    EXPECT_TRUE(page.btnEdit->isEnabled());
    EXPECT_TRUE(page.btnDelete->isEnabled());
    // Two selected rows turn Edit off, because Edit works on one row, but leave Delete on.
    Select(*page.View, {0, 2});
    EXPECT_FALSE(page.btnEdit->isEnabled());
    EXPECT_TRUE(page.btnDelete->isEnabled());
    page.btnSelectAll->click();
    EXPECT_EQ(page.View->selectedItems().size(), 3);
    page.btnDeselectAll->click();
    EXPECT_TRUE(page.View->selectedItems().empty());
    EXPECT_FALSE(page.btnDelete->isEnabled());
}

TEST_F(WhiteListPage, AddOffersAPlaceholderAndStoresTheAddressPart) {
    auto& page = OpenWhite();
    std::string caption, shown;
    {
        // The first dialog is only looked at and cancelled: its caption and its prefilled
        // placeholder text are recorded, and nothing is stored.
        uitest::TModalScript script;
        script.Then(Look(caption, shown));
        page.btnAdd->click();
        EXPECT_EQ(script.Left(), 0u);
    }
    EXPECT_EQ(caption, "Add E-mail Address");
    EXPECT_EQ(shown, xqvAddressListPage::kPlaceholderAddress);
    EXPECT_EQ(White().Count(), 0u);  // Cancel

    uitest::TModalScript script;
    script.Then(Type("  New Friend <friend@example.com> ", true, "Add E-mail Address"))
        .Then(Type(xqvAddressListPage::kPlaceholderAddress))
        .Then(Type("FRIEND@example.com"));
    for (int i = 0; i < 3; ++i) page.btnAdd->click();
    EXPECT_EQ(
        Addresses(White()),
        (std::vector<std::string>{"friend@example.com", xqvAddressListPage::kPlaceholderAddress}));
    // The view mirrors the stored rows in the same order.
    EXPECT_EQ(Column(*page.View), Addresses(White()));
    EXPECT_EQ(page.Group->title(), "Trusted E-mail Addresses [2 item(s)]");
    // The duplicate typed in the third dialog is dropped without any message box.
    EXPECT_TRUE(prompt.Shown.empty());
}

TEST_F(WhiteListPage, TheDialogRefusesWhatIsNoAddressAndStaysOpen) {
    White().AddAddress("keep@example.com");
    auto& page = OpenWhite();
    // Each refused text paired with its warning: empty and blank input share one message, and the
    // others quote the text exactly as typed.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "Please type an e-mail address."},
        {"   ", "Please type an e-mail address."},
        {"joe", "\"joe\" is not an e-mail address."},
        {"joe@", "\"joe@\" is not an e-mail address."},
        {"Joe Bloggs <>", "\"Joe Bloggs <>\" is not an e-mail address."},
    };
    for (const auto& [text, message] : refused) {
        // Each text is tried through Add and through Edit of the selected row; the expected
        // outcome is the same for both.
        for (bool edit : {false, true}) {
            prompt.Shown.clear();
            uitest::TModalScript script;
            // An init-capture gives the lambda a reference to the structured binding. The step
            // then checks that the dialog is still open with the refused text and cancels it.
            script.Then(Type(text)).Then([&, &text = text](QWidget& modal) {
                // Still open after the refusal, with the text to correct.
                auto* dialog = qobject_cast<TEditAddressForm*>(&modal);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->edAddress->text().toStdString(), text);
                dialog->btnCancel->click();
            });
            // A row is selected before each click so that Edit has a row to work on.
            Select(*page.View, {0});
            (edit ? page.btnEdit : page.btnAdd)->click();
            EXPECT_EQ(script.Left(), 0u) << text;
            ASSERT_EQ(prompt.Shown.size(), 1u) << text;
            EXPECT_EQ(prompt.Shown[0].Text, message);
            EXPECT_EQ(prompt.Shown[0].Kind, TPromptKind::Warning);
            // After every refusal the store still holds only its one original row.
            EXPECT_EQ(Addresses(White()), std::vector<std::string>{"keep@example.com"}) << text;
        }
    }
}

TEST_F(WhiteListPage, EditReplacesOnlyARealChange) {
    White().AddAddresses({"one@example.com", "two@example.com", "three@example.com"});
    // MatchAddress gives this row a hit count, which the test later expects to be 1. This shows
    // whether an edit keeps or resets the count.
    White().MatchAddress("one@example.com");
    auto& page = OpenWhite();
    std::string caption, shown;
    {
        uitest::TModalScript script;
        // Look checks the Edit caption and the prefilled address. The second step then confirms
        // the same address, which is an edit that changes nothing.
        script.Then(Look(caption, shown)).Then(Type("one@example.com"));
        Select(*page.View, {0});
        page.btnEdit->click();
        EXPECT_EQ(caption, "Edit E-mail Address");
        EXPECT_EQ(shown, "one@example.com");
        Select(*page.View, {0});
        page.btnEdit->click();  // unchanged: the row keeps its place and its hit
    }
    EXPECT_EQ(Column(*page.View), (std::vector<std::string>{"one@example.com", "two@example.com",
                                                            "three@example.com"}));
    // The unchanged edit kept the row in first place and kept its hit count.
    EXPECT_EQ(White().Find("one@example.com")->HitCount, 1);

    {
        // Into another row's address: refused, nothing is lost.
        uitest::TModalScript script;
        // The first step tries to turn row 0 into another row's address in a different case.
        // Because the dialog stays open after the refusal, the second step cancels it.
        script.Then(Type("TWO@example.com")).Then(Type("", false));
        Select(*page.View, {0});
        page.btnEdit->click();
        // The duplicate is found regardless of case, yet the message quotes the address as it was
        // typed.
        EXPECT_EQ(prompt.Texts(),
                  std::vector<std::string>{"TWO@example.com is already on the Whitelist."});
        EXPECT_EQ(White().Count(), 3u);
    }
    uitest::TModalScript script;
    // A real change: only the bracketed part is kept, the old row is removed, and the new address
    // is appended at the end.
    script.Then(Type("Uno <uno@example.com>"));
    Select(*page.View, {0});
    page.btnEdit->click();
    EXPECT_EQ(Column(*page.View), (std::vector<std::string>{"two@example.com", "three@example.com",
                                                            "uno@example.com"}));
    // The replacing row starts without the old row's hit count.
    EXPECT_EQ(White().Find("uno@example.com")->HitCount, 0);
}

TEST_F(WhiteListPage, AnAddressPutOnTheWhitelistLeavesTheBlacklist) {
    Black().AddAddresses({"friend@example.com", "other@example.com"});
    White().AddAddress("old@example.com");
    auto& page = OpenWhite();
    uitest::TModalScript script;
    script.Then(Type("Friend@example.com")).Then(Type("other@example.com"));
    page.btnAdd->click();
    EXPECT_EQ(Addresses(Black()), std::vector<std::string>{"other@example.com"});
    ASSERT_EQ(prompt.Shown.size(), 1u);
    EXPECT_EQ(prompt.Shown[0].Kind, TPromptKind::Information);
    EXPECT_EQ(prompt.Shown[0].Text,
              "Friend@example.com was on the Blacklist. It has been taken off the Blacklist and "
              "put on the Whitelist.");
    Select(*page.View, {0});
    page.btnEdit->click();  // a change into a black-listed address moves it too
    EXPECT_EQ(Black().Count(), 0u);
    EXPECT_EQ(Addresses(White()),
              (std::vector<std::string>{"Friend@example.com", "other@example.com"}));
    EXPECT_EQ(prompt.Shown.size(), 2u);
}

TEST_F(WhiteListPage, ALongTextIsTakenAsTheDialogHoldsIt) {
    auto& page = OpenWhite();
    // 250 + 12 + 38 = 300 characters, of which the dialog's field keeps 255: the 250 a's and
    // "@exam".
    const std::string text = std::string(250, 'a') + "@example.com" + std::string(38, 'b');
    ASSERT_EQ(text.size(), 300u);
    uitest::TModalScript script;
    script.Then([&](QWidget& modal) {
        auto* dialog = qobject_cast<TEditAddressForm*>(&modal);
        ASSERT_NE(dialog, nullptr);
        dialog->edAddress->setText(QString::fromStdString(text));
        EXPECT_EQ(dialog->edAddress->text().size(), 255);
        dialog->btnOK->click();
    });
    page.btnAdd->click();
    // The truncated text is stored as it stood in the field, without being refused.
    EXPECT_EQ(Addresses(White()), std::vector<std::string>{text.substr(0, 255)});
}

TEST_F(WhiteListPage, DeleteAsksOnceForAllTheSelectedAddresses) {
    White().AddAddresses({"a@example.com", "b@example.com", "c@example.com", "d@example.com",
                          "e@example.com", "f@example.com"});
    auto& page = OpenWhite();
    Select(*page.View, {0, 1, 3, 4, 5});
    // A No answer deletes nothing. Both clicks show the same Confirmation question, once for the
    // whole selection each time.
    prompt.Answer = TPromptResult::No;
    page.btnDelete->click();
    EXPECT_EQ(White().Count(), 6u);
    prompt.Answer = TPromptResult::Yes;
    page.btnDelete->click();
    EXPECT_EQ(prompt.Texts(),
              (std::vector<std::string>(2, "Are you sure you want to delete selected item(s)?")));
    EXPECT_EQ(prompt.Shown[1].Kind, TPromptKind::Confirmation);
    EXPECT_EQ(Addresses(White()), std::vector<std::string>{"c@example.com"});
    EXPECT_EQ(Column(*page.View), std::vector<std::string>{"c@example.com"});
    EXPECT_EQ(page.Group->title(), "Trusted E-mail Addresses [1 item(s)]");
    // Saved: a new store reads the same.
    TXMLList again(TXMLList::kWhiteList, xqvUtils::GetDataFolder());
    EXPECT_EQ(Addresses(again), std::vector<std::string>{"c@example.com"});
}

TEST_F(WhiteListPage, TheEndOfAPop3SessionRefillsThePage) {
    auto& page = OpenWhite();
    // The address is added to the store after the page was filled, so the view does not show it
    // yet.
    White().AddAddress("late@example.com");
    // A WM_MAIL_STATS message with non-zero values leaves the page as it was; only the all-zero
    // one below refills it.
    platform::messages::TMessage counts{platform::messages::WM_MAIL_STATS, 2, 1, 0};
    options->DispatchProgramMessage(counts);
    EXPECT_TRUE(Column(*page.View).empty());
    platform::messages::TMessage end{platform::messages::WM_MAIL_STATS, 0, 0, 0};
    options->DispatchProgramMessage(end);
    EXPECT_EQ(Column(*page.View), std::vector<std::string>{"late@example.com"});
}

class ImportTest : public WhiteListPage {
  protected:
    void SetUp() override {
        WhiteListPage::SetUp();
        const std::string wab = env.Path("book.wab");
        // Builds the WAB file's entry from two fixed bytes, "xyz" and a zero byte, followed by
        // each character of the address with a zero byte after it. Two zero bytes and 40 bytes of
        // 0x11 follow when the file is written.
        std::string entry = std::string("\x03\x30", 2) + "xyz" + std::string(1, '\0');
        for (char c : std::string("wab@example.com")) entry += std::string{c, '\0'};
        testsupport::WriteFile(wab, entry + std::string(2, '\0') + std::string(40, '\x11'));
        // The registry value under kWabFileNameKey points the importer at this file.
        RegistryCalls::SetRegistryValue(RegistryCalls::HKEY_CURRENT_USER,
                                        xqvXMLStorage::kWabFileNameKey, true,
                                        RegistryCalls::TRegKind::String, "", wab);
        // An Eudora nickname with two addresses. One of them is also in the WAB file, so the
        // import has a duplicate to drop.
        testsupport::WriteFile(env.Path("eudora/nndbase.txt"),
                               "alias nick eudora@example.com,wab@example.com\n");
        RegistryCalls::SetRegistryValue(
            RegistryCalls::HKEY_CURRENT_USER, "\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA", true,
            RegistryCalls::TRegKind::String, "DataPath", env.Path("eudora/config"));
    }
    void TearDown() override {
        // Clears the Outlook factory so that a fake installed by a test, which lives only as long
        // as that test, is not used after it.
        OutlookModel::SetOutlookApplicationFactory({});
        WhiteListPage::TearDown();
    }
};

TEST_F(ImportTest, WithoutOutlookTheOtherAddressBooksAreStillImported) {
    auto& page = OpenWhite();
    uitest::TModalScript script;
    // A dialog opening during the import would use this step and fail the test. Left() still being
    // 1 at the end shows that no dialog opened.
    script.Then(uitest::TModalScript::Unexpected());
    std::vector<platform::log::TLogLine> logged;
    platform::log::SetLogSink([&](const platform::log::TLogLine& line) { logged.push_back(line); });
    page.btnImport->click();
    // The sink is removed before the assertions so that later log lines do not go to this test's
    // local vector.
    platform::log::SetLogSink({});
    // The step that failed is in the program log, with its reason.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Unit, "xqvWhiteListForm");
    EXPECT_EQ(logged[0].What, "importing the Outlook contacts: Outlook is not available");
    EXPECT_EQ(Addresses(White()),
              (std::vector<std::string>{"wab@example.com", "eudora@example.com"}));
    EXPECT_EQ(Column(*page.View), Addresses(White()));
    EXPECT_TRUE(prompt.Shown.empty());
    // A second import finds every address already present and adds nothing.
    page.btnImport->click();
    EXPECT_EQ(White().Count(), 2u);
    EXPECT_EQ(script.Left(), 1u);
}

TEST_F(ImportTest, OutlookContactsComeBetweenTheOtherTwo) {
    testsupport::FakeOutlook outlook;
    // One Outlook contact folder holding a contact with two addresses, one of which is also in the
    // WAB file.
    outlook.PersonalFolders()
        .AddFolder("Contacts", OutlookModel::olContactItem)
        .AddContact("outlook@example.com", "", "wab@example.com");
    OutlookModel::SetOutlookApplicationFactory(
        [&outlook] { return std::shared_ptr<OutlookModel::IApplication>(&outlook, [](auto*) {}); });
    auto& page = OpenWhite();
    uitest::TModalScript script;
    // With Outlook present, its import shows a dialog, which this step confirms with OK.
    script.Then([](QWidget& modal) {
        EXPECT_EQ(modal.windowTitle(), "Import MS Outlook Contacts");
        modal.findChild<QPushButton*>("btnOK")->click();
    });
    page.btnImport->click();
    EXPECT_EQ(script.Left(), 0u);
    // Outlook addresses are placed between the WAB and Eudora ones, and the shared WAB address is
    // not repeated.
    EXPECT_EQ(
        Addresses(White()),
        (std::vector<std::string>{"wab@example.com", "outlook@example.com", "eudora@example.com"}));
}

}  // namespace
}  // namespace pagetest
