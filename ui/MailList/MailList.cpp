#include "ui/MailList/MailList.h"

#include <QHeaderView>
#include <QLocale>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/xqvXMLStorage/MessageFolder.h"

namespace MailList {
namespace {

constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kBodyRole = Qt::UserRole + 2;
constexpr int kDateRole = Qt::UserRole + 3;  // the stored day count, when the row has a date

char16_t UpperAZ(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// Sorts through the list's own comparison.
class TMailItem : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto* list = static_cast<const TMailList*>(treeWidget());
        return list != nullptr && list->Compare(*this, other) < 0;
    }
};

}  // namespace

QString UserDateTimeFormat() {
    QString format = QLocale::system().dateTimeFormat(QLocale::ShortFormat);
    // "yy" alone would read 2026 back as 1926.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    format.replace(twoDigitYear, QStringLiteral("yyyy"));
    return format;
}

QDateTime ToDateTime(TDateTime value) {
    const double days = std::floor(value.days);
    const auto msecs = static_cast<int>(std::llround((value.days - days) * 86400000.0));
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    return QDateTime(date, QTime(0, 0).addMSecs(std::min(msecs, 86399999)));
}

QString DateTimeText(const QDateTime& value) {
    return QLocale::system().toString(value, UserDateTimeFormat());
}

QString DateTimeText(TDateTime value) { return DateTimeText(ToDateTime(value)); }

int CompareTextNoCase(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // UTF-16 units in order are code points in order but for the
        // surrogates, which stand for characters above all others.
        auto key = [](char16_t c) -> uint32_t {
            c = UpperAZ(c);
            return c >= 0xD800 && c <= 0xDFFF ? 0x10000u + c : c;
        };
        const uint32_t x = key(a[i].unicode()), y = key(b[i].unicode());
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareDateTexts(const QString& a, const QString& b) {
    const QString format = UserDateTimeFormat();
    const QDateTime x = QLocale::system().toDateTime(a, format);
    const QDateTime y = QLocale::system().toDateTime(b, format);
    if (!x.isValid() || !y.isValid()) return CompareTextNoCase(a, b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

std::vector<int> FitWidths(const std::vector<int>& needs, int fixedColumn, int available,
                           int minimum) {
    const int n = static_cast<int>(needs.size());
    std::vector<int> widths(needs.size(), minimum);
    if (n == 0) return widths;
    std::vector<int> want(needs.size());
    for (int c = 0; c < n; ++c) want[c] = std::max(needs[c], minimum);
    const int total = std::accumulate(want.begin(), want.end(), 0);
    if (total <= available) {
        // Room to spare: in proportion to the needs, the rounding to the last.
        const int extra = available - total;
        int given = 0;
        for (int c = 0; c < n; ++c) {
            widths[c] = want[c] + static_cast<int>(static_cast<long long>(extra) * want[c] / total);
            given += widths[c];
        }
        widths[n - 1] += available - given;
        return widths;
    }
    int left = available;
    std::vector<int> open;
    for (int c = 0; c < n; ++c) {
        if (c == fixedColumn) {
            // The fixed column keeps its need while the others keep their minimum.
            widths[c] = std::max(minimum, std::min(want[c], available - minimum * (n - 1)));
            left -= widths[c];
        } else {
            open.push_back(c);
        }
    }
    // Those needing less than an equal share keep their need; the rest share.
    std::sort(open.begin(), open.end(), [&](int a, int b) { return want[a] < want[b]; });
    size_t i = 0;
    for (; i < open.size(); ++i) {
        const int share = std::max(minimum, left / static_cast<int>(open.size() - i));
        if (want[open[i]] > share) break;
        widths[open[i]] = want[open[i]];
        left -= want[open[i]];
    }
    const int rest = static_cast<int>(open.size() - i);
    for (size_t k = i; k < open.size(); ++k) {
        const int share = std::max(minimum, left / rest);
        widths[open[k]] = share;
    }
    // The rounding goes to the widest of the sharing columns.
    if (rest > 0) {
        const int used = std::accumulate(widths.begin(), widths.end(), 0);
        if (used < available) widths[open.back()] += available - used;
    }
    return widths;
}

TMailList::TMailList(QWidget* parent, const std::vector<TColumn>& columns, int dateTag)
    : QTreeWidget(parent), SortColumn(dateTag), dateTag_(dateTag) {
    setColumnCount(static_cast<int>(columns.size()));
    QStringList captions;
    for (const TColumn& c : columns) captions << QString::fromUtf8(c.Caption);
    setHeaderLabels(captions);
    for (size_t i = 0; i < columns.size(); ++i)
        setColumnWidth(static_cast<int>(i), columns[i].Width);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);  // the pages sort by their own rule
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    header()->setStretchLastSection(true);
    // The selection stays visible when the list has no focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

void TMailList::Fill(const std::vector<TEntry>& entries) {
    const bool blocked = blockSignals(true);
    setUpdatesEnabled(false);
    clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(entries.size()));
    for (const TEntry& e : entries) {
        auto* item = new TMailItem;
        for (size_t c = 0; c < e.Texts.size() && c < static_cast<size_t>(columnCount()); ++c)
            item->setText(static_cast<int>(c), QString::fromStdString(e.Texts[c]));
        if (e.Date) {
            item->setText(dateTag_ - 1, DateTimeText(*e.Date));
            item->setData(0, kDateRole, e.Date->days);
        }
        item->setData(0, kIdRole, QString::fromStdString(e.Id));
        item->setData(0, kBodyRole, QString::fromStdString(e.BodyPath));
        items.push_back(item);
    }
    addTopLevelItems(items);
    sorted_ = false;
    header()->setSortIndicatorShown(false);
    FitColumns();
    setUpdatesEnabled(true);
    blockSignals(blocked);
}

void TMailList::FitColumns() {
    const int n = columnCount();
    if (n == 0) return;
    // Room for a vertical scroll bar is kept, so that one coming up with more
    // rows does not push the last column past the edge.
    int available = viewport()->width();
    if (!verticalScrollBar()->isVisible())
        available -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    std::vector<int> needs(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c)
        needs[static_cast<size_t>(c)] =
            std::max(header()->sectionSizeHint(c), sizeHintForColumn(c));
    const std::vector<int> widths =
        FitWidths(needs, dateTag_ - 1, available, header()->minimumSectionSize());
    for (int c = 0; c < n; ++c) setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

void TMailList::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) FitColumns();
}

void TMailList::ColumnClick(int tag) {
    SortDescending = tag == SortColumn ? !SortDescending : true;
    SortColumn = tag;
    Sort();
}

void TMailList::Sort() {
    const int column = std::clamp(SortColumn - 1, 0, columnCount() - 1);
    const Qt::SortOrder order = SortDescending ? Qt::DescendingOrder : Qt::AscendingOrder;
    const bool blocked = blockSignals(true);
    sortItems(column, order);
    blockSignals(blocked);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(column, order);
    sorted_ = true;
}

int TMailList::Compare(const QTreeWidgetItem& a, const QTreeWidgetItem& b) const {
    if (SortColumn == dateTag_) {
        const QVariant x = a.data(0, kDateRole), y = b.data(0, kDateRole);
        if (x.isValid() && y.isValid()) {
            const double dx = x.toDouble(), dy = y.toDouble();
            return dx > dy ? 1 : (dx < dy ? -1 : 0);
        }
        return CompareDateTexts(a.text(dateTag_ - 1), b.text(dateTag_ - 1));
    }
    // Any Tag outside the columns compares the captions.
    const int column = SortColumn >= 1 && SortColumn <= columnCount() ? SortColumn - 1 : 0;
    return CompareTextNoCase(a.text(column), b.text(column));
}

int TMailList::SelectedCount() const { return static_cast<int>(selectedItems().size()); }

int TMailList::FirstSelectedPosition() const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected()) return i;
    return -1;
}

