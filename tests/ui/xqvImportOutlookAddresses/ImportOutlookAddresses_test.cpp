/*
 * Tests TImportOutlookAdressesForm against a FakeOutlook, which is injected through
 * SetOutlookApplicationFactory. The dialog lists every contact folder as a checkable entry and
 * imports the addresses of the checked folders into the white TXMLList. The fixture builds a
 * two-store folder tree before each test and removes the factory again afterwards. Helpers read
 * back the listed entry texts and the stored addresses, and set check boxes by row. FolderList has
 * rows only after ListFolders, or after SelectFolders, which lists and then shows the dialog
 * modally under a TModalScript, so every test lists before it checks or clicks anything.
 */
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include "core/xqvXMLStorage/AddressList.h"
#include "shared/OutlookModel/OutlookModel.h"
#include "support/OutlookFake.h"
#include "support/TestEnv.h"
#include "ui/support/ModalScript.h"
#include "ui/support/QtTestApp.h"
#include "ui/xqvImportOutlookAddresses/xqvImportOutlookAddresses.h"

namespace xqvImportOutlookAddresses {
namespace {

using OutlookModel::olContactItem;
using testsupport::FakeOutlook;
using xqvXMLStorage::TXMLList;

class OutlookImport : public uitest::TUsesApp, public ::testing::Test {
  protected:
    // Members are built in declaration order (env, outlook, white), so env already exists when
    // white takes its data path from it.
    OutlookImport() : white(TXMLList::kWhiteList, env.Path("data")) {
        // The no-op deleter stops the shared_ptr the dialog receives from ever deleting the
        // fixture's own FakeOutlook member.
        OutlookModel::SetOutlookApplicationFactory(
            [this] { return std::shared_ptr<OutlookModel::IApplication>(&outlook, [](auto*) {}); });
        // Personal Folders: Inbox, Deleted Items, Contacts (with Family below)
        // and Projects (mail, with Clients below it); a second store with its
        // own contacts at the top.
        auto& contacts = outlook.PersonalFolders().AddFolder("Contacts", olContactItem);
        // A contact with three addresses: the import test expects all three, in this order.
        contacts.AddContact("one@example.com", "two@example.com", "three@example.com");
        // This contact still counts toward the folder's "4 item(s)" but adds no address.
        contacts.AddContact("");  // no address at all
        // A non-contact item is counted in the item total, yet the import yields nothing for it:
        // Contacts gives four addresses from four items.
        contacts.AddOther("Friends (distribution list)");
        contacts.AddContact("four@example.com");
        auto& family = contacts.AddFolder("Family", olContactItem);
        family.AddContact("mum@example.com");
        // Projects has no contact item type, so it is not listed itself, but its Clients child is.
        auto& projects = outlook.PersonalFolders().AddFolder("Projects");
        projects.AddFolder("Clients", olContactItem).AddContact("client@example.com");
        // A second store's top folder; it is listed after every folder of the first store.
        outlook.AddTopFolder("Archive", olContactItem).AddContact("old@example.com");
    }
    // Clearing the factory stops a later test from reaching this fixture's destroyed fake.
    ~OutlookImport() override { OutlookModel::SetOutlookApplicationFactory({}); }

    std::vector<std::string> Entries(const TImportOutlookAdressesForm& dialog) {
        std::vector<std::string> entries;
        for (int k = 0; k < dialog.FolderList->count(); ++k)
            entries.push_back(dialog.FolderList->item(k)->text().toStdString());
        return entries;
    }
    std::vector<std::string> Addresses() {
        std::vector<std::string> out;
        for (const auto& row : white.GetRows()) out.push_back(row.Addr);
        return out;
    }
    // The dialog reacts to check-state changes, which is how btnOK's enabled state follows these
    // calls.
    void Check(TImportOutlookAdressesForm& dialog, int k, bool on) {
        dialog.FolderList->item(k)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }

