/*
 * The E-mail Accounts page of the main window. It shows the owner's accounts in a list, the
 * settings of the selected account, and buttons to add, edit, delete and detect accounts. Each row
 * carries its account's UID; selection changes run ShowDetails, which fills the labels and enables
 * actions by account type. Every handler that opens a dialog or a prompt keeps only the UID, and
 * looks the account up again afterwards. ApplyFields is the edit dialog's callback: it checks the
 * fields, settles a local port, writes the values, restarts filtering, and undoes the change if
 * that fails. WM_RELOAD_ACCOUNTS rebuilds the list.
 */
#include "ui/xqvAccountsForm/xqvAccountsForm.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvAccounts/xqvAccounts.h"
#include "core/xqvOE/xqvOE.h"
#include "core/xqvPrompt/Prompt.h"
#include "platform/log/ProgramLog.h"
#include "shared/xqvUtils/Ports.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvAccountsForm {

using xqvAccounts::TAccount;
using xqvAccounts::TEudoraAccount;
using xqvAccounts::TOutlookAccount;
using xqvAccounts::TOutlookExpressAccount;
using xqvAccounts::TPOP3Account;
using xqvEditAccount::TAccountFields;
using xqvEditAccount::TApplyResult;
using xqvEditAccount::TField;
using xqvPrompt::ShowPrompt;
using xqvPrompt::TPromptKind;

namespace {

// The item data role in column 0 that holds the account's UID as text.
constexpr int kUIDRole = Qt::UserRole;

QString Text(const std::string& s) { return QString::fromStdString(s); }

// The list's two icons: 0 protected, 1 unprotected.
QIcon StateIcon(bool protectedAccount) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Green with a white tick for a protected account, plain grey otherwise.
    const QColor fill = protectedAccount ? QColor(0x2E, 0x8B, 0x57) : QColor(0xB0, 0xB0, 0xB0);
    QPainterPath shield;
    shield.moveTo(8, 1);
    shield.lineTo(14, 3);
    shield.lineTo(13, 9);
    shield.quadTo(11, 13, 8, 15);
    shield.quadTo(5, 13, 3, 9);
    shield.lineTo(2, 3);
    shield.closeSubpath();
    p.fillPath(shield, fill);
    p.setPen(QPen(fill.darker(140), 1));
    p.drawPath(shield);
    if (protectedAccount) {
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(5, 8), QPointF(7.5, 10.5));
        p.drawLine(QPointF(7.5, 10.5), QPointF(11, 5.5));
    }
    return QIcon(pm);
}

