// TBlackListForm: page 4 of the main window, the black list (blocked
// senders) with each address's last hit and hit count, and Add, Edit, Delete,
// Select All, Deselect All (xqvAddressListPage). The view is sorted, always
// ascending, by the column whose header was clicked last (by address when the
// page is made): addresses ignoring the case of a-z, last hits by time, hit
// counts by number. The sort column lasts as long as the page.
//
// Threads: GUI thread only. Ownership: as every page, made by the main window
// and freed when another page replaces it; borrows the options store's lists.
#pragma once

#include "ui/xqvAddressListPage/xqvAddressListPage.h"

namespace xqvBlackListForm {

// The columns' tags, which the sort column takes.
enum TSortColumn : int { scAddress = 1, scLastHit = 2, scHitCount = 3 };

class TBlackListForm : public xqvAddressListPage::TAddressListPage {
    Q_OBJECT
  public:
    TBlackListForm(QWidget* owner, xqvXMLStorage::TXMLList& blackList,
                   xqvXMLStorage::TXMLList& whiteList);

    // A click on the header of the column with this tag: sort by it.
    void lvBlackListColumnClick(int tag);
    // 0 until a header is clicked, then the tag of the last one.
    int SortColumn() const { return sortColumn_; }

  protected:
    QTreeWidgetItem* MakeItem(const xqvXMLStorage::TAddressRow& row) override;
    void Filled() override;

  private:
    int sortColumn_ = 0;
};

// The "Last Hit" text of a stored time: the local date and time in the
// user's format, as the mail pages show dates; empty for a row without one.
QString LastHitText(double days);

// Puts the page into the main window's page table (page 4), made over the
// lists of the window's options store.
void RegisterBlackListPage();

}  // namespace xqvBlackListForm
