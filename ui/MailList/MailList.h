// What the Quarantine and Delivery Log pages share about their lists: the
// report view of stored messages with its hidden values (the row's identifier
// and the path of its stored body), the sort rule of its column headers, and
// dates in the user's format.
//
// Sorting: a click on a new column sorts it descending, each further click on
// it reverses the order. Dates sort by the stored date-time, and by their
// texts (as dates in the user's format, else as text) when a row has none;
// every other column by its text, the case of A to Z ignored and other
// characters by their code.
//
// Threads: GUI thread only. Ownership: the list is a child of its page.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTreeWidget>
#include <optional>
#include <string>
#include <vector>

#include "shared/RegistryCalls/RegVariant.h"

namespace xqvXMLStorage {
class TXMLFolder;
}

namespace MailList {

using RegistryCalls::TDateTime;

// The user's date and time format (the system locale's short one, with the
// year in four digits so that a text converts back to the same date).
QString UserDateTimeFormat();
// A stored local date-time as Qt's, and as the user reads it.
QDateTime ToDateTime(TDateTime value);
QString DateTimeText(TDateTime value);
QString DateTimeText(const QDateTime& value);

// Text order: the case of A to Z ignored, everything else by its code. <0, 0, >0.
int CompareTextNoCase(const QString& a, const QString& b);
// Both texts converted with the user's format: 1 when the first is later, -1
// when earlier, 0 when equal; when either does not convert, the texts are
// compared as text.
int CompareDateTexts(const QString& a, const QString& b);

// A column: its caption and width; its Tag is its position + 1.
struct TColumn {
    const char* Caption;
    int Width;
};

// One row of a list.
struct TEntry {
    std::vector<std::string> Texts;  // one per column; the date column's text is made from Date
    std::optional<TDateTime> Date;   // the row's stored date, none when it has none
    std::string Id;                  // the row's identifier (AUTOINC as text)
    std::string BodyPath;            // where its stored body is; empty without one
};

// The two hidden values of each item.
enum class THidden { Id, BodyPath };

// The entries of a folder's rows that are not released, in stored order: From,
// To, Subject, the date, and the reason when withReason.
std::vector<TEntry> ListedRows(const xqvXMLStorage::TXMLFolder& folder, bool withReason);

// Column widths that share available pixels by what each column needs: when
// all the needs fit, each gets its need and the rest is spread in proportion
// to them; otherwise the fixed column (the date, -1 for none) keeps its need
// and the others share what is left, a column needing less than an equal
// share keeping its need. No width falls below minimum; the widths add up to
// at most available unless the minimums alone do not fit.
std::vector<int> FitWidths(const std::vector<int>& needs, int fixedColumn, int available,
                           int minimum);

class TMailList : public QTreeWidget {
    Q_OBJECT
  public:
    // dateTag: the Tag of the column that holds the date.
    TMailList(QWidget* parent, const std::vector<TColumn>& columns, int dateTag);

    // Refills from entries in their order, without selection signals and
    // without running pending events; nothing is selected afterwards.
    void Fill(const std::vector<TEntry>& entries);

    // The sort state: the Tag of the sort column and the direction.
    int SortColumn;
    bool SortDescending = true;
    // A click on the column of that Tag: the same column reverses the order,
    // another one sorts descending; then the list is sorted.
    void ColumnClick(int tag);
    // Sorts by the current state (Qt keeps equal items in their order).
    void Sort();
    // Whether a sort has been applied since the last fill.
    bool Sorted() const { return sorted_; }
    // Item a before item b by the sort column, ascending.
    int Compare(const QTreeWidgetItem& a, const QTreeWidgetItem& b) const;

    int Count() const { return topLevelItemCount(); }
    int SelectedCount() const;
    // The list position of the first selected item; -1 when none.
    int FirstSelectedPosition() const;
    // Selects the item at position alone (none when there is no item there).
    void SelectPosition(int position);
    void SelectAllItems(bool selected);
    // The hidden value of every item (selected ones only when selectedOnly),
    // in list order; items without it are skipped.
    std::vector<std::string> Values(THidden which, bool selectedOnly) const;
    // The text of a column (by Tag) of the item at position.
    QString Text(int position, int tag) const;
    // The selected items' values of a sub-column, in list order: the visible
    // columns after the first, then the two hidden values in the order given;
    // items without the value are skipped.
    std::vector<std::string> SelectedSubItems(int subColumn, THidden first, THidden second) const;

    // Sizes the columns to the list's width by what their captions and texts
    // need (FitWidths, the date column fixed), so that no column reaches past
    // the list: at every resize and fill.
    void FitColumns();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    int dateTag_;
    bool sorted_ = false;
};

}  // namespace MailList
