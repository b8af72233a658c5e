/*
 * Builds and runs the main window: the navigation buttons, the page area, the tray icon with its
 * menu and animation, and the bus and automation endpoints. Pages come from factories registered
 * through RegisterPage. ShowPage builds a fresh page on each switch and swaps it in only if the
 * current page agrees to close. Switches and closes asked for while a page is busy are held by
 * TPageGuard and run when EnableNavigation(true) ends the last busy stretch. A close goes through
 * closeEvent, DecideClose and the close dialog; FormClose then cuts outside access, lets the store
 * go and quits.
 */
#include "ui/xqvMainForm/xqvMainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <map>

#include "core/Quillon/Quillon.h"
#include "core/xqvAccountList/xqvAccountList.h"
#include "core/xqvOE/xqvOE.h"
#include "platform/bus/WindowBus.h"
#include "platform/log/ProgramLog.h"
#include "platform/process/ProgramFolder.h"
#include "shared/TextWrap/TextWrap.h"
#include "ui/ShapedForm/ShapedForm.h"
#include "ui/xqvHelp/xqvHelp.h"
#include "ui/xqvMainForm/xqvCloseDialogForm.h"
#include "ui/xqvMainForm/xqvSkinData.h"
#include "ui/xqvQuarantineNotificationForm/xqvQuarantineNotificationForm.h"
#include "ui/xqvUpdateCheck/UpdateCheck.h"
#include "ui/xqvWarningForm/xqvWarningForm.h"

namespace xqvMainForm {

using platform::messages::TMessage;
using xqvOptions::TOptions;
using xqvOptions::TTrayIconList;

// Once set (by Shutdown or by the session ending), the next close skips the dialog and is allowed.
bool ProgramEnding = false;
// Reset on each ProtectNewAccounts run; true only when that run found accounts.
bool NewAccountsProtected = false;
// QPointer turns null by itself when the popup is deleted; ShowWarningPopup takes it by reference.
QPointer<xqvWarningForm::TWarningForm> WarningPopup;

namespace {

// A function-local static, so the registry exists before the first RegisterPage, whatever the
// order of static initialisation.
std::map<TPage, TPageFactory>& Pages() {
    static std::map<TPage, TPageFactory> pages;
    return pages;
}

constexpr const char* kNewAccountsText =
    "Quillon found a new unprotected Outlook Express account(s) and enabled protection for "
    "them. To disable protection, please visit Account List area in Quillon.";

// The tray icon's side-bar menu: a vertical caption along its left edge.
class TSideBarMenu : public QMenu {
  public:
    // The left contents margin equals the bar width, so menu items start to the right of the bar.
    static constexpr int kBarWidth = 22;
    explicit TSideBarMenu(QWidget* parent) : QMenu(parent) {
        setContentsMargins(kBarWidth, 0, 0, 0);
        QFont f("Tahoma");
        f.setPixelSize(11);
        setFont(f);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QMenu::paintEvent(event);
        QPainter p(this);
        QRect bar(0, 0, kBarWidth, height());
        QLinearGradient g(bar.topLeft(), bar.topRight());
        g.setColorAt(0, QColor(0x2B, 0x3F, 0x66));
        g.setColorAt(1, QColor(0x4A, 0x66, 0x9A));
        p.fillRect(bar, g);
        // Drawing is turned -90 degrees about the bar's centre, so the text runs bottom to top.
        // The text rectangle is the bar with its sides swapped, centred on the origin: for a menu
        // 300 high it is (-150, -11, 300, 22).
        p.translate(bar.center());
        p.rotate(-90);
        QFont f("Verdana");
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        QRect text(-height() / 2, -kBarWidth / 2, height(), kBarWidth);
        // Three passes: grey one pixel down-right, white one pixel up-left, then the face colour
        // on top, for an embossed look.
        p.setPen(Qt::gray);
        p.drawText(text.translated(1, 1), Qt::AlignCenter, "Farlake Quillon");
        p.setPen(Qt::white);
        p.drawText(text.translated(-1, -1), Qt::AlignCenter, "Farlake Quillon");
        p.setPen(QColor(0xC0, 0xC0, 0xC0));
        p.drawText(text, Qt::AlignCenter, "Farlake Quillon");
    }
};

}  // namespace

void RegisterPage(TPage page, TPageFactory factory) {
    // A null factory removes the page. PageExists then turns false, and the next UpdateNavigation
    // disables its button and tray action.
    if (factory)
        Pages()[page] = std::move(factory);
    else
        Pages().erase(page);
}

bool PageExists(TPage page) { return Pages().count(page) > 0; }

QIcon TrayFrame(TTrayIconList list, int frame) {
    // Each of the first two icon sets has its own base colour; any other set takes the third.
    QColor base = list == TTrayIconList::ilNormal        ? QColor(0x2E, 0x8B, 0x57)
                  : list == TTrayIconList::ilDownloading ? QColor(0x1E, 0x64, 0xC8)
                                                         : QColor(0xC8, 0x32, 0x28);
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(base);
    p.setPen(QPen(base.darker(150), 2));
    p.drawRoundedRect(QRectF(3, 7, 26, 18), 3, 3);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(4, 8), QPointF(16, 18));
    p.drawLine(QPointF(28, 8), QPointF(16, 18));
    // The normal set is still. The others draw one of four spots, and frame % 4 keeps any frame
    // number in range.
    if (list != TTrayIconList::ilNormal) {
        // A dot that runs round the envelope's edge: the animation.
        static const QPointF spots[TTrayState::kFramesPerList] = {
            {6, 22}, {26, 22}, {26, 10}, {6, 10}};
        p.setBrush(Qt::yellow);
        p.setPen(Qt::NoPen);
        p.drawEllipse(spots[frame % TTrayState::kFramesPerList], 3, 3);
    }
    return QIcon(pm);
}

