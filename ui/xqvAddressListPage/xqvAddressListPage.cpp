/*
 * Builds the shared part of the Whitelist and Blacklist pages and runs its actions against the
 * page's list. Every action edits the list through xqvXMLStorage and then calls LoadList, which
 * rebuilds every view item from the list's rows. The subclass supplies each row's item (MakeItem)
 * and may reorder after a refill (Filled). Each action's run is wrapped so that a thrown
 * std::exception appears as an error prompt instead of leaving the handler. Add and Edit check the
 * typed text inside the dialog, so an invalid address never reaches the list.
 */
#include "ui/xqvAddressListPage/xqvAddressListPage.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/xqvPrompt/Prompt.h"
#include "core/xqvXMLStorage/AddressList.h"
#include "core/xqvXMLStorage/ListEdit.h"
#include "ui/xqvEditAddressForm/xqvEditAddressForm.h"

namespace xqvAddressListPage {

using xqvEditAddressForm::kAddressLength;
using xqvEditAddressForm::TEditAddressForm;
using xqvPrompt::ShowPrompt;
using xqvPrompt::TPromptButtons;
using xqvPrompt::TPromptKind;
using xqvPrompt::TPromptResult;
using xqvXMLStorage::TListEditOutcome;
using xqvXMLStorage::TListEditResult;

namespace {

constexpr const char* kPageStyle = R"(
QLabel#lblTitle { font-family: Tahoma; font-size: 22px; font-weight: bold; color: #2b3f66; }
QGroupBox { font-family: Tahoma; font-size: 13px; font-weight: bold; color: #2b3f66;
            border: 1px solid #9fb1d1; border-radius: 4px; margin-top: 10px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }
QTreeWidget { font-family: Tahoma; font-size: 12px; background: #ffffff; }
QPushButton { font-family: Tahoma; font-size: 12px; min-height: 24px; padding: 2px 10px; }
)";

// A text as the page's 255-character buffer holds it.
std::string Cut(const QString& text) {
    // Cuts by UTF-16 units, e.g. a 300-unit text keeps units 0..254.
    int n = static_cast<int>(std::min<qsizetype>(text.size(), kAddressLength));
    // If the cut would end on the first half of a surrogate pair, that half is dropped too, so 254
    // units remain and no broken character is converted.
    if (n < text.size() && n > 0 && text[n - 1].isHighSurrogate()) --n;
    return text.left(n).toStdString();
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

TAddressListPage::TAddressListPage(QWidget* owner, const TPageNames& names,
                                   xqvXMLStorage::TXMLList& list, xqvXMLStorage::TXMLList& other)
    : QWidget(owner), list_(list), other_(other), names_(names) {
    setStyleSheet(kPageStyle);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(10);

    lblTitle = new QLabel(QString::fromUtf8(names.Title), this);
    lblTitle->setObjectName("lblTitle");
    layout->addWidget(lblTitle);

    Group = new QGroupBox(this);
    Group->setObjectName(names.GroupName);
    auto* groupLayout = new QVBoxLayout(Group);
    groupLayout->setContentsMargins(8, 10, 8, 8);
    View = new QTreeWidget(Group);
    View->setObjectName(names.ViewName);
    View->setToolTip(names.Hints[0]);
    View->setRootIsDecorated(false);
    View->setItemsExpandable(false);
    View->setUniformRowHeights(true);
    View->setSelectionMode(QAbstractItemView::ExtendedSelection);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    View->setAllColumnsShowFocus(true);
    // The selection stays visible while another control has the focus.
    QPalette palette = View->palette();
    // Copies the active highlight colours into the inactive group, so the view looks the same
    // whether or not it has focus.
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    View->setPalette(palette);
    View->header()->setStretchLastSection(false);
    groupLayout->addWidget(View);
    layout->addWidget(Group, 1);
    // Each selection change re-runs the enable rules for Edit, Delete and Select All.
    connect(View, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(View, &QTreeWidget::itemDoubleClicked, this, [this] {
        // Goes through the action so that a double click only edits when exactly one row is
        // selected, which is the same rule as the Edit button.
        if (aEdit->isEnabled()) aEdit->trigger();
    });

    buttons_ = new QGridLayout();
    buttons_->setHorizontalSpacing(8);
    buttons_->setVerticalSpacing(6);
    layout->addLayout(buttons_);

    aAdd = MakeAction("aAdd", "Add E-mail Address", [this] { aAddExecute(); });
    aEdit = MakeAction("aEdit", "Edit E-mail Address", [this] { aEditExecute(); });
    aDelete = MakeAction("aDelete", "Delete E-mail Address", [this] { aDeleteExecute(); });
    aSelectAll = MakeAction("aSelectAll", "Select All", [this] { aSelectAllExecute(); });
    aDeselectAll = MakeAction("aDeselectAll", "Deselect All", [this] { aDeselectAllExecute(); });
    btnAdd = AddButton(aAdd, "Add", names.Hints[1], 0, 0);
    btnEdit = AddButton(aEdit, "Edit", names.Hints[2], 0, 1);
    btnDelete = AddButton(aDelete, "Delete", names.Hints[3], 0, 2);
}

QAction* TAddressListPage::MakeAction(const char* name, const char* caption,
                                      std::function<void()> run) {
    auto* action = new QAction(QString::fromUtf8(caption), this);
    action->setObjectName(name);
    // Catches only std::exception; the message text is shown as an error prompt and the page stays
    // open.
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
        try {
            run();
        } catch (const std::exception& e) {
            ShowPrompt(e.what(), TPromptKind::Error);
        }
    });
    addAction(action);
    return action;
}

QPushButton* TAddressListPage::AddButton(QAction* action, const char* name, const char* hint,
                                         int row, int column) {
    auto* button = new QPushButton(action->text(), this);
    button->setObjectName(QString::fromUtf8(names_.ButtonPrefix) + name);
    button->setToolTip(hint);
    // Copies the action's current state once; the changed connection below keeps the button in
    // step afterwards.
    button->setEnabled(action->isEnabled());
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::changed, button, [button, action] {
        button->setEnabled(action->isEnabled());
        button->setText(action->text());
    });
    buttons_->addWidget(button, row, column);
    return button;
}

void TAddressListPage::LoadList() {
    int count = 0;
    {
        // Blocks itemSelectionChanged while the view is cleared and refilled, so UpdateActions
        // does not run for each removed item. It runs once at the end instead.
        const QSignalBlocker quiet(View);
        // Stops repainting while all items are replaced; the rows are added in one call.
        View->setUpdatesEnabled(false);
        View->clear();
        QList<QTreeWidgetItem*> items;
        for (const xqvXMLStorage::TAddressRow& row : list_.GetRows()) {
            items.append(MakeItem(row));
            ++count;
        }
        View->addTopLevelItems(items);
        View->setUpdatesEnabled(true);
        // Runs inside the blocker, so any resorting by the subclass also emits no selection
        // signals.
        Filled();
    }
    // The caption's format takes the row count, e.g. 12 rows gives "[12 item(s)]" on the Blacklist
    // page.
    Group->setTitle(QString::asprintf(names_.GroupCaption, count));
    UpdateActions();
}

void TAddressListPage::UpdateActions() {
    const auto selected = View->selectedItems().size();
    aEdit->setEnabled(selected == 1);
    aDelete->setEnabled(selected >= 1);
    aSelectAll->setEnabled(View->topLevelItemCount() > 0);
    // Deselect All stays enabled even with nothing selected.
    aDeselectAll->setEnabled(true);
}

std::vector<std::string> TAddressListPage::SelectedAddresses() const {
    std::vector<std::string> addresses;
    for (int i = 0; i < View->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = View->topLevelItem(i);
        // Addresses are read back from the item captions in view order. They are cut the same way
        // as typed text so they match what the list stores.
        if (item->isSelected()) addresses.push_back(Cut(item->text(0)));
    }
    return addresses;
}

void TAddressListPage::TellMoved(const std::string& address) const {
    ShowPrompt(address + " was on the " + names_.OtherName + ". It has been taken off the " +
                   names_.OtherName + " and put on the " + names_.ListName + ".",
               TPromptKind::Information);
}

void TAddressListPage::aAddExecute() {
    std::string address = kPlaceholderAddress;
    TEditAddressForm dialog(this);
    // The dialog calls this with the typed text; an empty result accepts it, and any other result
    // is shown as the reason for refusing.
    const auto check = [this](const std::string& text) -> std::string {
        if (xqvXMLStorage::UsableAddress(list_, text).empty())
            return text.find_first_not_of(" \t") == std::string::npos
                       ? "Please type an e-mail address."
                       : Quoted(text) + " is not an e-mail address.";
        return {};
    };
    if (!dialog.EditAddress(address, true, check)) return;
    const TListEditResult result = xqvXMLStorage::AddToList(list_, other_, address);
    LoadList();
    // The list is reloaded first, so the view already shows the moved address when the notice
    // appears.
    if (result.TakenOffOther) TellMoved(result.Address);
}

void TAddressListPage::aEditExecute() {
    const std::vector<std::string> selected = SelectedAddresses();
    // Edit needs exactly one selected address; with none or several, nothing happens.
    if (selected.size() != 1) return;
    // This reference stays valid for the whole method because selected lives until the end,
    // including while the dialog's check runs.
    const std::string& old = selected.front();
    std::string address = old;
    TEditAddressForm dialog(this);
    const auto check = [this, &old](const std::string& text) -> std::string {
        const TListEditResult r = xqvXMLStorage::CheckChange(list_, old, text);
        switch (r.Outcome) {
            case TListEditOutcome::Refused:
                return text.find_first_not_of(" \t") == std::string::npos
                           ? "Please type an e-mail address."
                           : Quoted(text) + " is not an e-mail address.";
            case TListEditOutcome::AlreadyListed:
                // Changing an address into another entry that is already on this list is refused,
                // and that entry is named.
                return r.Address + " is already on the " + names_.ListName + ".";
            default:
                return {};
        }
    };
    if (!dialog.EditAddress(address, false, check)) return;
    // Uses the same old address that the check compared against, so the change applies to the
    // entry that was validated.
    const TListEditResult result = xqvXMLStorage::ChangeInList(list_, other_, old, address);
    LoadList();
    if (result.TakenOffOther) TellMoved(result.Address);
}

void TAddressListPage::aDeleteExecute() {
    if (ShowPrompt(kDeleteQuestion, TPromptKind::Confirmation, TPromptButtons::YesNo) !=
        TPromptResult::Yes)
        return;
    // Removes all selected addresses in one call; the Delete action is enabled only when at least
    // one row is selected.
    list_.RemoveAddresses(SelectedAddresses());
    LoadList();
}

void TAddressListPage::aSelectAllExecute() {
    View->selectAll();
    UpdateActions();
}

void TAddressListPage::aDeselectAllExecute() {
    View->clearSelection();
    UpdateActions();
}

void TAddressListPage::ProgramMessage(platform::messages::TMessage& message) {
    // Only this message with both parameters zero triggers a refill; all other messages are
    // ignored.
    if (message.Msg == platform::messages::WM_MAIL_STATS && message.WParam == 0 &&
        message.LParam == 0)
        LoadList();
}

}  // namespace xqvAddressListPage