void TMailList::SelectPosition(int position) {
    clearSelection();
    if (QTreeWidgetItem* item = position >= 0 ? topLevelItem(position) : nullptr) {
        setCurrentItem(item);  // selects it alone
        item->setSelected(true);
        scrollToItem(item);
    }
}

void TMailList::SelectAllItems(bool selected) {
    if (selected)
        selectAll();
    else
        clearSelection();
}

std::vector<std::string> TMailList::Values(THidden which, bool selectedOnly) const {
    const int role = which == THidden::Id ? kIdRole : kBodyRole;
    std::vector<std::string> values;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = topLevelItem(i);
        if (selectedOnly && !item->isSelected()) continue;
        const QString value = item->data(0, role).toString();
        if (!value.isEmpty()) values.push_back(value.toStdString());
    }
    return values;
}

std::vector<TEntry> ListedRows(const xqvXMLStorage::TXMLFolder& folder, bool withReason) {
    std::vector<TEntry> entries;
    for (const xqvXMLStorage::TFolderRow& row : folder.GetRows()) {
        if (row.Delivery) continue;  // released: the proxy serves it, the list no longer shows it
        TEntry e;
        e.Texts = {row.From, row.To, row.Subject, std::string()};
        if (withReason) e.Texts.push_back(row.Reason);
        if (row.HasDate) e.Date = row.Date;
        e.Id = row.IdText();
        if (row.HasBody) e.BodyPath = row.BodyPath;
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<std::string> TMailList::SelectedSubItems(int subColumn, THidden first,
                                                     THidden second) const {
    const int visible = columnCount() - 1;
    if (subColumn == visible) return Values(first, true);
    if (subColumn == visible + 1) return Values(second, true);
    std::vector<std::string> values;
    if (subColumn < 0 || subColumn > visible) return values;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected())
            values.push_back(topLevelItem(i)->text(subColumn + 1).toStdString());
    return values;
}

QString TMailList::Text(int position, int tag) const {
    const QTreeWidgetItem* item = topLevelItem(position);
    return item ? item->text(tag - 1) : QString();
}

}  // namespace MailList