TFarlakeQuillonMainForm::TFarlakeQuillonMainForm(TMainFormSettings settings, QWidget* parent)
    : QWidget(parent),
      options_(settings.Options),
      accounts_(settings.Accounts),
      onClosed_(std::move(settings.OnClosed)),
      webPages_(std::make_unique<xqvUpdateCheck::TWebPages>()) {
    setObjectName("FarlakeQuillonMainForm");
    setMinimumSize(800, 600);
    resize(800, 600);
    move(ShapedForm::GetCentredPosition(size()));
    setStyleSheet(QString::fromUtf8(xqvSkinData::kStoredSkinMain));

    NavigationPanel = new QFrame(this);
    NavigationPanel->setObjectName("NavigationPanel");
    NavigationPanel->setFixedWidth(151);
    for (size_t i = 0; i < kNavButtons.size(); ++i) {
        const TNavButton& nav = kNavButtons[i];
        auto* b = new QPushButton(QString::fromUtf8(nav.Caption), NavigationPanel);
        b->setObjectName(nav.Name);
        // Help opens a viewer, not a page, so it is not checkable and never shows as pressed.
        b->setCheckable(nav.Tag != TPage::None);
        // Buttons are stacked 48 pixels apart from y = 7; the eighth, About, sits at 7 + 7 * 48 =
        // 343.
        b->setGeometry(7, 7 + static_cast<int>(i) * 48, 137, 41);
        b->setProperty("Tag", static_cast<int>(nav.Tag));
        QFont f("Tahoma");
        f.setPixelSize(15);
        b->setFont(f);
        if (nav.Tag == TPage::Quarantine) b->setToolTip("Quarantine");
        if (nav.Tag == TPage::None)
            connect(b, &QPushButton::clicked, this, [this] {
                // OpenHelp is a replaceable member; an empty one makes Help do nothing.
                if (OpenHelp) OpenHelp();
            });
        else
            connect(b, &QPushButton::clicked, this,
                    [this, tag = nav.Tag] { btnOptionsClick(tag); });
        NavButtons[i] = b;
    }

    pnlMain = new QWidget(this);
    pnlMain->setObjectName("pnlMain");

    auto makeAction = [this](QAction*& a, const char* name, const char* caption,
                             std::function<void()> effect) {
        a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(name);
        // An action with a null effect is left unconnected.
        if (effect) connect(a, &QAction::triggered, this, std::move(effect));
        addAction(a);
    };
    auto pageAction = [this](TPage page) {
        return [this, page] {
            ShowPage(page);
            RestoreFromTray();
        };
    };
    // Restore goes through Activate, so a page the tray asked for is shown first.
    makeAction(aRestore, "aRestore", "Restore", [this] { Activate(); });
    makeAction(aQuarantine, "aQuarantine", "Quarantine", pageAction(TPage::Quarantine));
    makeAction(aDeliveryLog, "aDeliveryLog", "Delivery Log", pageAction(TPage::DeliveryLog));
    makeAction(aOptions, "aOptions", "Options", pageAction(TPage::Options));
    makeAction(aAbout, "aAbout", "About", pageAction(TPage::About));
    makeAction(aHelp, "aHelp", "Help", [this] {
        if (OpenHelp) OpenHelp();
    });
    using namespace xqvUpdateCheck::WebPageKind;
    makeAction(aWebHome, "aWebHome", "Farlake Home Page", [this] { webPages_->OpenOrTell(Home); });
    makeAction(aWebProduct, "aWebProduct", "Product page",
               [this] { webPages_->OpenOrTell(Product); });
    makeAction(aUpdates, "aUpdates", "Check for updates",
               [this] { webPages_->OpenOrTell(ProgramUpdates); });
    makeAction(aSupport, "aSupport", "Support", [this] { webPages_->OpenOrTell(Support); });
    makeAction(aExit, "aExit", "Close", [this] { close(); });

    // 1. The tray icon and its menu.
    PopupMenuXP = new TSideBarMenu(this);
    PopupMenuXP->setObjectName("PopupMenuXP");
    PopupMenuXP->addAction(aRestore);
    PopupMenuXP->addSeparator();
    for (QAction* a : {aQuarantine, aDeliveryLog, aOptions, aAbout, aHelp})
        PopupMenuXP->addAction(a);
    QMenu* web = PopupMenuXP->addMenu("Web site");
    web->setObjectName("mnuWebSite");
    for (QAction* a : {aWebHome, aWebProduct, aUpdates}) web->addAction(a);
    PopupMenuXP->addAction(aSupport);
    PopupMenuXP->addSeparator();
    PopupMenuXP->addAction(aExit);

    // The icon is made here but shown only by MinimiseToTray.
    spTrayIcon = new QSystemTrayIcon(this);
    spTrayIcon->setObjectName("spTrayIcon");
    spTrayIcon->setContextMenu(PopupMenuXP);
    spTrayIcon->setToolTip(QString::fromStdString(tray_.Hint));
    spTrayIcon->setIcon(TrayFrame(tray_.IconList(), 0));
    connect(spTrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a double click restores; the menu comes from the context menu.
                if (reason == QSystemTrayIcon::DoubleClick) Activate();
            });
    // Minimised without a tray, the window waits for one to appear.
    TrayWatchTimer = new QTimer(this);
    TrayWatchTimer->setObjectName("TrayWatchTimer");
    TrayWatchTimer->setInterval(kTrayWatchMs);
    connect(TrayWatchTimer, &QTimer::timeout, this, [this] { WatchForTray(); });
    AnimationTimer = new QTimer(this);
    AnimationTimer->setObjectName("AnimationTimer");
    AnimationTimer->setInterval(TTrayState::kFrameIntervalMs);
    connect(AnimationTimer, &QTimer::timeout, this, [this] { AnimateTray(); });

    // The help opens at the page shown; the update check runs once, from the timer.
    OpenHelp = [this] {
        webPages_->Launch(
            [topic = xqvHelp::TopicOfPage(ShownPage())] { xqvHelp::OpenHelp(topic); });
    };
    // The store's program file when there is a store, else the running process's own.
    updateCheck_ =
        std::make_unique<xqvUpdateCheck::TUpdateCheck>(xqvUpdateCheck::TUpdateCheckSettings{
            .ProgramFile = options_ ? options_->ProgramFile() : platform::process::ProgramFile()});
    UpdateCheck = [this] { updateCheck_->Run(); };
    UpdateTimer = new QTimer(this);
    UpdateTimer->setObjectName("UpdateTimer");
    UpdateTimer->setSingleShot(true);
    // Single shot: the update check runs once, a minute after start.
    UpdateTimer->setInterval(60000);
    connect(UpdateTimer, &QTimer::timeout, this, [this] {
        if (UpdateCheck) UpdateCheck();
    });
    UpdateTimer->start();

    // 4. Caption.
    setWindowTitle("Quillon");

    // 5. The tray state, now that the window can take it.
    if (options_) {
        options_->SetMainWindow(this);
        options_->SetTrayIcon(this);
        options_->UpdateTrayIcon();
    }
    // Runs after OpenHelp is set, because Help's enabled state reads bool(OpenHelp).
    UpdateNavigation();
    // 6. The About page first.
    ShowPage(TPage::About);
    // 7.
    try {
        // A failure here is logged and construction goes on.
        ProtectNewAccounts();
    } catch (const std::exception& e) {
        platform::log::TellFailure("xqvMainForm", e.what());
    }

    // Without a dispatcher, neither the bus window nor the automation server is made.
    if (platform::messages::IDispatcher* dispatcher = settings.Dispatcher) {
        busWindow_ = std::make_unique<platform::bus::TBusWindow>(
            Quillon::kMainFormClass, *dispatcher, [this](uint32_t msg, int32_t w, int32_t l) {
                // Each bus message is wrapped in a TMessage, and the Result set by HandleMessage
                // is the reply.
                TMessage m{msg, w, l, 0};
                HandleMessage(m);
                return m.Result;
            });
        std::string error;
        if (!busWindow_->Open(&error)) {
            // Without a session bus the program still runs; a second start just cannot find it.
            platform::log::TellFailure("xqvMainForm", "not on the session bus: " + error);
            busWindow_.reset();
        }
        // The program's own automation object; without it the plug-ins cannot
        // reach this instance, which runs on all the same.
        automation_ = std::make_unique<xqvAutomate::TAutomationServer>(*dispatcher, this);
        if (!automation_->Open(&error)) {
            platform::log::TellFailure("xqvMainForm", "no automation server: " + error);
            automation_.reset();
        }
    }
}

