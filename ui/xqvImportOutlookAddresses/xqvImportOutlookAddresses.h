// TImportOutlookAdressesForm: the Outlook step of the Whitelist page's
// address import. It lists every contact folder of the user's Outlook profile
// (a folder before the folders below it, each with its item count, all
// checked), lets the user pick folders, and on OK adds the e-mail addresses
// of the contacts in the checked folders to the white list in one batch.
//
// Outlook is reached through shared/OutlookModel; where there is none (always
// on Linux, unless a factory is installed) SelectFolders throws before the
// dialog is shown, and the page goes on with its next import. An error below
// the top folders drops only that folder and its subtree from the list; an
// entry that cannot be read (a distribution list, a contact whose properties
// fail) is skipped and the import goes on with the next one.
//
// Threads: GUI thread; Outlook's calls are synchronous. Ownership: made by the
// page for one import, with the page as its parent; it holds the listed
// folders only while it is shown, and borrows the white list.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

class QListWidget;
class QPushButton;

namespace OutlookModel {
class IFolder;
}
namespace xqvXMLStorage {
class TXMLList;
}

namespace xqvImportOutlookAddresses {

class TImportOutlookAdressesForm : public QDialog {
    Q_OBJECT
  public:
    TImportOutlookAdressesForm(QWidget* owner, xqvXMLStorage::TXMLList& whiteList);
    ~TImportOutlookAdressesForm() override;

    // Lists the contact folders and shows the dialog modally; true after OK.
    // Throws (OutlookModel::EOutlookError or another exception) when Outlook
    // cannot be reached or a top folder cannot be read.
    bool SelectFolders();
    // The listing alone, as SelectFolders makes it before showing the dialog.
    void ListFolders();
    // OK is enabled exactly when an entry is checked.
    void UpdateOKButton();
    // The import of the checked folders, then the dialog closes with OK.
    void btnOKClick();
    // How many addresses the last OK added to the white list.
    size_t Added() const { return added_; }

    void done(int result) override;

    QListWidget* FolderList = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

  private:
    void AddContactFolders(OutlookModel::IFolder& folder);
    void AddContactFolder(const std::shared_ptr<OutlookModel::IFolder>& folder);

    xqvXMLStorage::TXMLList& whiteList_;
    // Entry k of FolderList stands for folders_[k].
    std::vector<std::shared_ptr<OutlookModel::IFolder>> folders_;
    size_t added_ = 0;
};

}  // namespace xqvImportOutlookAddresses