    testsupport::TestEnv env;
    FakeOutlook outlook;
    TXMLList white;
};

// Parents come before their children, and the second store comes last; every entry starts checked.
TEST_F(OutlookImport, ListsEveryContactFolderParentsFirstAllChecked) {
    TImportOutlookAdressesForm dialog(nullptr, white);
    EXPECT_EQ(dialog.windowTitle(), "Import MS Outlook Contacts");
    dialog.ListFolders();
    EXPECT_EQ(Entries(dialog),
              (std::vector<std::string>{"Contacts - 4 item(s)", "Family - 1 item(s)",
                                        "Clients - 1 item(s)", "Archive - 1 item(s)"}));
    for (int k = 0; k < dialog.FolderList->count(); ++k)
        EXPECT_EQ(dialog.FolderList->item(k)->checkState(), Qt::Checked);
    EXPECT_TRUE(dialog.btnOK->isEnabled());
    // One listing logs on exactly once, with an empty profile and password, the logon dialog
    // allowed, and no new session.
    ASSERT_EQ(outlook.Logons.size(), 1u);
    EXPECT_EQ(outlook.Logons[0].Profile, "");
    EXPECT_EQ(outlook.Logons[0].Password, "");
    EXPECT_TRUE(outlook.Logons[0].ShowDialog);
    EXPECT_FALSE(outlook.Logons[0].NewSession);

    // Unchecking all four disables OK; checking any single one enables it again.
    for (int k = 0; k < 4; ++k) Check(dialog, k, false);
    EXPECT_FALSE(dialog.btnOK->isEnabled());
    Check(dialog, 1, true);
    EXPECT_TRUE(dialog.btnOK->isEnabled());
}

TEST_F(OutlookImport, ImportsTheCheckedFoldersOnlyOnceEach) {
    TImportOutlookAdressesForm dialog(nullptr, white);
    dialog.ListFolders();
    // With Family and Archive unchecked, Contacts (4 addresses) plus Clients (1) gives 5.
    Check(dialog, 1, false);  // Family
    Check(dialog, 3, false);  // Archive
    dialog.btnOK->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Addresses(),
              (std::vector<std::string>{"one@example.com", "two@example.com", "three@example.com",
                                        "four@example.com", "client@example.com"}));
    EXPECT_EQ(dialog.Added(), 5u);
    // Relisting checks every folder again; of the 7 addresses found, 5 are already stored, so
    // Added is 2.
    dialog.ListFolders();
    dialog.btnOK->click();
    EXPECT_EQ(dialog.Added(), 2u);  // only Family and Archive are new
    dialog.ListFolders();
    dialog.btnOK->click();
    // A third run adds nothing, and the list still holds 7, so duplicates are never stored twice.
    EXPECT_EQ(dialog.Added(), 0u);
    EXPECT_EQ(white.Count(), 7u);
}

// A failing GetEmail2Address loses that contact's second and third addresses but keeps its first,
// and the next contact is still read.
TEST_F(OutlookImport, AnEntryThatCannotBeReadEndsNothingButItself) {
    auto& contacts = outlook.PersonalFolders().AddFolder("Odd", olContactItem);
    contacts.AddContact("before@example.com");
    auto odd = contacts.AddContact("first@example.com", "second@example.com", "third@example.com");
    odd->Failing = {"GetEmail2Address"};
    contacts.AddContact("after@example.com");
    TImportOutlookAdressesForm dialog(nullptr, white);
    dialog.ListFolders();
    for (int k = 0; k < dialog.FolderList->count(); ++k)
        Check(dialog, k, Entries(dialog)[static_cast<size_t>(k)].rfind("Odd", 0) == 0);
    dialog.btnOK->click();
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"before@example.com", "first@example.com",
                                                     "after@example.com"}));
}

// A failing folder type drops only Broken, and a failing GetFolders drops only Inner, so the
// listing matches the fixture's.
TEST_F(OutlookImport, AFolderThatCannotBeReadDropsOnlyItsSubtree) {
    outlook.PersonalFolders().AddFolder("Broken", olContactItem).Failing = {"GetDefaultItemType"};
    auto& projects = outlook.PersonalFolders().AddFolder("Projects 2");
    projects.AddFolder("Inner", olContactItem);
    projects.Failing = {"GetFolders"};
    TImportOutlookAdressesForm dialog(nullptr, white);
    dialog.ListFolders();
    EXPECT_EQ(Entries(dialog),
              (std::vector<std::string>{"Contacts - 4 item(s)", "Family - 1 item(s)",
                                        "Clients - 1 item(s)", "Archive - 1 item(s)"}));
    // A top folder that cannot be read ends the listing.
    outlook.AddTopFolder("Public Folders").Failing = {"GetFolders"};
    // A failure at top-folder level is not contained: ListFolders throws.
    EXPECT_THROW(dialog.ListFolders(), OutlookModel::EOutlookError);
}

// The Unexpected step fails the test if any modal appears, proving SelectFolders throws before
// showing the dialog.
TEST_F(OutlookImport, WithoutOutlookNothingIsShown) {
    OutlookModel::SetOutlookApplicationFactory({});
    TImportOutlookAdressesForm dialog(nullptr, white);
    uitest::TModalScript script;
    script.Then(uitest::TModalScript::Unexpected());
    EXPECT_THROW(dialog.SelectFolders(), OutlookModel::EOutlookError);
    EXPECT_FALSE(dialog.isVisible());
    // A failing Logon also throws, and nothing reaches the white list.
    outlook.Failing = {"Logon"};
    OutlookModel::SetOutlookApplicationFactory(
        [this] { return std::shared_ptr<OutlookModel::IApplication>(&outlook, [](auto*) {}); });
    EXPECT_THROW(dialog.SelectFolders(), OutlookModel::EOutlookError);
    EXPECT_EQ(white.Count(), 0u);
}

TEST_F(OutlookImport, CancelAddsNothingAndTheNextShowingListsAfresh) {
    TImportOutlookAdressesForm dialog(nullptr, white);
    {
        // This script lives in an inner scope so that it is gone before the second script is set
        // up.
        uitest::TModalScript script;
        script.Then([](QWidget& modal) { modal.findChild<QPushButton*>("btnCancel")->click(); });
        // Cancel makes SelectFolders return false.
        EXPECT_FALSE(dialog.SelectFolders());
    }
    EXPECT_EQ(white.Count(), 0u);
    outlook.PersonalFolders().AddFolder("Later", olContactItem).AddContact("later@example.com");
    uitest::TModalScript script;
    // The new "Later" folder shows up as a fifth entry, so each showing lists the folders anew;
    // only that folder is left checked.
    script.Then([this](QWidget& modal) {
        auto* d = qobject_cast<TImportOutlookAdressesForm*>(&modal);
        ASSERT_NE(d, nullptr);
        const auto entries = Entries(*d);
        EXPECT_EQ(entries.size(), 5u);
        for (int k = 0; k < d->FolderList->count(); ++k)
            Check(*d, k, entries[static_cast<size_t>(k)] == "Later - 1 item(s)");
        d->btnOK->click();
    });
    EXPECT_TRUE(dialog.SelectFolders());
    EXPECT_EQ(Addresses(), std::vector<std::string>{"later@example.com"});
}

}  // namespace
}  // namespace xqvImportOutlookAddresses