TFarlakeQuillonMainForm::~TFarlakeQuillonMainForm() {
    // The endpoints that can call into the window go before LetGo releases the store and accounts.
    updateCheck_.reset();
    automation_.reset();
    busWindow_.reset();
    LetGo();
}

void TFarlakeQuillonMainForm::LetGo() {
    // A start-up that failed after making the window frees the store before
    // the window: one that is gone is no longer the program's store.
    if (options_ && TOptions::Instance() == options_) {
        // Cleared only while the store still points at this window, so a newer window is left
        // alone.
        if (options_->GetMainWindow() == this) options_->SetMainWindow(nullptr);
        options_->SetTrayIcon(nullptr);
    }
    // Nulled after both steps, so a second LetGo (FormClose, then the destructor) leaves the store
    // alone.
    options_ = nullptr;
    accounts_ = nullptr;
}

bool TFarlakeQuillonMainForm::TrayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

TCloseDialog* TFarlakeQuillonMainForm::CloseDialog() {
    // Made on the first close, with this window as parent, and kept for later closes.
    if (!closeDialog_) closeDialog_ = new TCloseDialog(this);
    return closeDialog_;
}

void TFarlakeQuillonMainForm::resizeEvent(QResizeEvent*) {
    NavigationPanel->setGeometry(0, 0, 151, height());
    // The page area takes the width beyond the 151-pixel navigation column, never less than 0.
    pnlMain->setGeometry(151, 0, std::max(0, width() - 151), height());
    if (currentPage_) currentPage_->setGeometry(0, 0, pnlMain->width(), pnlMain->height());
}