// Plain text, so names containing markup characters are shown literally.
QLabel* PlainLabel(QWidget* parent, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Replaces only the first %s; a pattern without one is returned unchanged. For example, "Delete
// %s?" with "Home" gives "Delete Home?".
std::string Format(const char* pattern, const std::string& value) {
    std::string s = pattern;
    if (const size_t p = s.find("%s"); p != std::string::npos) s.replace(p, 2, value);
    return s;
}

// True when account's dynamic type is T or derives from it; a null account gives false.
template <class T>
bool Is(const TAccount* account) {
    return dynamic_cast<const T*>(account) != nullptr;
}

// The selectors match the object names set in the constructor, so renaming one of those objects
// drops its style.
constexpr const char* kStyle = R"(
#AccountsForm { background: #f7f9fc; }
#lblTitle { color: #2b3f66; }
QGroupBox { font-weight: bold; color: #2b3f66; border: 1px solid #9fb2d3; border-radius: 4px;
            margin-top: 10px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }
QGroupBox QLabel, QGroupBox QCheckBox { font-weight: normal; color: #1d2b47; }
QToolButton { border: 1px solid #4a669a; border-radius: 3px; padding: 4px 8px; color: #ffffff;
              background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5572a8, stop:1 #3b5486); }
QToolButton:hover { background: #6a88c0; }
QToolButton:disabled { color: #c3cde0; background: #8797b5; border-color: #8797b5; }
#lbl_Accounts_Warning { color: #5a6478; }
)";

}  // namespace

// The main window calls the factory when it needs the page, and passes itself as the page's owner.
void RegisterAccountsPage() {
    xqvMainForm::RegisterPage(xqvMainForm::TPage::Accounts,
                              [](xqvMainForm::TFarlakeQuillonMainForm& owner) -> QWidget* {
                                  return new TAccountsForm(owner);
                              });
}

// accounts_ is taken from the owner once and may be null. Handlers check it, or reach it only
// through an account that was found in it.
TAccountsForm::TAccountsForm(xqvMainForm::TFarlakeQuillonMainForm& owner)
    : QWidget(&owner), owner_(owner), accounts_(owner.Accounts()) {
    setObjectName("AccountsForm");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(kStyle);
    QFont font("Tahoma");
    font.setPixelSize(13);
    setFont(font);

    lblTitle = PlainLabel(this, "E-mail Accounts");
    lblTitle->setObjectName("lblTitle");
    QFont titleFont("Tahoma");
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);

    // The list and its buttons.
    pnl_Accounts_AccountList = new QGroupBox("Accounts", this);
    pnl_Accounts_AccountList->setObjectName("pnl_Accounts_AccountList");
    tvAccoutnList = new QTreeWidget(pnl_Accounts_AccountList);
    tvAccoutnList->setObjectName("tvAccoutnList");
    tvAccoutnList->setColumnCount(3);
    tvAccoutnList->setHeaderLabels({"Name", "Protected", "Type of Account"});
    tvAccoutnList->headerItem()->setTextAlignment(1, Qt::AlignCenter);
    tvAccoutnList->setColumnWidth(0, 180);
    tvAccoutnList->setColumnWidth(1, 120);
    // The last column takes what is left (250 at most), so the list scrolls
    // sideways only when the window is very narrow.
    tvAccoutnList->header()->setStretchLastSection(true);
    tvAccoutnList->header()->setMinimumSectionSize(60);
    tvAccoutnList->setRootIsDecorated(false);
    tvAccoutnList->setItemsExpandable(false);
    tvAccoutnList->setSelectionMode(QAbstractItemView::SingleSelection);
    tvAccoutnList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvAccoutnList->setIconSize(QSize(16, 16));
    tvAccoutnList->setToolTip("FLQNP00042");
    // The selection keeps its colour when the list loses the focus.
    QPalette pal = tvAccoutnList->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    tvAccoutnList->setPalette(pal);
    // Every selection change, whether made by the user or by code, refreshes the settings panel
    // and the action states.
    connect(tvAccoutnList, &QTreeWidget::itemSelectionChanged, this, [this] { ShowDetails(); });

    // Makes an action owned by the page whose trigger runs handler.
    auto action = [this](QAction*& a, const char* name, const char* caption, auto handler) {
        a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, handler);
    };
    action(aNewAccount, "aNewAccount", "New Account", [this] { aNewAccountExecute(); });
    action(aEditAccount, "aEditAccount", "Edit Account", [this] { aEditAccountExecute(); });
    action(aDeleteAccount, "aDeleteAccount", "Delete Account", [this] { aDeleteAccountExecute(); });
    // The buttons follow their actions' state and run them; they keep their
    // own tooltip keys, which an action's tooltip would replace.
    auto button = [this](QToolButton*& b, const char* name, const char* caption, const char* hint,
                         QAction* a) {
        b = new QToolButton(pnl_Accounts_AccountList);
        b->setObjectName(name);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setFixedWidth(170);
        b->setText(QString::fromUtf8(caption));
        if (hint) b->setToolTip(QString::fromUtf8(hint));
        // The detect button has no action, so it stays enabled and is wired on its own below.
        if (a) {
            connect(b, &QToolButton::clicked, a, &QAction::trigger);
            connect(a, &QAction::enabledChanged, b, &QWidget::setEnabled);
        }
    };
    button(btn_Accounts_New, "btn_Accounts_New", "New Account", "FLQNP00043", aNewAccount);
    button(btn_Accounts_Edit, "btn_Accounts_Edit", "Edit Account", "FLQNP00044", aEditAccount);
    button(btn_Accounts_Delete, "btn_Accounts_Delete", "Delete Account", nullptr, aDeleteAccount);
    button(spSkinSpeedButton1, "spSkinSpeedButton1", "Detect New Accounts", "FLQNP00046", nullptr);
    connect(spSkinSpeedButton1, &QToolButton::clicked, this, [this] { spSkinSpeedButton1Click(); });

    auto* buttons = new QVBoxLayout;
    for (QToolButton* b : {btn_Accounts_New, btn_Accounts_Edit, btn_Accounts_Delete})
        buttons->addWidget(b);
    buttons->addSpacing(12);
    buttons->addWidget(spSkinSpeedButton1);
    buttons->addStretch();
    auto* listLayout = new QHBoxLayout(pnl_Accounts_AccountList);
    listLayout->addWidget(tvAccoutnList, 1);
    listLayout->addLayout(buttons);

    // The selected account's settings.
    pnl_Accounts_Settings = new QGroupBox("Account Settings", this);
    pnl_Accounts_Settings->setObjectName("pnl_Accounts_Settings");
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    // Value points at the member that receives the value label made for the row.
    struct TRow {
        const char* Caption;
        const char* Name;
        const char* Hint;
        QLabel** Value;
    };
    const TRow rows[] = {{"Account Name:", "lbAccountName", "FLQNP00049", &lbAccountName},
                         {"Display Name:", "lbDislpayName", "FLQNP00050", &lbDislpayName},
                         {"E-mail Address:", "lbEmailAddress", "FLQNP00051", &lbEmailAddress},
                         {"POP3 Server:", "lbPOP3Server", "FLQNP00052", &lbPOP3Server},
                         {"POP3 Port:", "lbPOP3Port", "FLQNP00053", &lbPOP3Port}};
    int r = 0;
    for (const TRow& row : rows) {
        QLabel* caption = PlainLabel(pnl_Accounts_Settings, QString::fromUtf8(row.Caption));
        caption->setToolTip(QString::fromUtf8(row.Hint));
        QLabel* value = PlainLabel(pnl_Accounts_Settings);
        value->setObjectName(row.Name);
        value->setToolTip(QString::fromUtf8(row.Hint));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(caption, r, 0);
        grid->addWidget(value, r, 1);
        *row.Value = value;
        ++r;
    }
    // The value column takes the spare width.
    grid->setColumnStretch(1, 1);
    cbEnableProtection =
        new QCheckBox(" Enable Spam Protection for this Account", pnl_Accounts_Settings);
    cbEnableProtection->setObjectName("cbEnableProtection");
    cbEnableProtection->setToolTip("FLQNP00047");
    // Only the user's click switches; setting the box to the account's state does not.
    connect(cbEnableProtection, &QCheckBox::clicked, this, [this] { cbEnableProtectionClick(); });
    auto* settings = new QVBoxLayout(pnl_Accounts_Settings);
    settings->addLayout(grid);
    settings->addSpacing(6);
    settings->addWidget(cbEnableProtection);

    // The warning text comes from kWarningText and wraps with the page's width.
    lbl_Accounts_Warning = PlainLabel(this, QString::fromUtf8(kWarningText));
    lbl_Accounts_Warning->setObjectName("lbl_Accounts_Warning");
    lbl_Accounts_Warning->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(lblTitle);
    layout->addWidget(pnl_Accounts_AccountList, 1);
    layout->addWidget(pnl_Accounts_Settings);
    layout->addWidget(lbl_Accounts_Warning);

    // The list is filled last, because ShowDetails touches the labels, the check box and the
    // actions made above.
    FillAccountList();
}

// When the page appears with rows but no selection, the first row is selected, which in turn
// refreshes the details.
void TAccountsForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (tvAccoutnList->topLevelItemCount() > 0 && tvAccoutnList->selectedItems().isEmpty())
        tvAccoutnList->setCurrentItem(tvAccoutnList->topLevelItem(0));
}

