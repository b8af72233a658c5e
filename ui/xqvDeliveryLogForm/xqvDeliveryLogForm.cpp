/*
 * Builds the Delivery Log page: a mail list of delivered messages read from the options store's
 * delivery log, a grid of buttons bound to actions, and the handlers those actions run. Each
 * handler that changes data runs its work through RunBatch with progress phases, followed by
 * either a list reload or a refresh of which actions are enabled. LoadList refills the list from
 * the stored log, restores a selection position, and updates the panel title's item count and the
 * actions. RegisterDeliveryLogPage adds the page to the main window's page table and makes it only
 * when the window has an options store.
 */
#include "ui/xqvDeliveryLogForm/xqvDeliveryLogForm.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <stdexcept>

#include "core/xqvXMLStorage/AddressList.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvDeliveryLogForm {

using MailList::MakeAction;
using MailList::MakeButton;
using MailList::THidden;
using xqvMainForm::TFarlakeQuillonMainForm;

namespace {

// The tag of "Date:", the fourth column, with tags counted from 1 as in
// lst_Quarantine_EmailColumnClick.
constexpr int kDateTag = 4;

const std::vector<MailList::TColumn> kColumns = {
    {"From:", 130}, {"To:", 125}, {"Subject:", 120}, {"Date:", 120}};

}  // namespace

TDeliveryLogForm::TDeliveryLogForm(TFarlakeQuillonMainForm& owner)
    : MailList::TMailPage(owner, "Delivery Log") {
    setObjectName(QStringLiteral("DeliveryLogForm"));
    aSelectAll = MakeAction(this, "aSelectAll", "Select All", [this] { aSelectAllExecute(); });
    aDeselectAll =
        MakeAction(this, "aDeselectAll", "Deselect All", [this] { aDeselectAllExecute(); });
    aClearSelected =
        MakeAction(this, "aClearSelected", "Clear Selected", [this] { aClearSelectedExecute(); });
    aClearLog = MakeAction(this, "aClearLog", "Clear Log", [this] { aClearLogExecute(); });
    aWhitelistSelected = MakeAction(this, "aWhitelistSelected", "Whitelist Selected E-mail",
                                    [this] { aWhitelistSelectedExecute(); });
    aBlacklistSelected = MakeAction(this, "aBlacklistSelected", "Blacklist Seleted E-mail",
                                    [this] { aBlacklistSelectedExecute(); });
    aThisIsSpam =
        MakeAction(this, "aThisIsSpam", "This E-mail is Spam", [this] { aThisIsSpamExecute(); });

    // The list reports a column tag, which is turned into a 0-based column here; the click handler
    // adds 1 again to get the tag back.
    lst_Quarantine_Email = MakeList(
        pnl_DeliveryLog_Log, "pnl_DeliveryLog_Log", "Delivered E-mail Log", kColumns, kDateTag,
        "lst_Quarantine_Email", "FLQNP00009", [this] { lst_Quarantine_EmailChange(); },
        [this](int tag) { lst_Quarantine_EmailColumnClick(tag - 1); });

    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    MakeWhite(pnlButtons);
    // Three rows: the four list operations, then the two list-adding buttons spanning two cells
    // each, then the spam button across all four.
    auto* buttons = new QGridLayout(pnlButtons);
    buttons->setContentsMargins(8, 8, 8, 8);
    btnSelectAll = MakeButton(pnlButtons, "btnSelectAll", "Select All", aSelectAll, "FLQNP00010");
    btnDeselectAll =
        MakeButton(pnlButtons, "btnDeselectAll", "Deselect All", aDeselectAll, "FLQNP00011");
    btnClearSelected =
        MakeButton(pnlButtons, "btnClearSelected", "Clear Selected", aClearSelected, "FLQNP00012");
    btnClearLog = MakeButton(pnlButtons, "btnClearLog", "Clear Log", aClearLog, "FLQNP00013");
    btnWhitelist = MakeButton(pnlButtons, "btnWhitelist", "Add Selected E-mail to Whitelist",
                              aWhitelistSelected, "FLQNP00014");
    btnBlacklist = MakeButton(pnlButtons, "btnBlacklist", "Add Selected E-mail to Blacklist",
                              aBlacklistSelected, "FLQNP00015");
    btnThisIsSpam =
        MakeButton(pnlButtons, "btnThisIsSpam", "This E-mail is Spam", aThisIsSpam, "FLQNP00016");
    buttons->addWidget(btnSelectAll, 0, 0);
    buttons->addWidget(btnDeselectAll, 0, 1);
    buttons->addWidget(btnClearSelected, 0, 2);
    buttons->addWidget(btnClearLog, 0, 3);
    buttons->addWidget(btnWhitelist, 1, 0, 1, 2);
    buttons->addWidget(btnBlacklist, 1, 2, 1, 2);
    buttons->addWidget(btnThisIsSpam, 2, 0, 1, 4);
    Body()->addWidget(pnlButtons);

    // FormCreate: nothing is selected yet, so nothing is reselected; then the first item.
    LoadList(-2);
    // The first row is selected with signals blocked so the change handler does not run during
    // construction; UpdateActions then runs by hand.
    if (lst_Quarantine_Email->Count() > 0) {
        const QSignalBlocker quiet(lst_Quarantine_Email);
        lst_Quarantine_Email->SelectPosition(0);
    }
    UpdateActions();
}