void TFarlakeQuillonMainForm::UpdateNavigation() {
    for (size_t i = 0; i < kNavButtons.size(); ++i)
        NavButtons[i]->setEnabled(
            NavButtonEnabled(kNavButtons[i], navigationOn_, &PageExists, bool(OpenHelp)));
    // The tray menu offers the pages the navigation offers.
    const std::pair<QAction*, TPage> pageActions[] = {{aOptions, TPage::Options},
                                                      {aAbout, TPage::About},
                                                      {aQuarantine, TPage::Quarantine},
                                                      {aDeliveryLog, TPage::DeliveryLog}};
    // The tray menu's page actions follow the same rule as the buttons. Restore, Help and the web
    // actions stay enabled.
    for (const auto& [action, page] : pageActions)
        action->setEnabled(navigationOn_ && PageExists(page));
    // Close from the tray menu is offered only while navigation is on.
    aExit->setEnabled(navigationOn_);
}

void TFarlakeQuillonMainForm::EnableNavigation(bool on) {
    if (!on) {
        // Calls nest: each off needs a matching on before navigation returns.
        guard_.BeginBusy();
        navigationOn_ = false;
        UpdateNavigation();
        return;
    }
    TPageGuard::TDeferred deferred = guard_.EndBusy();
    // Still inside an outer busy stretch: EndBusy handed nothing out and kept the requests.
    if (guard_.Busy()) return;
    navigationOn_ = true;
    UpdateNavigation();
    // What was asked for meanwhile runs now that the page's work is over; later,
    // from the loop, since the page's handler is still on the stack.
    if (deferred.Page)
        QTimer::singleShot(0, this, [this, page = *deferred.Page] { ShowPage(page); });
    // When both were asked for, the page switch is queued before the close.
    if (deferred.Close) QTimer::singleShot(0, this, [this] { close(); });
}