// Only the reload message is handled; it rebuilds the whole list.
void TAccountsForm::ProgramMessage(platform::messages::TMessage& message) {
    if (message.Msg == platform::messages::WM_RELOAD_ACCOUNTS) FillAccountList();
}

// Column 0 holds the name, the shield icon and the UID; column 1 holds the centred protection
// state; column 2 holds the type name.
void TAccountsForm::SetRow(QTreeWidgetItem* item, const TAccount& account) {
    const bool on = account.GetEnabled();
    item->setText(0, Text(account.GetName()));
    item->setText(1, on ? "Protected" : "Unprotected");
    item->setTextAlignment(1, Qt::AlignCenter);
    item->setText(2, Text(account.GetTypeName()));
    item->setIcon(0, StateIcon(on));
    item->setData(0, kUIDRole, Text(account.GetUID()));
}

// Signals are blocked, so the clear and the refill do not run ShowDetails for each row; it runs
// once at the end. Null entries are skipped. The selection goes back to the first row, so a caller
// that wants another row calls SelectUID afterwards.
void TAccountsForm::FillAccountList() {
    {
        const QSignalBlocker blocker(tvAccoutnList);
        tvAccoutnList->setUpdatesEnabled(false);
        tvAccoutnList->clear();
        if (accounts_) {
            for (int i = 0; i < accounts_->Count(); ++i) {
                const TAccount* account = accounts_->GetAccount(i);
                if (!account) continue;
                auto* item = new QTreeWidgetItem(tvAccoutnList);
                SetRow(item, *account);
            }
        }
        tvAccoutnList->setUpdatesEnabled(true);
        if (tvAccoutnList->topLevelItemCount() > 0)
            tvAccoutnList->setCurrentItem(tvAccoutnList->topLevelItem(0));
    }
    ShowDetails();
}