void TDeliveryLogForm::LoadList(int index) {
    // A negative index means the current first selection. If that is negative too, nothing is
    // reselected below.
    if (index < 0) index = lst_Quarantine_Email->FirstSelectedPosition();
    const std::vector<MailList::TEntry> entries =
        MailList::ListedRows(Options().GetDeliveryLog(), false);
    // Refilling replaces every row, so the selection is lost and restored from index.
    lst_Quarantine_Email->Fill(entries);  // the stored order; the sort state stays
    if (index >= 0) {
        // Signals are blocked so that reselecting does not run the change handler; UpdateActions
        // at the end covers it.
        const QSignalBlocker quiet(lst_Quarantine_Email);
        lst_Quarantine_Email->SelectPosition(index);
    }
    pnl_DeliveryLog_Log->setTitle(
        QStringLiteral("Delivered E-mail Log [%1 item(s)]").arg(lst_Quarantine_Email->Count()));
    UpdateActions();
}

void TDeliveryLogForm::UpdateActions() {
    const int count = lst_Quarantine_Email->Count();
    const int selected = lst_Quarantine_Email->SelectedCount();
    // Example: with 5 rows all selected, Select All is off. Blacklisting needs exactly one
    // selected row, while the other selection actions need at least one.
    aSelectAll->setEnabled(count > 0 && selected < count);
    aDeselectAll->setEnabled(selected > 0);
    aClearSelected->setEnabled(selected > 0);
    aClearLog->setEnabled(count > 0);
    aWhitelistSelected->setEnabled(selected > 0);
    aBlacklistSelected->setEnabled(selected == 1);
    aThisIsSpam->setEnabled(selected > 0);
}

void TDeliveryLogForm::lst_Quarantine_EmailColumnClick(int column) {
    MailList::TMailList& list = *lst_Quarantine_Email;
    const int tag = column + 1;
    // Clicking the same column again flips the direction; a newly chosen column starts descending.
    // Two clicks on Date therefore give descending, then ascending.
    list.SortDescending = tag == list.SortColumn ? !list.SortDescending : true;
    SortByColumn(tag);
}

void TDeliveryLogForm::SortByColumn(int tag) {
    lst_Quarantine_Email->SortColumn = tag;
    lst_Quarantine_Email->Sort();
}

std::vector<std::string> TDeliveryLogForm::SelectedSubItems(int subColumn) const {
    return lst_Quarantine_Email->SelectedSubItems(subColumn, THidden::BodyPath, THidden::Id);
}

void TDeliveryLogForm::aSelectAllExecute() { lst_Quarantine_Email->SelectAllItems(true); }
void TDeliveryLogForm::aDeselectAllExecute() { lst_Quarantine_Email->SelectAllItems(false); }
void TDeliveryLogForm::aClearSelectedExecute() { Clear(true); }
void TDeliveryLogForm::aClearLogExecute() { Clear(false); }