void TFarlakeQuillonMainForm::btnOptionsClick(TPage tag) { ShowPage(tag); }

void TFarlakeQuillonMainForm::ShowPage(TPage page) {
    // While busy, RequestPage records the page and returns false; the latest request wins.
    if (!guard_.RequestPage(page)) return;  // runs when the busy page is done
    // A page that does not exist yet opens nothing and presses no button.
    if (auto it = Pages().find(page); it != Pages().end()) {
        // The factory builds a new page on every call, even for the page already shown.
        QWidget* next = it->second(*this);
        if (next) {
            bool replace = true;
            // QWidget::close returns false when the page refuses; the new page is then discarded
            // and the old one stays.
            if (currentPage_) replace = currentPage_->close();
            if (replace) {
                if (currentPage_) currentPage_->deleteLater();  // its handler may be running
                // PageNumber is what ShownPage reads back.
                next->setProperty("PageNumber", static_cast<int>(page));
                next->setParent(pnlMain);
                // Qt::Widget makes a page built as a top-level window into a child of pnlMain.
                next->setWindowFlags(Qt::Widget);
                next->setGeometry(0, 0, pnlMain->width(), pnlMain->height());
                next->show();
                currentPage_ = next;
            } else {
                next->deleteLater();
            }
        }
    }
    // The pressed button is the page shown, whichever way it was opened.
    const TPage shown = ShownPage();
    // A checkable button toggles itself when clicked; this loop undoes that when the page did not
    // change or was refused.
    for (size_t i = 0; i < kNavButtons.size(); ++i)
        NavButtons[i]->setChecked(kNavButtons[i].Tag != TPage::None && kNavButtons[i].Tag == shown);
}

TPage TFarlakeQuillonMainForm::ShownPage() const {
    return currentPage_ ? static_cast<TPage>(currentPage_->property("PageNumber").toInt())
                        : TPage::None;
}

std::vector<xqvOptions::IProgramMessageReceiver*> TFarlakeQuillonMainForm::OwnedForms() {
    std::vector<xqvOptions::IProgramMessageReceiver*> forms;
    // Only the current page, and only when it takes program messages.
    if (auto* r = dynamic_cast<xqvOptions::IProgramMessageReceiver*>(currentPage_.data()))
        forms.push_back(r);
    return forms;
}

void TFarlakeQuillonMainForm::SetIconList(TTrayIconList list) {
    tray_.SetIconList(list);
    spTrayIcon->setIcon(TrayFrame(list, tray_.Frame()));
    // The icon is redrawn at once. The timer runs only for non-normal sets, and a running timer is
    // not restarted, so frame timing stays even.
    if (list == TTrayIconList::ilNormal)
        AnimationTimer->stop();
    else if (!AnimationTimer->isActive())
        AnimationTimer->start();
}

void TFarlakeQuillonMainForm::AnimateTray() {
    spTrayIcon->setIcon(TrayFrame(tray_.IconList(), tray_.NextFrame()));
}

