#include "ui/xqvQuarantine/xqvQuarantine.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/xqvMessage/xqvMessage.h"
#include "core/xqvPrompt/Prompt.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/files/ReadFile.h"
#include "platform/log/ProgramLog.h"
#include "platform/text/Ascii.h"
#include "shared/xqvUtils/Cipher.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvQuarantine {

using MailList::MakeAction;
using MailList::MakeButton;
using MailList::THidden;
using xqvMainForm::TFarlakeQuillonMainForm;

namespace {

constexpr int kDateTag = 4;

const std::vector<MailList::TColumn> kColumns = {
    {"From:", 130}, {"To:", 125}, {"Subject:", 120}, {"Date:", 120}, {"Reason", 150}};

QLabel* ValueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The message text as the memo shows it: plain text, never interpreted.
QString MessageText(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

TQuarantineForm::TQuarantineForm(TFarlakeQuillonMainForm& owner)
    : MailList::TMailPage(owner, "Quarantine") {
    setObjectName(QStringLiteral("QuarantineForm"));
    aSelectAll = MakeAction(this, "aSelectAll", "Select All", [this] { aSelectAllExecute(); });
    aDeselectAll =
        MakeAction(this, "aDeselectAll", "Deselect All", [this] { aDeselectAllExecute(); });
    aDeliver =
        MakeAction(this, "aDeliver", "Deliver Selected E-mail", [this] { aDeliverExecute(); });
    aDelete = MakeAction(this, "aDelete", "Delete Selected E-mail", [this] { aDeleteExecute(); });

    tvList = MakeList(
        pnl_Quarantine_Email, "pnl_Quarantine_Email", "Quarantined E-mail", kColumns, kDateTag,
        "tvList", "FLQNP00000", [this] { lstQuarantineChange(); },
        [this](int tag) { tvListColumnClick(tag - 1); });
    // The list above, the buttons and the preview below, apart by the splitter.
    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    Body()->addWidget(Splitter, 1);
    Splitter->addWidget(pnl_Quarantine_Email);

    auto* lower = new QWidget(Splitter);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 4, 0, 0);
    lowerLayout->setSpacing(4);

    pnl_Quarantine_Buttons = new QWidget(lower);
    pnl_Quarantine_Buttons->setObjectName(QStringLiteral("pnl_Quarantine_Buttons"));
    auto* buttons = new QGridLayout(pnl_Quarantine_Buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    btnSelectAll =
        MakeButton(pnl_Quarantine_Buttons, "btnSelectAll", "Select All", aSelectAll, "FLQNP00001");
    btnDeselectAll = MakeButton(pnl_Quarantine_Buttons, "btnDeselectAll", "Deselect All",
                                aDeselectAll, "FLQNP00002");
    btnDeliver = MakeButton(pnl_Quarantine_Buttons, "btnDeliver", "Deliver Selected E-mail",
                            aDeliver, "FLQNP00003");
    btnDelete = MakeButton(pnl_Quarantine_Buttons, "btnDelete", "Delete Selected E-mail", aDelete,
                           "FLQNP00004");
    cbWhitelistItems =
        new QCheckBox(QStringLiteral("Add Delivered E-mail to Whitelist"), pnl_Quarantine_Buttons);
    cbWhitelistItems->setObjectName(QStringLiteral("cbWhitelistItems"));
    cbWhitelistItems->setToolTip(QStringLiteral("FLQNP00005"));
    cbWhitelistItems->setChecked(true);
    cbBlacklistItems =
        new QCheckBox(QStringLiteral("Add Deleted E-mail to Blacklist"), pnl_Quarantine_Buttons);
    cbBlacklistItems->setObjectName(QStringLiteral("cbBlacklistItems"));
    cbBlacklistItems->setToolTip(QStringLiteral("FLQNP00006"));
    cbBlacklistItems->setChecked(false);
    connect(cbBlacklistItems, &QCheckBox::clicked, this,
            [this](bool checked) { cbBlacklistItemsClick(checked); });
    buttons->addWidget(btnSelectAll, 0, 0);
    buttons->addWidget(btnDeselectAll, 0, 1);
    buttons->addWidget(btnDeliver, 0, 2);
    buttons->addWidget(btnDelete, 0, 3);
    buttons->addWidget(cbWhitelistItems, 1, 2);
    buttons->addWidget(cbBlacklistItems, 1, 3);
    lowerLayout->addWidget(pnl_Quarantine_Buttons);

    pPreview = new QGroupBox(QStringLiteral("Message Preview"), lower);
    pPreview->setObjectName(QStringLiteral("pPreview"));
    pPreview->setToolTip(QStringLiteral("FLQNP00007"));
    pPreview->setCheckable(true);
    auto* previewLayout = new QVBoxLayout(pPreview);
    previewLayout->setContentsMargins(6, 6, 6, 6);
    pnlPreviewFields = new QWidget(pPreview);
    pnlPreviewFields->setObjectName(QStringLiteral("pnlPreviewFields"));
    MakeWhite(pnlPreviewFields);
    auto* fields = new QFormLayout(pnlPreviewFields);
    fields->setContentsMargins(8, 4, 8, 4);
    fields->setVerticalSpacing(2);
    lbTo = ValueLabel(pnlPreviewFields, "lbTo");
    lbFrom = ValueLabel(pnlPreviewFields, "lbFrom");
    lbSubject = ValueLabel(pnlPreviewFields, "lbSubject");
    lbDate = ValueLabel(pnlPreviewFields, "lbDate");
    fields->addRow(QStringLiteral("To:"), lbTo);
    fields->addRow(QStringLiteral("Reply-to (From):"), lbFrom);
    fields->addRow(QStringLiteral("Subject:"), lbSubject);
    fields->addRow(QStringLiteral("Date:"), lbDate);
    previewLayout->addWidget(pnlPreviewFields);
    memPreview = new QPlainTextEdit(pPreview);
    memPreview->setObjectName(QStringLiteral("memPreview"));
    memPreview->setToolTip(QStringLiteral("FLQNP00008"));
    memPreview->setReadOnly(true);
    memPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
    previewLayout->addWidget(memPreview, 1);
    lowerLayout->addWidget(pPreview, 1);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 1);

    // FormCreate.
    const bool open = xqvOptions::TOptions::GetPreview();
    pPreview->setChecked(open);
    ApplyPreviewOpen(open);
    connect(pPreview, &QGroupBox::toggled, this, [this](bool on) { pPreviewChecked(on); });
    LoadList(-1);
}

void TQuarantineForm::showEvent(QShowEvent* event) {
    MailList::TMailPage::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TQuarantineForm::FormShow() {
    Options().SetNewQuarantineItems(false);
    Options().UpdateTrayIcon();
}

void TQuarantineForm::LoadList(int index) {
    if (index < 0) index = tvList->FirstSelectedPosition();
    const std::vector<MailList::TEntry> entries =
        MailList::ListedRows(Options().GetQuarantine(), true);
    tvList->Fill(entries);
    tvList->Sort();  // the quarantine's list keeps itself sorted
    {
        const QSignalBlocker quiet(tvList);
        if (tvList->Count() > 0) tvList->SelectPosition(index);
    }
    ShowPreview();
    pnl_Quarantine_Email->setTitle(
        QStringLiteral("Quarantined E-mail [%1 item(s)]").arg(tvList->Count()));
    UpdateActions();
}

void TQuarantineForm::UpdateActions() {
    const int selected = tvList->SelectedCount();
    aSelectAll->setEnabled(selected < tvList->Count());
    aDeselectAll->setEnabled(selected > 0);
    aDeliver->setEnabled(selected > 0);
    aDelete->setEnabled(selected > 0);
}

void TQuarantineForm::SortByColumn(int tag) { tvList->ColumnClick(tag); }

std::vector<std::string> TQuarantineForm::SelectedSubItems(int subColumn) const {
    return tvList->SelectedSubItems(subColumn, THidden::Id, THidden::BodyPath);
}

void TQuarantineForm::ShowPreview() {
    lbTo->clear();
    lbFrom->clear();
    lbSubject->clear();
    lbDate->clear();
    memPreview->clear();
    try {
        const std::vector<std::string> paths = SelectedSubItems(5);
        if (tvList->SelectedCount() == 1 && paths.size() == 1) {
            // Only the start is read: whole cipher blocks decipher to the plain start.
            platform::files::TReadOnlyFile file;
            if (file.Open(paths.front()) == platform::files::TReadResult::Read) {
                std::string text(std::min<uint64_t>(file.Size(), kPreviewLimit), '\0');
                const ssize_t n = file.ReadAt(0, text.data(), text.size());
                if (n >= 0) {
                    text.resize(static_cast<size_t>(n));
                    xqvUtils::TCipherManager cipher(Options().GetQuarantine().BodyKeyText());
                    cipher.Decode(reinterpret_cast<uint8_t*>(text.data()), text.size());
                    const xqvMessage::TMessageHeader header = xqvMessage::ParseMessageHeader(text);
                    for (const xqvMessage::THeaderLine& line : header.Lines) {
                        if (platform::text::EqualsNoCase(line.Name, "To")) {
                            lbTo->setText(QString::fromStdString(line.RawValue));
                            break;
                        }
                    }
                    if (!header.FromAddress.empty())
                        lbFrom->setText(QStringLiteral("%1 <%2>").arg(
                            QString::fromStdString(header.FromName),
                            QString::fromStdString(header.FromAddress)));
                    lbSubject->setText(QString::fromStdString(header.Subject));
                    if (header.DateSeconds)
                        lbDate->setText(MailList::DateTimeText(
                            QDateTime::fromSecsSinceEpoch(*header.DateSeconds)));
                    QString shown = MessageText(text);
                    if (file.Size() > kPreviewLimit) shown += QString::fromUtf8(kPreviewCutNote);
                    memPreview->setPlainText(shown);
                }
            }
        }
    } catch (...) {
        platform::log::LogCurrentException("xqvQuarantine", "TQuarantineForm::ShowPreview");
        // What was filled stays; the preview is only a help.
    }
    UpdateActions();
}

void TQuarantineForm::ApplyPreviewOpen(bool open) {
    pnlPreviewFields->setVisible(open);
    memPreview->setVisible(open);
    pPreview->setMaximumHeight(open ? QWIDGETSIZE_MAX : pPreview->minimumSizeHint().height());
}

void TQuarantineForm::pPreviewChecked(bool checked) {
    xqvOptions::TOptions::SetPreview(checked);
    ApplyPreviewOpen(checked);
    ShowPreview();
}

void TQuarantineForm::aSelectAllExecute() { tvList->SelectAllItems(true); }
void TQuarantineForm::aDeselectAllExecute() { tvList->SelectAllItems(false); }

void TQuarantineForm::RunOnSelection(bool disableMainWindow, TBatchRun batch) {
    const int position = tvList->FirstSelectedPosition();
    const std::vector<std::string> ids = SelectedSubItems(4);
    const std::vector<std::string> paths = SelectedSubItems(5);
    RunBatch(
        disableMainWindow, [&] { (this->*batch)(ids, paths); }, [&] { LoadList(position); });
}

void TQuarantineForm::aDeliverExecute() {
    RunOnSelection(false, &TQuarantineForm::DeliverMessages);
}

void TQuarantineForm::aDeleteExecute() { RunOnSelection(true, &TQuarantineForm::DeleteMessages); }

void TQuarantineForm::DeliverMessages(const std::vector<std::string>& ids,
                                      const std::vector<std::string>& paths) {
    xqvXMLStorage::TXMLFolder& quarantine = Options().GetQuarantine();
    // Every copy is made before the first row is released.
    QueueCopies(false, paths, "Preparing messages for delivery...", quarantine.BodyKeyText());
    StartPhase(static_cast<int>(ids.size()), "Moving messages...");
    const bool whitelist = cbWhitelistItems->isChecked();
    for (const std::string& id : ids) {
        quarantine.ReleaseForDelivery(id, whitelist);
        StepPhase();
    }
}

void TQuarantineForm::DeleteMessages(const std::vector<std::string>& ids,
                                     const std::vector<std::string>& paths) {
    xqvXMLStorage::TXMLFolder& quarantine = Options().GetQuarantine();
    QueueCopies(true, paths, "Sending messages to SPAM...", quarantine.BodyKeyText());
    StartPhase(static_cast<int>(ids.size()), "Deleting messages...");
    const bool blacklist = cbBlacklistItems->isChecked();
    const char* kept = "The quarantine could not be saved; the messages were kept.";
    if (!blacklist) {
        // Nothing to read from the bodies first: one save for them all.
        if (!quarantine.DeleteByIds(ids)) throw std::runtime_error(kept);
        StepPhase(static_cast<int>(ids.size()));
        return;
    }
    for (const std::string& id : ids) {
        if (!quarantine.DeleteById(id, true)) throw std::runtime_error(kept);
        StepPhase();
    }
}

void TQuarantineForm::cbBlacklistItemsClick(bool checked) {
    if (!checked) return;
    if (xqvPrompt::ShowPrompt(kBlacklistWarning, xqvPrompt::TPromptKind::Confirmation,
                              xqvPrompt::TPromptButtons::YesNo) != xqvPrompt::TPromptResult::Yes)
        cbBlacklistItems->setChecked(false);
}

void RegisterQuarantinePage() {
    xqvMainForm::RegisterPage(xqvMainForm::TPage::Quarantine,
                              [](TFarlakeQuillonMainForm& owner) -> QWidget* {
                                  if (!owner.Options()) return nullptr;
                                  return new TQuarantineForm(owner);
                              });
}

}  // namespace xqvQuarantine