// Empty when nothing is selected. Single selection means front() is the only selected row.
std::string TAccountsForm::SelectedUID() const {
    const QList<QTreeWidgetItem*> selected = tvAccoutnList->selectedItems();
    if (selected.isEmpty()) return {};
    return selected.front()->data(0, kUIDRole).toString().toStdString();
}

// With no matching UID the selection is left as it was. Signals are not blocked here, so a match
// also refreshes the details.
void TAccountsForm::SelectUID(const std::string& uid) {
    for (int i = 0; i < tvAccoutnList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tvAccoutnList->topLevelItem(i);
        if (item->data(0, kUIDRole).toString().toStdString() == uid) {
            tvAccoutnList->setCurrentItem(item);
            return;
        }
    }
}

// Null when no row is selected, when the list is not loaded, or when the UID is no longer in the
// list.
TAccount* TAccountsForm::SelectedAccount() const {
    const std::string uid = SelectedUID();
    if (uid.empty() || !accounts_) return nullptr;
    return accounts_->FindByUID(uid);
}

// Clears everything first, then fills it by case. A non-POP3 account shows only name, display name
// and e-mail, with edit and delete off. Outlook Express shows its real server and port, with edit
// and delete off. Eudora and Outlook accounts can be deleted but not edited. Other POP3 accounts
// can be both edited and deleted.
void TAccountsForm::ShowDetails() {
    pnl_Accounts_Settings->setTitle("Account Settings");
    aEditAccount->setEnabled(false);
    aDeleteAccount->setEnabled(false);
    for (QLabel* l : {lbAccountName, lbDislpayName, lbEmailAddress, lbPOP3Server, lbPOP3Port})
        l->clear();
    const TAccount* account = SelectedAccount();
    cbEnableProtection->setEnabled(account != nullptr);
    if (!account) {
        cbEnableProtection->setChecked(false);
        return;
    }
    pnl_Accounts_Settings->setTitle("Account Settings - " + Text(account->GetName()));
    const auto* pop3 = dynamic_cast<const TPOP3Account*>(account);
    const bool oe = Is<TOutlookExpressAccount>(account);
    aEditAccount->setEnabled(pop3 && !oe);
    aDeleteAccount->setEnabled(pop3 && !oe);
    lbAccountName->setText(Text(account->GetName()));
    lbDislpayName->setText(Text(account->GetDisplayName()));
    lbEmailAddress->setText(Text(account->GetEmail()));
    cbEnableProtection->setChecked(account->GetEnabled());
    if (!pop3) return;
    if (oe) {
        lbPOP3Server->setText(Text(pop3->GetPOP3Server()));
        lbPOP3Port->setText(QString::number(pop3->GetPOP3Port()));
        return;
    }
    // A protected account shows the local address its mail client talks to; an unprotected one
    // shows the real server.
    if (account->GetEnabled()) {
        lbPOP3Server->setText(Text(pop3->LocalHost));
        lbPOP3Port->setText(QString::number(pop3->LocalPort));
    } else {
        lbPOP3Server->setText(Text(pop3->GetPOP3Server()));
        lbPOP3Port->setText(QString::number(pop3->GetPOP3Port()));
    }
    if (Is<TEudoraAccount>(account) || Is<TOutlookAccount>(account)) {
        aEditAccount->setEnabled(false);
        aDeleteAccount->setEnabled(true);
    }
}

