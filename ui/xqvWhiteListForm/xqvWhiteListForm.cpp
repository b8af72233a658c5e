/*
 * Builds the white-list page on TAddressListPage with kNames, adds an e-mail address column and an
 * Import button, and fills the view with LoadList. Each row becomes a one-column item. The import
 * action runs the Windows address book, Outlook and Eudora imports into list_ in turn. Each runs
 * inside its own try, so a failure is only logged and the next still runs; the view is then
 * reloaded. RegisterWhiteListPage gives the main window a factory that builds the page over the
 * options store's lists.
 */
#include "ui/xqvWhiteListForm/xqvWhiteListForm.h"

#include <QAction>
#include <QHeaderView>
#include <QTreeWidget>

#include "core/xqvXMLStorage/AddressImport.h"
#include "core/xqvXMLStorage/AddressList.h"
#include "platform/log/ProgramLog.h"
#include "ui/xqvImportOutlookAddresses/xqvImportOutlookAddresses.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvWhiteListForm {

namespace {

// Entries 4 and 5 of the last list are reused below as the Select All and Deselect All hints.
const xqvAddressListPage::TPageNames kNames = {
    "Whitelist",
    "Whitelist",
    "Blacklist",
    "pnl_Whitelist_List",
    "Trusted E-mail Addresses [%d item(s)]",
    "lvWhiteList",
    "btn_Whitelist_",
    {"FLQNP00017", "FLQNP00018", "FLQNP00019", "FLQNP00020", "FLQNP00022", "FLQNP00023"},
};

}  // namespace

TWhiteListForm::TWhiteListForm(QWidget* owner, xqvXMLStorage::TXMLList& whiteList,
                               xqvXMLStorage::TXMLList& blackList)
    : TAddressListPage(owner, kNames, whiteList, blackList) {
    setObjectName("WhiteListForm");
    View->setHeaderLabels({"E-mail Address"});
    View->setColumnWidth(0, 250);
    aImportWAB = MakeAction("aImportWAB", "Import Address Book", [this] { aImportWABExecute(); });
    btnImport = AddButton(aImportWAB, "Import", "FLQNP00021", 0, 3);
    btnSelectAll = AddButton(aSelectAll, "SelectAll", kNames.Hints[4], 1, 2);
    btnDeselectAll = AddButton(aDeselectAll, "DeselectAll", kNames.Hints[5], 1, 3);
    // Runs after the buttons are added, so the page is complete before it is filled.
    LoadList();
}

QTreeWidgetItem* TWhiteListForm::MakeItem(const xqvXMLStorage::TAddressRow& row) {
    return new QTreeWidgetItem(QStringList{QString::fromStdString(row.Addr)});
}

void TWhiteListForm::aImportWABExecute() {
    // Each import on its own: a missing mail client only skips its step.
    try {
        list_.ImportWAB();
    } catch (...) {
        platform::log::LogCurrentException("xqvWhiteListForm",
                                           "importing the Windows address book");
    }
    try {
        xqvImportOutlookAddresses::TImportOutlookAdressesForm dialog(this, list_);
        dialog.SelectFolders();
    } catch (...) {
        platform::log::LogCurrentException("xqvWhiteListForm", "importing the Outlook contacts");
    }
    try {
        xqvXMLStorage::ImportEudoraAddressBook(list_);
    } catch (...) {
        platform::log::LogCurrentException("xqvWhiteListForm", "importing the Eudora address book");
    }
    // Refills even when every import failed, so the view shows whatever did get added.
    LoadList();
}

void RegisterWhiteListPage() {
    xqvMainForm::RegisterPage(
        xqvMainForm::TPage::Whitelist, [](xqvMainForm::TFarlakeQuillonMainForm& owner) -> QWidget* {
            xqvOptions::TOptions* options = owner.Options();
            // Without an options store the factory returns nullptr instead of a page.
            if (!options) return nullptr;
            // The lists are passed by reference, so the options store must outlive the page.
            return new TWhiteListForm(&owner, options->GetWhiteList(), options->GetBlackList());
        });
}

}  // namespace xqvWhiteListForm
