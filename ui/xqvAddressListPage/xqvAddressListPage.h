// What the Whitelist and Blacklist pages share: a title, a group box whose
// caption counts the addresses, a read-only multi-select view of the page's
// list, and the actions Add, Edit, Delete, Select All and Deselect All with
// their buttons. The page keeps no copy of the list: every refill reads all
// of its rows. Adding or changing an address takes it off the other list
// (xqvXMLStorage/ListEdit.h), and the user is told when that happens.
//
// Threads: GUI thread only. Ownership: the main window makes a page when it is
// opened and frees it when another page replaces it; the page borrows both
// lists, which the options store owns and keeps longer.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/xqvOptions/xqvOptions.h"

class QAction;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace xqvXMLStorage {
class TXMLList;
struct TAddressRow;
}  // namespace xqvXMLStorage

namespace xqvAddressListPage {

// The text Add offers, for the user to overwrite.
inline constexpr const char* kPlaceholderAddress = "name@example.com";
inline constexpr const char* kDeleteQuestion = "Are you sure you want to delete selected item(s)?";

// The names and texts that make one page of the two.
struct TPageNames {
    const char* Title;         // "Whitelist"
    const char* ListName;      // the list's name in messages
    const char* OtherName;     // the other list's name in messages
    const char* GroupName;     // pnl_Whitelist_List
    const char* GroupCaption;  // "Trusted E-mail Addresses [%d item(s)]"
    const char* ViewName;      // lvWhiteList
    const char* ButtonPrefix;  // btn_Whitelist_
    // Tooltips of the view, Add, Edit, Delete, Select All, Deselect All.
    const char* Hints[6];
};

class TAddressListPage : public QWidget, public xqvOptions::IProgramMessageReceiver {
    Q_OBJECT
  public:
    // list: the page's own list; other: the list an address leaves when it is
    // put on this one.
    TAddressListPage(QWidget* owner, const TPageNames& names, xqvXMLStorage::TXMLList& list,
                     xqvXMLStorage::TXMLList& other);

    // Refills the view and the group caption from the list.
    void LoadList();
    // Edit: exactly one item selected; Delete: at least one; Select All: any
    // item; Deselect All: always.
    void UpdateActions();

    void aAddExecute();
    void aEditExecute();
    void aDeleteExecute();
    void aSelectAllExecute();
    void aDeselectAllExecute();

    // The end of a POP3 session (1327 with 0, 0) refills the view, which then
    // shows the session's hits.
    void ProgramMessage(platform::messages::TMessage& message) override;

    QLabel* lblTitle = nullptr;
    QGroupBox* Group = nullptr;
    QTreeWidget* View = nullptr;
    QAction *aAdd = nullptr, *aEdit = nullptr, *aDelete = nullptr, *aSelectAll = nullptr,
            *aDeselectAll = nullptr;
    QPushButton *btnAdd = nullptr, *btnEdit = nullptr, *btnDelete = nullptr,
                *btnSelectAll = nullptr, *btnDeselectAll = nullptr;

  protected:
    // One view item of a row (its caption is the address).
    virtual QTreeWidgetItem* MakeItem(const xqvXMLStorage::TAddressRow& row) = 0;
    // After a refill (the Blacklist page sorts here).
    virtual void Filled() {}
    // A button for an action, placed in the button grid.
    QPushButton* AddButton(QAction* action, const char* name, const char* hint, int row,
                           int column);
    // An action whose run shows any error it raises in a message box.
    QAction* MakeAction(const char* name, const char* caption, std::function<void()> run);

    xqvXMLStorage::TXMLList& list_;
    xqvXMLStorage::TXMLList& other_;
    QGridLayout* buttons_ = nullptr;

  private:
    // The captions of the selected items, in view order, each cut to 255 characters.
    std::vector<std::string> SelectedAddresses() const;
    void TellMoved(const std::string& address) const;

    TPageNames names_;
};

}  // namespace xqvAddressListPage