// Does nothing when no account is selected or the account is already in the clicked state. The UID
// and name are copied first, because the account may have to be looked up again below.
void TAccountsForm::cbEnableProtectionClick() {
    TAccount* account = SelectedAccount();
    const bool on = cbEnableProtection->isChecked();
    if (!account || account->GetEnabled() == on) return;
    const std::string uid = account->GetUID();
    const std::string name = account->GetName();
    try {
        account->SetEnabled(on);
        // Filtering is turned off and then on again for the new state, so a running listener
        // starts fresh.
        account->SetFiltering(false);
        account->SetFiltering(account->GetEnabled());
    } catch (const std::exception& e) {
        // The switch says what the listener does: a listener that cannot
        // start leaves the account unprotected.
        if (TAccount* again = accounts_->FindByUID(uid)) again->SetEnabled(again->GetFiltering());
        ShowPrompt("Account \"" + name + "\" could not be switched: " + e.what(),
                   TPromptKind::Error);
    }
    // A restart offer runs a dialog of its own: the account is looked up again.
    if (TAccount* again = accounts_->FindByUID(uid)) {
        try {
            again->Save();
        } catch (const std::exception& e) {
            ShowPrompt("Account \"" + name + "\" could not be saved: " + e.what(),
                       TPromptKind::Error);
        }
        // Only the rows with this UID are redrawn, so the selection and the other rows stay as
        // they are.
        for (int i = 0; i < tvAccoutnList->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = tvAccoutnList->topLevelItem(i);
            if (item->data(0, kUIDRole).toString().toStdString() == uid) SetRow(item, *again);
        }
    } else {
        FillAccountList();
        return;
    }
    // Refreshes the panel, including the local or real server the account now shows.
    ShowDetails();
}

