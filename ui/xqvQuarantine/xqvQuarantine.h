// TQuarantineForm: the Quarantine page of the main window (page 5). It lists
// the quarantined messages not yet released, previews one of them as plain
// text, and releases the selected ones for delivery at their account's next
// session or deletes them. Before either, a plain copy of each goes into the
// learner's HAM (released) or SPAM (deleted) queue, so the learning database
// learns the user's verdict; optionally the senders go onto the white list
// (released) or the black list (deleted), and off the other list.
//
// Threads: GUI thread only.
// Ownership: the main window's page table makes a new one each time the page
// is opened (see MailPage.h); it owns its list, actions and, during a batch,
// the shared progress dialog.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "ui/MailList/MailList.h"
#include "ui/MailList/MailPage.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;

namespace xqvQuarantine {

// The preview shows at most this much of a message.
inline constexpr size_t kPreviewLimit = 1 << 20;
// Put after a preview that was cut.
inline constexpr const char* kPreviewCutNote = "\n\n[Only the first MiB of this message is shown.]";

inline constexpr const char* kBlacklistWarning =
    "Most SPAM senders replace their E-mail\r\naddresses with randomly generated "
    "values.\r\nAdding those randomly-generated addresses to \r\nBlacklist will decrease "
    "performance of the\r\nprogram.\r\n\r\n         Do you want to proceed?";

class TQuarantineForm : public MailList::TMailPage {
    Q_OBJECT
  public:
    explicit TQuarantineForm(xqvMainForm::TFarlakeQuillonMainForm& owner);

    // Refills the list from the quarantine's rows not yet released, then
    // selects the item at index (a negative index: the first selected one).
    void LoadList(int index);
    // The preview of the one selected message; empty for none or several.
    void ShowPreview();
    void UpdateActions();
    // A header click on the column of that Tag.
    void SortByColumn(int tag);
    // The selected items' values of a sub-column, in list order: 0 to 3 the
    // visible ones after From, 4 the identifier, 5 the body path.
    std::vector<std::string> SelectedSubItems(int subColumn) const;
    // The two batches, on lists taken before they start.
    void DeliverMessages(const std::vector<std::string>& ids,
                         const std::vector<std::string>& paths);
    void DeleteMessages(const std::vector<std::string>& ids, const std::vector<std::string>& paths);

    // Handlers.
    void FormShow();
    void lstQuarantineChange() { ShowPreview(); }
    void tvListColumnClick(int column) { SortByColumn(column + 1); }
    void pPreviewChecked(bool checked);
    void aSelectAllExecute();
    void aDeselectAllExecute();
    void aDeliverExecute();
    void aDeleteExecute();
    void cbBlacklistItemsClick(bool checked);

    QGroupBox* pnl_Quarantine_Email = nullptr;
    MailList::TMailList* tvList = nullptr;
    QSplitter* Splitter = nullptr;
    QWidget* pnl_Quarantine_Buttons = nullptr;
    QPushButton *btnSelectAll = nullptr, *btnDeselectAll = nullptr, *btnDeliver = nullptr,
                *btnDelete = nullptr;
    QCheckBox* cbWhitelistItems = nullptr;
    QCheckBox* cbBlacklistItems = nullptr;
    QGroupBox* pPreview = nullptr;
    QWidget* pnlPreviewFields = nullptr;
    QLabel *lbTo = nullptr, *lbFrom = nullptr, *lbSubject = nullptr, *lbDate = nullptr;
    QPlainTextEdit* memPreview = nullptr;
    QAction *aSelectAll = nullptr, *aDeselectAll = nullptr, *aDeliver = nullptr, *aDelete = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void SessionEnded() override { LoadList(-1); }

  private:
    using TBatchRun = void (TQuarantineForm::*)(const std::vector<std::string>&,
                                                const std::vector<std::string>&);
    // A batch over the selected items' identifiers and body paths, then the
    // reload that selects the item at the first selected position.
    void RunOnSelection(bool disableMainWindow, TBatchRun batch);
    void ApplyPreviewOpen(bool open);
};

// Enters the page in the main window's page table.
void RegisterQuarantinePage();

}  // namespace xqvQuarantine