void TFarlakeQuillonMainForm::SetHint(const std::string& hint) {
    tray_.Hint = hint;
    spTrayIcon->setToolTip(QString::fromStdString(hint));
}

void TFarlakeQuillonMainForm::ShowQuarantineNotice() {
    // Made on first use and reused. Its link opens the page and brings the window back.
    if (!notice_)
        notice_ =
            std::make_unique<xqvQuarantineNotificationForm::TQuarantineNotice>([this](TPage page) {
                ShowPage(page);
                RestoreFromTray();
            });
    notice_->Show();
}

int32_t TFarlakeQuillonMainForm::ShowAccountsPage() {
    ShowPage(TPage::Accounts);
    RestoreFromTray();
    // The window's native id, cast to 32 bits for the caller.
    return static_cast<int32_t>(winId());
}

void TFarlakeQuillonMainForm::RefillAccountsPage() {
    // Only the shown Accounts page is told; a later ShowPage builds a fresh one anyway.
    if (ShownPage() != TPage::Accounts) return;
    if (auto* page = dynamic_cast<xqvOptions::IProgramMessageReceiver*>(currentPage_.data())) {
        TMessage m{platform::messages::WM_RELOAD_ACCOUNTS, 0, 0, 0};
        page->ProgramMessage(m);
    }
}

bool TFarlakeQuillonMainForm::AutomationBusy() const {
    // A modal dialog runs its own loop, in which queued calls would otherwise run.
    return guard_.Busy() || QApplication::activeModalWidget() != nullptr;
}

void TFarlakeQuillonMainForm::RestoreFromTray() {
    tray_.RestoreFromTray();
    // The tray icon is shown only while the window is in the tray.
    spTrayIcon->hide();
    showNormal();
    BringToFront();
}

void TFarlakeQuillonMainForm::MinimiseToTray() {
    if (tray_.MinimiseToTray(TrayAvailable())) {
        TrayWatchTimer->stop();
        hide();
        spTrayIcon->show();
        return;
    }
    // No tray to go to: an ordinary minimise keeps the window reachable, and
    // a tray that appears later gets the icon.
    if (!isMinimized()) showMinimized();
    // Not after FormClose, so a closed window stops polling for a tray.
    if (!closed_) TrayWatchTimer->start();
}

void TFarlakeQuillonMainForm::WatchForTray() {
    // Opened meanwhile: the next minimise looks for a tray again.
    if (closed_ || tray_.InTray() || (isVisible() && !isMinimized())) {
        TrayWatchTimer->stop();
        return;
    }
    if (TrayAvailable()) MinimiseToTray();
}

void TFarlakeQuillonMainForm::BringToFront() {
    if (!isVisible()) show();
    raise();
    activateWindow();
}

void TFarlakeQuillonMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !tray_.InTray())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) MinimiseToTray();
        });
}

void TFarlakeQuillonMainForm::Activate() {
    // A page set on the tray state by other code is opened before the window comes back.
    if (tray_.PendingPage != TPage::None) ShowPage(tray_.PendingPage);
    RestoreFromTray();
}

void TFarlakeQuillonMainForm::ShowStoreWarning(uint32_t msg) {
    const char* text = nullptr;
    const char* link = nullptr;
    TPage page = TPage::None;
    // Any message other than the two named ones counts as a full blacklist; HandleMessage passes
    // only the three full-store messages.
    switch (msg) {
        case platform::messages::WM_QUARANTINE_FULL:
            text = "Quarantine size exceeded! Please remove old messages.";
            link = "Open QUARANTINE";
            page = TPage::Quarantine;
            break;
        case platform::messages::WM_DELIVERYLOG_FULL:
            text = "Delivery Log size exceeded! Please remove old messages.";
            link = "Open DELIVERY LOG";
            page = TPage::DeliveryLog;
            break;
        default:
            text = "Blacklist size exceeded! Please delete addresses with low hit count.";
            link = "Open BLACKLIST";
            page = TPage::Blacklist;
            break;
    }
    xqvWarningForm::ShowWarningPopup(
        WarningPopup, this,
        [this](TPage p) {
            ShowPage(p);
            RestoreFromTray();
        },
        text, page, link);
}