// Applied is set true only at the very end. Reason explains a refusal. Field marks the field to
// correct. CloseDialog is set when the dialog can do nothing more. Nothing is changed until the
// own-listener check and the local port have both passed.
TApplyResult TAccountsForm::ApplyFields(const std::string& uid, const TAccountFields& f,
                                        std::string* newUID) {
    TApplyResult result;
    if (!accounts_) {
        result.Reason = "Quillon's account list is not loaded.";
        result.CloseDialog = true;
        return result;
    }
    TPOP3Account* account = nullptr;
    if (!uid.empty()) {
        account = dynamic_cast<TPOP3Account*>(accounts_->FindByUID(uid));
        if (!account) {
            result.Reason =
                "The account \"" + f.Name + "\" is no longer there; nothing was changed.";
            result.CloseDialog = true;
            return result;
        }
    }
    // Refuses a server and port that belong to Quillon's own listener, and sends the dialog back
    // to the server field.
    if (xqvAccountList::IsOwnListener(*accounts_, f.POP3Server, f.POP3Port)) {
        result.Reason = "The POP3 server " + f.POP3Server + ":" + std::to_string(f.POP3Port) +
                        " is Quillon's own listener. Enter the server your mail comes from.";
        result.Field = TField::POP3Server;
        return result;
    }
    // The local port is settled before anything changes.
    const bool running = account && account->HasListener();
    int32_t localPort = account ? account->LocalPort : 0;
    if (!running && (localPort < 1 || localPort > 65535 ||
                     !xqvUtils::IsPortFree(static_cast<uint16_t>(localPort)))) {
        try {
            localPort = xqvUtils::FindFreePort(xqvAccounts::ListenerEnvironment().PortRanges);
        } catch (const std::exception& e) {
            result.Reason = e.what();
            return result;
        }
    }

    // A new account is added only here, once the checks have passed, and is removed again if
    // protection fails.
    const bool fresh = account == nullptr;
    if (fresh) account = accounts_->AddPOP3Account();
    // A snapshot of every value that is about to change, used to roll back an existing account.
    struct TOld {
        std::string Name, DisplayName, Email, Server, LocalHost;
        int32_t Port, LocalPort;
        bool Enabled, Filtering;
    } old{account->GetName(),       account->GetDisplayName(), account->GetEmail(),
          account->GetPOP3Server(), account->LocalHost,        account->GetPOP3Port(),
          account->LocalPort,       account->GetEnabled(),     account->GetFiltering()};
    // Names alone change nothing a mail client talks to: the listener stays.
    const bool restart = !running || f.POP3Server != old.Server || f.POP3Port != old.Port ||
                         localPort != old.LocalPort;
    // Names alone do not restart the listener. For example, a running account whose name is the
    // only change keeps its listener and port.
    account->SetName(f.Name);
    account->SetDisplayName(f.DisplayName);
    account->SetEmail(f.Email);
    account->SetPOP3Server(f.POP3Server);
    account->SetPOP3Port(f.POP3Port);
    account->LocalHost = xqvAccounts::kLoopbackHost;
    account->LocalPort = localPort;
    // An account saved through the dialog is always enabled.
    account->SetEnabled(true);
    try {
        if (restart) {
            account->SetFiltering(false);
            account->SetFiltering(true);
        }
    } catch (const std::exception& e) {
        const std::string why = e.what();
        // A failed new account is removed, so no half-made entry remains.
        if (fresh) {
            accounts_->RemoveAccount(account);
        } else {
            account->SetName(old.Name);
            account->SetDisplayName(old.DisplayName);
            account->SetEmail(old.Email);
            account->SetPOP3Server(old.Server);
            account->SetPOP3Port(old.Port);
            account->LocalHost = old.LocalHost;
            account->LocalPort = old.LocalPort;
            account->SetEnabled(old.Enabled);
            // If the old filtering state cannot be restored either, the failure is logged and the
            // account is left as it is.
            try {
                account->SetFiltering(old.Filtering);
            } catch (...) {
                platform::log::LogCurrentException("xqvAccountsForm", "TAccountsForm::ApplyFields");
                // It stays off; its record still holds the old values.
            }
        }
        result.Reason = "The account could not be protected: " + why;
        return result;
    }
    // A failed save is only reported. The change stays in effect and Applied is still set.
    try {
        account->Save();
    } catch (const std::exception& e) {
        ShowPrompt("Account \"" + f.Name + "\" could not be saved: " + e.what(),
                   TPromptKind::Error);
    }
    // Reports the UID, so the caller can select the new account.
    if (newUID) *newUID = account->GetUID();
    result.Applied = true;
    return result;
}