void TDeliveryLogForm::Clear(bool selectedOnly) {
    // The position is taken before deletion, so the reload selects the same index in the shortened
    // list.
    const int position = lst_Quarantine_Email->FirstSelectedPosition();
    const std::vector<std::string> ids = lst_Quarantine_Email->Values(THidden::Id, selectedOnly);
    // With nothing to clear, no batch runs and no progress dialog appears.
    if (ids.empty()) return;
    // The lambdas capture locals by reference, so RunBatch must call them before Clear returns.
    RunBatch(
        true, [&] { DeleteItems(ids); }, [&] { LoadList(position); });
}

void TDeliveryLogForm::DeleteItems(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    // One phase of ids.size() steps, advanced all at once after the single delete.
    StartPhase(static_cast<int>(ids.size()), "Deleting messages...");
    // One save for the whole batch: each row goes with its body, or none does.
    if (!Options().GetDeliveryLog().DeleteByIds(ids))
        throw std::runtime_error("The delivery log could not be saved; its entries were kept.");
    // A failed save throws above, so the bar never reaches the end for a batch that kept its
    // entries.
    StepPhase(static_cast<int>(ids.size()));
}

void TDeliveryLogForm::aWhitelistSelectedExecute() {
    // The paths are gathered from the selection before the batch starts.
    const std::vector<std::string> paths = SelectedSubItems(3);
    RunBatch(
        true, [&] { WhitelistMessages(paths); }, [this] { UpdateActions(); });
}

void TDeliveryLogForm::aBlacklistSelectedExecute() {
    const std::vector<std::string> paths = SelectedSubItems(3);
    RunBatch(
        true, [&] { BlacklistMessages(paths); }, [this] { UpdateActions(); });
}

void TDeliveryLogForm::WhitelistMessages(const std::vector<std::string>& paths) {
    ListSenders(paths, false);
}

void TDeliveryLogForm::BlacklistMessages(const std::vector<std::string>& paths) {
    ListSenders(paths, true);
}

void TDeliveryLogForm::ListSenders(const std::vector<std::string>& paths, bool black) {
    if (paths.empty()) return;
    // The list being added to receives the other list as AddFromMessageFile's third argument.
    xqvXMLStorage::TXMLList& onto = black ? Options().GetBlackList() : Options().GetWhiteList();
    xqvXMLStorage::TXMLList& offOf = black ? Options().GetWhiteList() : Options().GetBlackList();
    StartPhase(static_cast<int>(paths.size()),
               black ? "Adding messages to Blacklist" : "Adding messages to Whitelist");
    for (const std::string& path : paths) {
        // The step comes before each add, so the bar shows the message being worked on.
        StepPhase();
        onto.AddFromMessageFile(path, false, &offOf);
    }
}

void TDeliveryLogForm::aThisIsSpamExecute() {
    // The position is saved before the entries go, so the reload reselects that index.
    const int position = lst_Quarantine_Email->FirstSelectedPosition();
    const std::vector<std::string> paths = SelectedSubItems(3);
    const std::vector<std::string> ids = SelectedSubItems(4);
    RunBatch(
        true, [&] { ReportSpam(paths, ids); }, [&] { LoadList(position); });
}

void TDeliveryLogForm::ReportSpam(const std::vector<std::string>& paths,
                                  const std::vector<std::string>& ids) {
    xqvXMLStorage::TXMLFolder& log = Options().GetDeliveryLog();
    // Every copy is made before the first entry goes.
    QueueCopies(true, paths, "Sending messages to SPAM...", log.BodyKeyText());
    // A second phase starts the dialog again for the deletion after the copies are queued. If
    // queuing throws, this line is never reached and the log is unchanged.
    StartPhase(static_cast<int>(ids.size()), "Deleting messages...");
    if (!log.DeleteByIds(ids))
        throw std::runtime_error("The delivery log could not be saved; its entries were kept.");
    StepPhase(static_cast<int>(ids.size()));
}

void RegisterDeliveryLogPage() {
    xqvMainForm::RegisterPage(xqvMainForm::TPage::DeliveryLog,
                              [](TFarlakeQuillonMainForm& owner) -> QWidget* {
                                  // Without an options store no page is made, and nullptr is
                                  // returned instead.
                                  if (!owner.Options()) return nullptr;
                                  return new TDeliveryLogForm(owner);
                              });
}

}  // namespace xqvDeliveryLogForm