void TFarlakeQuillonMainForm::HandleMessage(TMessage& message) {
    using namespace platform::messages;
    // The activation id comes from a function call, not a constant, so it cannot be a case label.
    if (message.Msg == Quillon::ActivationMessageId()) {
        Activate();
        return;
    }
    switch (message.Msg) {
        case platform::bus::WM_QUERYENDSESSION:
            // Result goes back to the sender; 1 lets the session end.
            message.Result = EndSession(false);
            break;
        case platform::bus::WM_CLOSE:
            // Closed from the loop, since this runs inside the bus callback.
            QTimer::singleShot(0, this, [this] { close(); });
            break;
        case WM_QUARANTINE_FULL:
        case WM_DELIVERYLOG_FULL:
        case WM_BLACKLIST_FULL:
            ShowStoreWarning(message.Msg);
            break;
        default:
            break;  // 1327 and the rest: nothing for the main window itself
    }
}

int32_t TFarlakeQuillonMainForm::EndSession(bool force) {
    const TEndSessionOutcome out =
        DecideEndSession(options_ ? options_->GetSessionCount() : 0, force);
    if (out.FreeLearner && options_) options_->FreeLearner();
    if (out.SuppressRestartPrompts) xqvOE::SetPromptFlag(xqvOE::kPromptLogonEnding);
    if (out.SetProgramEnding) ProgramEnding = true;
    // Closed from the loop: the caller may be waiting on this window's bus thread.
    if (out.CloseNow) QTimer::singleShot(0, this, [this] { close(); });
    return out.Result;
}

void TFarlakeQuillonMainForm::ProtectNewAccounts() {
    if (!accounts_) return;
    const bool found = accounts_->ProtectNewAccounts();
    // Reset on every run, so it tells only about the latest check.
    NewAccountsProtected = false;
    if (!found) return;
    NewAccountsProtected = true;
    try {
        // The window is restored first, so the popup has a visible owner. The text is wrapped at
        // 45 columns.
        RestoreFromTray();
        xqvWarningForm::ShowWarningPopup(
            WarningPopup, this,
            [this](TPage p) {
                ShowPage(p);
                RestoreFromTray();
            },
            TextWrap::WrapMessage(kNewAccountsText, 45), TPage::Accounts, "Account List");
    } catch (...) {
        platform::log::LogCurrentException("xqvMainForm",
                                           "TFarlakeQuillonMainForm::ProtectNewAccounts");
    }
}

void TFarlakeQuillonMainForm::closeEvent(QCloseEvent* event) {
    // After FormClose, more close events do nothing and stay accepted, the default for a close
    // event.
    if (closed_) return;
    if (!guard_.RequestClose()) {
        event->ignore();  // closes when the busy page is done
        return;
    }
    TCloseOutcome out =
        DecideClose(ProgramEnding, [this] { return AskClose ? AskClose() : CloseDialog()->Ask(); });
    if (out.SetProgramEnding) ProgramEnding = true;
    // For Shutdown, MinimiseToTray hides the window and may show the icon; the next step hides the
    // icon for good.
    if (out.MinimiseToTray) MinimiseToTray();
    if (out.HideTrayIcon) {
        tray_.HideIcon();
        spTrayIcon->hide();
    }
    // Minimize and Cancel keep the window alive.
    if (!out.AllowClose) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

void TFarlakeQuillonMainForm::FormClose() {
    // Set first, so WatchForTray, MinimiseToTray and closeEvent see the window as closed.
    closed_ = true;
    // No more calls from outside while the program takes itself down.
    automation_.reset();
    busWindow_.reset();
    spTrayIcon->hide();
    AnimationTimer->stop();
    TrayWatchTimer->stop();
    LetGo();  // the stop order frees the store and the accounts
    try {
        // A throwing onClosed_ is logged, and the quit still follows.
        if (onClosed_) onClosed_();
    } catch (...) {
        platform::log::LogCurrentException("xqvMainForm", "TFarlakeQuillonMainForm::FormClose");
    }
    if (QCoreApplication::instance()) QCoreApplication::quit();
}

}  // namespace xqvMainForm
