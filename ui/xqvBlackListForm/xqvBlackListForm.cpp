/*
 * Turns the shared address-list page into the Blacklist page, which has address, last-hit and
 * hit-count columns. Clicking a header stores a sort key that every item reads through a shared
 * reference, and Filled re-sorts using it. RegisterBlackListPage gives the main window a factory
 * that builds the page from the options' Blacklist and Whitelist.
 */
#include "ui/xqvBlackListForm/xqvBlackListForm.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QTreeWidget>
#include <cmath>

#include "core/xqvXMLStorage/AddressList.h"
#include "ui/MailList/MailList.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvBlackListForm {

namespace {

// The six Hints entries are set directly as tooltip texts.
const xqvAddressListPage::TPageNames kNames = {
    "Blacklist",
    "Blacklist",
    "Whitelist",
    "pnl_Blacklist_List",
    "Spam E-mail Addresses [%d item(s)]",
    "lvBlackList",
    "btn_Blacklist_",
    {"FLQNP00024", "FLQNP00025", "FLQNP00026", "FLQNP00027", "FLQNP00028", "FLQNP00029"},
};

constexpr int kAddressColumn = 0;
constexpr int kLastHitColumn = 1;
constexpr int kHitCountColumn = 2;
// Where an item keeps what its columns sort by.
constexpr int kSortRole = Qt::UserRole;

// An item that sorts by the page's sort column.
class TBlackListItem : public QTreeWidgetItem {
  public:
    TBlackListItem(const xqvXMLStorage::TAddressRow& row, int& sortColumn)
        : QTreeWidgetItem(QStringList{QString::fromStdString(row.Addr),
                                      LastHitText(row.TimeStamp.days),
                                      QString::number(row.HitCount)}),
          sortColumn_(sortColumn) {
        // Stores the raw numbers under the sort role so that sorting is numeric. By text, a hit
        // count of "10" would come before "9"; by value, 9 comes first.
        setData(kLastHitColumn, kSortRole, row.TimeStamp.days);
        setData(kHitCountColumn, kSortRole, row.HitCount);
        setTextAlignment(kHitCountColumn, Qt::AlignRight | Qt::AlignVCenter);
    }

    // lvBlackListCompare: ascending by the sort column; any other value keeps the order.
    bool operator<(const QTreeWidgetItem& other) const override {
        // Every item in the view is made by MakeItem, so each one can be cast to this type.
        const auto& that = static_cast<const TBlackListItem&>(other);
        switch (sortColumn_) {
            case 0:
            case scAddress:
                return MailList::CompareTextNoCase(text(kAddressColumn),
                                                   that.text(kAddressColumn)) < 0;
            case scLastHit:
                return data(kLastHitColumn, kSortRole).toDouble() <
                       that.data(kLastHitColumn, kSortRole).toDouble();
            case scHitCount:
                return data(kHitCountColumn, kSortRole).toInt() <
                       that.data(kHitCountColumn, kSortRole).toInt();
            default:
                return false;
        }
    }

  private:
    // Points at the form's sortColumn_, so one assignment there changes the sort key of every item
    // without rebuilding them.
    int& sortColumn_;
};

}  // namespace

QString LastHitText(double days) {
    // Zero, non-finite values and values beyond 3e6 in magnitude produce an empty cell instead of
    // a date.
    if (days == 0 || !std::isfinite(days) || std::fabs(days) > 3e6) return {};
    return MailList::DateTimeText(MailList::TDateTime{days});
}

TBlackListForm::TBlackListForm(QWidget* owner, xqvXMLStorage::TXMLList& blackList,
                               xqvXMLStorage::TXMLList& whiteList)
    : TAddressListPage(owner, kNames, blackList, whiteList) {
    setObjectName("BlackListForm");
    View->setHeaderLabels({"E-mail Address", "Last Hit", "Hit Count"});
    View->setColumnWidth(kAddressColumn, 250);
    View->setColumnWidth(kLastHitColumn, 200);
    View->setColumnWidth(kHitCountColumn, 100);
    QHeaderView* header = View->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(kAddressColumn, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int section) { lvBlackListColumnClick(section + 1); });
    btnSelectAll = AddButton(aSelectAll, "SelectAll", kNames.Hints[4], 1, 1);
    btnDeselectAll = AddButton(aDeselectAll, "DeselectAll", kNames.Hints[5], 1, 2);
    buttons_->setColumnStretch(3, 1);
    LoadList();
}

QTreeWidgetItem* TBlackListForm::MakeItem(const xqvXMLStorage::TAddressRow& row) {
    return new TBlackListItem(row, sortColumn_);
}

void TBlackListForm::Filled() {
    // The comparison sorts ascending whichever way the header shows.
    View->sortItems(std::max(0, std::min(sortColumn_, static_cast<int>(scHitCount)) - 1),
                    Qt::AscendingOrder);
    // Shows the indicator on the tag's column, e.g. tag 2 marks column 1. Tags of 0 or 1 both mark
    // the address column.
    View->header()->setSortIndicator(std::max(0, sortColumn_ - 1), Qt::AscendingOrder);
}

void TBlackListForm::lvBlackListColumnClick(int tag) {
    sortColumn_ = tag;
    Filled();
}

void RegisterBlackListPage() {
    xqvMainForm::RegisterPage(
        xqvMainForm::TPage::Blacklist, [](xqvMainForm::TFarlakeQuillonMainForm& owner) -> QWidget* {
            xqvOptions::TOptions* options = owner.Options();
            // Without options there is no list to borrow, so no page is made.
            if (!options) return nullptr;
            return new TBlackListForm(&owner, options->GetBlackList(), options->GetWhiteList());
        });
}

}  // namespace xqvBlackListForm
