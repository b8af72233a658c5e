/*
 * Lists, as checkable entries, the contact folders reached through OutlookModel, then imports the
 * addresses of the checked ones into the borrowed white list. SelectFolders runs ListFolders,
 * which logs on, tests each top folder itself and walks its subtree through AddContactFolders.
 * AddContactFolder appends a list entry and its folder together, so entry k and folders_[k] stay
 * paired. Check changes call UpdateOKButton, and OK runs btnOKClick, which gathers up to three
 * addresses per contact and passes them all to the white list in one call. done clears folders_ on
 * every exit, so folder objects are held only while the dialog is up.
 */
#include "ui/xqvImportOutlookAddresses/xqvImportOutlookAddresses.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "core/xqvXMLStorage/AddressList.h"
#include "shared/OutlookModel/OutlookModel.h"
#include "ui/ShapedForm/ShapedForm.h"

namespace xqvImportOutlookAddresses {

using OutlookModel::IFolder;

namespace {

constexpr const char* kDialogStyle = R"(
QDialog { background: #f4f7fc; }
QListWidget { font-family: Arial; font-size: 13px; background: #ffffff; }
QPushButton { font-family: Arial; font-size: 13px; min-width: 80px; padding: 3px 10px; }
)";

}  // namespace

TImportOutlookAdressesForm::TImportOutlookAdressesForm(QWidget* owner,
                                                       xqvXMLStorage::TXMLList& whiteList)
    : QDialog(owner, ShapedForm::kDialogFlags), whiteList_(whiteList) {
    setObjectName("ImportOutlookAdressesForm");
    setWindowTitle("Import MS Outlook Contacts");
    setStyleSheet(kDialogStyle);
    setModal(true);
    resize(380, 300);
    auto* layout = new QVBoxLayout(this);
    FolderList = new QListWidget(this);
    FolderList->setObjectName("FolderList");
    layout->addWidget(FolderList, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    // OK starts disabled. The check marks set at the end of ListFolders fire itemChanged, which
    // enables it through UpdateOKButton.
    btnOK->setEnabled(false);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    row->addWidget(btnOK);
    row->addWidget(btnCancel);
    layout->addLayout(row);
    // A click or a key that changes a check mark.
    connect(FolderList, &QListWidget::itemChanged, this, [this] { UpdateOKButton(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TImportOutlookAdressesForm::~TImportOutlookAdressesForm() = default;

// The item count is read once, when the folder is listed, and shown in the label, for example
// "Contacts - 12 item(s)". A failure in GetItems throws before the entry exists, so neither list
// grows.
void TImportOutlookAdressesForm::AddContactFolder(const std::shared_ptr<IFolder>& folder) {
    const int count = folder->GetItems()->GetCount();
    auto* entry = new QListWidgetItem(QString::fromStdString(folder->GetName()) +
                                      QString::asprintf(" - %d item(s)", count));
    entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
    // An item shows a check box only once it has a check state. Entries start unchecked and are
    // all checked together after the walk.
    entry->setCheckState(Qt::Unchecked);
    FolderList->addItem(entry);
    folders_.push_back(folder);
}

// Depth first: a contact folder is listed before its subfolders. Subfolders of every type are
// searched, so contact folders under mail folders are found too. Folder indexes run from 1 to
// GetCount().
void TImportOutlookAdressesForm::AddContactFolders(IFolder& folder) {
    const auto subfolders = folder.GetFolders();
    const int n = subfolders->GetCount();
    for (int i = 1; i <= n; ++i) {
        try {
            const std::shared_ptr<IFolder> sub = subfolders->Item(i);
            if (sub->GetDefaultItemType() == OutlookModel::olContactItem) AddContactFolder(sub);
            AddContactFolders(*sub);
        } catch (const std::exception&) {
            // This folder and everything below it stay out of the list.
        }
    }
}

// Both lists are cleared first, so a second call does not duplicate entries. Logon and the
// top-level loop have no try, so a failure there reaches SelectFolders.
void TImportOutlookAdressesForm::ListFolders() {
    folders_.clear();
    FolderList->clear();
    const auto application = OutlookModel::CreateOutlookApplication();
    application->GetSession()->Logon("", "", true, false);
    const auto nameSpace = application->GetNameSpace("MAPI");
    const auto top = nameSpace->GetFolders();
    const int n = top->GetCount();
    for (int i = 1; i <= n; ++i) {
        const std::shared_ptr<IFolder> folder = top->Item(i);
        if (folder->GetDefaultItemType() == OutlookModel::olContactItem) AddContactFolder(folder);
        AddContactFolders(*folder);
    }
    // Every entry starts checked. Each setCheckState fires itemChanged and so UpdateOKButton; the
    // call below still covers an empty list, where OK stays disabled.
    for (int k = 0; k < FolderList->count(); ++k) FolderList->item(k)->setCheckState(Qt::Checked);
    UpdateOKButton();
}

bool TImportOutlookAdressesForm::SelectFolders() {
    try {
        // On a failed listing, the folders gathered so far are dropped before the exception goes
        // on. No folder object is kept for a dialog that is never shown.
        ListFolders();
    } catch (...) {
        folders_.clear();
        throw;
    }
    // Centred on the owner's top-level window when there is one; otherwise at ShapedForm's centred
    // position for this size.
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr)
        move(main->geometry().center() - rect().center());
    else
        move(ShapedForm::GetCentredPosition(size()));
    return exec() == QDialog::Accepted;
}

void TImportOutlookAdressesForm::UpdateOKButton() {
    bool any = false;
    // Stops at the first checked entry.
    for (int k = 0; k < FolderList->count() && !any; ++k)
        any = FolderList->item(k)->checkState() == Qt::Checked;
    btnOK->setEnabled(any);
}

void TImportOutlookAdressesForm::btnOKClick() {
    using Getter = std::string (OutlookModel::IContactItem::*)() const;
    // Pointers to the three address getters, so each contact gives up to three addresses, read in
    // order. Empty ones are skipped.
    static constexpr Getter kAddresses[] = {&OutlookModel::IContactItem::GetEmail1Address,
                                            &OutlookModel::IContactItem::GetEmail2Address,
                                            &OutlookModel::IContactItem::GetEmail3Address};
    std::vector<std::string> addresses;
    // Only indexes present in both the widget and folders_ are read; entries past the shorter one
    // are ignored.
    const int entries = std::min(FolderList->count(), static_cast<int>(folders_.size()));
    for (int k = 0; k < entries; ++k) {
        if (FolderList->item(k)->checkState() != Qt::Checked) continue;
        try {
            const auto items = folders_[static_cast<size_t>(k)]->GetItems();
            const int n = items->GetCount();
            for (int j = 1; j <= n; ++j) {
                try {
                    // AsContactItem gives null for entries that are not contacts.
                    const auto contact = items->Item(j)->AsContactItem();
                    if (!contact) continue;  // a distribution list or another kind of entry
                    for (Getter get : kAddresses) {
                        std::string address = ((*contact).*get)();
                        if (!address.empty()) addresses.push_back(std::move(address));
                    }
                } catch (const std::exception&) {
                    // One entry that cannot be read; what it gave before stays.
                }
            }
        } catch (const std::exception&) {
            // A folder whose items cannot be read adds nothing more.
        }
    }
    // Called even when no address was found. Its return value becomes Added().
    added_ = whiteList_.AddAddresses(addresses);
    accept();
}

// OK, Cancel, Escape and closing the window all pass through done, so the folder objects are
// released on every exit.
void TImportOutlookAdressesForm::done(int result) {
    folders_.clear();
    QDialog::done(result);
}

}  // namespace xqvImportOutlookAddresses