// ApplyFields fills uid when the dialog applies a new account. On success the list is rebuilt and
// that account is selected.
void TAccountsForm::aNewAccountExecute() {
    xqvEditAccount::TEditAccountForm dialog(this);
    std::string uid;
    const bool ok = dialog.EditAccount(TAccountFields{}, [this, &uid](const TAccountFields& f) {
        return ApplyFields({}, f, &uid);
    });
    if (ok) {
        FillAccountList();
        SelectUID(uid);
    }
    ShowDetails();
}

void TAccountsForm::aEditAccountExecute() {
    // Only the user's own POP3 accounts: the plug-ins and Outlook Express keep the others.
    const auto* account = dynamic_cast<const TPOP3Account*>(SelectedAccount());
    if (!account || Is<TEudoraAccount>(account) || Is<TOutlookAccount>(account) ||
        Is<TOutlookExpressAccount>(account))
        return;
    const std::string uid = account->GetUID();
    const TAccountFields fields{account->GetName(), account->GetDisplayName(), account->GetEmail(),
                                account->GetPOP3Server(), account->GetPOP3Port()};
    account = nullptr;  // the dialog's loop may outlive it
    xqvEditAccount::TEditAccountForm dialog(this);
    // The result is not checked: the list is rebuilt either way, and the UID is selected again if
    // it still exists.
    dialog.EditAccount(
        fields, [this, &uid](const TAccountFields& f) { return ApplyFields(uid, f, nullptr); });
    // The row shows what the account is now, or goes with it.
    FillAccountList();
    SelectUID(uid);
}

// Only POP3 accounts can be deleted; with no selection or no loaded list nothing happens.
void TAccountsForm::aDeleteAccountExecute() {
    const TAccount* account = SelectedAccount();
    if (!Is<TPOP3Account>(account) || !accounts_) return;
    const std::string uid = account->GetUID();
    const std::string name = account->GetName();
    account = nullptr;  // the question's loop may outlive it
    const auto answer = ShowPrompt(Format(kDeleteQuestion, name), TPromptKind::Confirmation,
                                   xqvPrompt::TPromptButtons::YesNo);
    if (answer != xqvPrompt::TPromptResult::Yes) return;
    // Looked up again after the question, because the account may have changed or gone meanwhile.
    TAccount* again = accounts_->FindByUID(uid);
    if (again) {
        // The type name is read before RemoveAccount, and the account object is not used after it.
        // Removing an Eudora or Outlook account then offers a restart of that mail client.
        const std::string type = again->GetTypeName();
        accounts_->RemoveAccount(again);
        if (type == "Eudora")
            xqvOE::AskEudoraRestart(true);
        else if (type == "Microsoft Outlook")
            xqvOE::AskOutlookRestart(true);
    }
    FillAccountList();
    ShowDetails();
}

// Navigation and the page are disabled while the restart questions and the reload run. Each step
// has its own try block, so a failure in one does not skip the next. Restart failures are only
// logged, while reload and protect failures are shown to the user. Afterwards the list is rebuilt
// and both are enabled again.
void TAccountsForm::spSkinSpeedButton1Click() {
    owner_.EnableNavigation(false);
    setEnabled(false);
    try {
        xqvOE::AskEudoraRestart(true);
    } catch (...) {
        platform::log::LogCurrentException("xqvAccountsForm",
                                           "TAccountsForm::spSkinSpeedButton1Click");
    }
    try {
        xqvOE::AskOutlookRestart(true);
    } catch (...) {
        platform::log::LogCurrentException("xqvAccountsForm",
                                           "TAccountsForm::spSkinSpeedButton1Click");
    }
    try {
        if (accounts_) accounts_->Reload();
        owner_.ProtectNewAccounts();
    } catch (const std::exception& e) {
        ShowPrompt(e.what(), TPromptKind::Error);
    }
    FillAccountList();
    setEnabled(true);
    owner_.EnableNavigation(true);
}

}  // namespace xqvAccountsForm
