// TWhiteListForm: page 3 of the main window, the white list (trusted
// senders) in the order it was filled, with Add, Edit, Delete, Select All,
// Deselect All (xqvAddressListPage) and "Import Address Book", which runs the
// three address-book imports one after the other: the Windows address book,
// the Outlook contacts, Eudora's nickname file. Each import fails on its own
// without a message; the view is refilled afterwards.
//
// Threads: GUI thread only. Ownership: as every page, made by the main window
// and freed when another page replaces it; borrows the options store's lists.
#pragma once

#include "ui/xqvAddressListPage/xqvAddressListPage.h"

namespace xqvWhiteListForm {

class TWhiteListForm : public xqvAddressListPage::TAddressListPage {
    Q_OBJECT
  public:
    TWhiteListForm(QWidget* owner, xqvXMLStorage::TXMLList& whiteList,
                   xqvXMLStorage::TXMLList& blackList);

    void aImportWABExecute();

    QAction* aImportWAB = nullptr;
    QPushButton* btnImport = nullptr;

  protected:
    QTreeWidgetItem* MakeItem(const xqvXMLStorage::TAddressRow& row) override;
};

// Puts the page into the main window's page table (page 3), made over the
// lists of the window's options store.
void RegisterWhiteListPage();

}  // namespace xqvWhiteListForm
