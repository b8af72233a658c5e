// TDeliveryLogForm: the Delivery Log page of the main window (page 6). It
// lists the messages the proxy delivered and logged, in stored order until a
// column header is clicked, and from it the user clears entries (each with its
// stored body) or the whole log, puts the senders of logged messages on the
// white or the black list (and off the other one), and reports delivered mail
// as spam: a plain copy goes into the learner's SPAM queue and the entry goes.
// It has no preview and asks nothing.
//
// Threads: GUI thread only.
// Ownership: the main window's page table makes a new one each time the page
// is opened (see ui/MailList/MailPage.h); it owns its list, its actions and,
// during a batch, the shared progress dialog.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "ui/MailList/MailList.h"
#include "ui/MailList/MailPage.h"

class QAction;
class QGroupBox;
class QPushButton;

namespace xqvDeliveryLogForm {

class TDeliveryLogForm : public MailList::TMailPage {
    Q_OBJECT
  public:
    explicit TDeliveryLogForm(xqvMainForm::TFarlakeQuillonMainForm& owner);

    // Refills the list in stored order, then selects the item at index (a
    // negative index: the first selected one, or none).
    void LoadList(int index);
    void UpdateActions();
    // Sorts by the column of that Tag (the header click sets the direction).
    void SortByColumn(int tag);
    // The selected items' values of a sub-column, in list order: 0 to 2 the
    // visible ones after From, 3 the body path, 4 the identifier.
    std::vector<std::string> SelectedSubItems(int subColumn) const;
    // The batches, on lists taken before they start.
    void DeleteItems(const std::vector<std::string>& ids);
    void WhitelistMessages(const std::vector<std::string>& paths);
    void BlacklistMessages(const std::vector<std::string>& paths);
    void ReportSpam(const std::vector<std::string>& paths, const std::vector<std::string>& ids);

    // Handlers.
    void lst_Quarantine_EmailChange() { UpdateActions(); }
    void lst_Quarantine_EmailColumnClick(int column);
    void aSelectAllExecute();
    void aDeselectAllExecute();
    void aClearSelectedExecute();
    void aClearLogExecute();
    void aWhitelistSelectedExecute();
    void aBlacklistSelectedExecute();
    void aThisIsSpamExecute();

    QGroupBox* pnl_DeliveryLog_Log = nullptr;
    MailList::TMailList* lst_Quarantine_Email = nullptr;
    QWidget* pnlButtons = nullptr;
    QPushButton *btnSelectAll = nullptr, *btnDeselectAll = nullptr, *btnClearSelected = nullptr,
                *btnClearLog = nullptr, *btnWhitelist = nullptr, *btnBlacklist = nullptr,
                *btnThisIsSpam = nullptr;
    QAction *aSelectAll = nullptr, *aDeselectAll = nullptr, *aClearSelected = nullptr,
            *aClearLog = nullptr, *aWhitelistSelected = nullptr, *aBlacklistSelected = nullptr,
            *aThisIsSpam = nullptr;

  protected:
    void SessionEnded() override { LoadList(-2); }

  private:
    // Clear Selected and Clear Log: the identifiers' rows go, then the reload.
    void Clear(bool selectedOnly);
    // Whitelist and Blacklist: the From addresses of the bodies go onto list
    // and off the other one.
    void ListSenders(const std::vector<std::string>& paths, bool black);
};

// Enters the page in the main window's page table.
void RegisterDeliveryLogPage();

}  // namespace xqvDeliveryLogForm
