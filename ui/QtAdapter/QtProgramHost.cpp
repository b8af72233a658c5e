/*
 * The Qt side of the program host: it sets up the application and installs the dispatcher, prompt,
 * mail clients and progress-form factory as process-wide services, then shows the splash, builds
 * the main window and runs the event loop. A session-end signal arriving on a file descriptor
 * quiets prompts, closes modal windows and counts a stop; stops run only once control is back in
 * the top-level loop, retried every 20 ms until then. A stop asks the main form to end its
 * session; when that does not happen at once, a 100 ms timer polls until it does or stopWait_
 * passes, and a second stop forces the end.
 */
#include "ui/QtAdapter/QtProgramHost.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <optional>

#include "core/xqvOptions/xqvOptions.h"
#include "platform/bus/SessionEnd.h"
#include "platform/bus/WindowBus.h"
#include "platform/log/ProgramLog.h"
#include "platform/messages/Dispatcher.h"
#include "ui/QtAdapter/QtDispatcher.h"
#include "ui/xqvAccountsForm/xqvAccountsForm.h"
#include "ui/xqvBlackListForm/xqvBlackListForm.h"
#include "ui/xqvDeliveryLogForm/xqvDeliveryLogForm.h"
#include "ui/xqvFarlakeForm/xqvFarlakeForm.h"
#include "ui/xqvHints/xqvHints.h"
#include "ui/xqvMainForm/xqvMainForm.h"
#include "ui/xqvMainForm/xqvSkinData.h"
#include "ui/xqvOptionsForm/xqvOptionsForm.h"
#include "ui/xqvProgressForm/xqvProgressForm.h"
#include "ui/xqvQuarantine/xqvQuarantine.h"
#include "ui/xqvSplashForm/xqvSplashForm.h"
#include "ui/xqvUpdateCheck/WebPages.h"
#include "ui/xqvWhiteListForm/xqvWhiteListForm.h"

namespace QtAdapter {

using namespace xqvAccounts;
using namespace xqvPrompt;

namespace {

// The innermost first; one that refuses to go is left to its owner.
void CloseModalWindows() {
    // If the active modal widget is the same after closing, it refused to go, and the loop stops
    // instead of spinning on it.
    for (QWidget* modal = QApplication::activeModalWidget(); modal;) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QWidget* next = QApplication::activeModalWidget();
        if (next == modal) return;
        modal = next;
    }
}

}  // namespace

// These two platform plugins show nothing on a screen, so no one could answer a box.
bool Headless() {
    const QString name = QGuiApplication::platformName();
    return name == "offscreen" || name == "minimal";
}

// Boxes need an application instance and no Quiet(), and are shown on a headless platform only
// when showHeadless_ is set.
bool TQtPrompt::ShowsBoxes() const {
    return QApplication::instance() && !quiet_ && (!Headless() || showHeadless_);
}

TPromptResult TQtPrompt::MessageBox(const std::string& caption, const std::string& text,
                                    TPromptKind kind, TPromptButtons buttons) {
    // Without a box the message goes to the log, and a Yes/No question answers No, so nothing
    // asked for confirmation goes ahead unattended.
    if (!ShowsBoxes()) {
        platform::log::TellFailure("QtAdapter", caption + ": " + text);
        return buttons == TPromptButtons::YesNo ? TPromptResult::No : TPromptResult::OK;
    }
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text).replace("\r\n", "\n"));
    // Addresses and paths in a message can be copied out of it.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.setStyleSheet(QString::fromUtf8(xqvSkinData::kStoredSkinTool));
    box.setIcon(kind == TPromptKind::Warning        ? QMessageBox::Warning
                : kind == TPromptKind::Error        ? QMessageBox::Critical
                : kind == TPromptKind::Confirmation ? QMessageBox::Question
                                                    : QMessageBox::Information);
    if (buttons == TPromptButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // A confirmation warns against what Yes does.
        box.setDefaultButton(kind == TPromptKind::Confirmation ? QMessageBox::No
                                                               : QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? TPromptResult::Yes : TPromptResult::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return TPromptResult::OK;
}

TQtProgramHost::TQtProgramHost(std::chrono::milliseconds stopWait) : stopWait_(stopWait) {}

// Timers and windows go before the services they use are unregistered; each global is cleared only
// while it still points at this host's object, and the dispatcher is freed last.
TQtProgramHost::~TQtProgramHost() {
    xqvAccounts::SetProgressFormFactory({});
    stopTimer_.reset();
    mainForm_.reset();
    splash_.reset();
    browserNotice_.reset();
    if (GetPrompt() == &prompt_) SetPrompt(nullptr);
    if (&xqvOE::MailClients() == &mailClients_) xqvOE::SetMailClients(nullptr);
    if (platform::messages::MainDispatcher() == dispatcher_.get())
        platform::messages::SetMainDispatcher(nullptr);
    dispatcher_.reset();
}

void TQtProgramHost::InitApplication() {
    QApplication::setApplicationName(QString::fromUtf8(Quillon::kApplicationTitle));
    QApplication::setQuitOnLastWindowClosed(false);  // the program lives on in the tray
    hints_ = std::make_unique<xqvHints::THintFilter>();
    qApp->installEventFilter(hints_.get());
    // Made on this thread, so its tasks run on the GUI thread; it must exist before the browser
    // notice, which is given it.
    dispatcher_ = std::make_unique<TQtDispatcher>();
    platform::messages::SetMainDispatcher(dispatcher_.get());
    SetPrompt(&prompt_);
    // A page that no browser could be opened for is shown with its address.
    browserNotice_ = std::make_unique<xqvUpdateCheck::TBrowserNotice>(*dispatcher_);
    // Which mail clients run, and the dialog that restarts them.
    mailClients_.SetInteractive(!Headless());
    xqvOE::SetMailClients(&mailClients_);
    xqvAccountsForm::RegisterAccountsPage();
    xqvWhiteListForm::RegisterWhiteListPage();
    xqvBlackListForm::RegisterBlackListPage();
    // The accounts' download progress pop-ups, shown while the main window is
    // out of sight.
    SetProgressFormFactory([this]() -> std::unique_ptr<IProgressForm> {
        // Before the main window exists the answer is nullopt; after that it is whether the window
        // is visible and not minimized.
        return std::make_unique<xqvProgressForm::TProgressForm>([this]() -> std::optional<bool> {
            if (!mainForm_) return std::nullopt;
            return mainForm_->isVisible() && !mainForm_->isMinimized();
        });
    });
    // A negative descriptor means there is no signal channel, and no notifier is made.
    int fd = platform::bus::SessionEndSignalFd();
    if (fd >= 0) {
        signals_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(signals_.get(), &QSocketNotifier::activated,
                         [this] { OnSessionEndSignal(); });
    }
}

void TQtProgramHost::OnSessionEndSignal() {
    unsigned char buf[16];
    bool again = false;
    while (read(platform::bus::SessionEndSignalFd(), buf, sizeof buf) > 0) again = true;
    if (!again) return;
    // A box's own loop would keep the stop waiting for an answer no one gives.
    prompt_.Quiet();
    CloseModalWindows();
    ++signalledStops_;
    RunSignalledStops();
}

void TQtProgramHost::RunSignalledStops() {
    // The closed boxes' callers go on first: their loops return, and what
    // called them is still on the stack.
    const bool mainLoop =
        inLoop_ && QThread::currentThread()->loopLevel() == 1 && !QApplication::activeModalWidget();
    // Stops run only at loop level 1 inside RunMessageLoop with no modal window; otherwise modals
    // are closed again and the timer retries every 20 ms until that holds.
    if (!mainLoop || !mainForm_) {
        CloseModalWindows();
        if (!signalledTimer_) {
            signalledTimer_ = std::make_unique<QTimer>();
            signalledTimer_->setInterval(20);
            QObject::connect(signalledTimer_.get(), &QTimer::timeout,
                             [this] { RunSignalledStops(); });
        }
        if (!signalledTimer_->isActive()) signalledTimer_->start();
        return;
    }
    if (signalledTimer_) signalledTimer_->stop();
    // Every stop counted meanwhile runs now; StopBySignal ignores those that come after the window
    // has closed.
    for (; signalledStops_ > 0; --signalledStops_) StopBySignal();
}

void TQtProgramHost::StopBySignal() {
    if (mainForm_->Closed()) return;
    if (stopTimer_ && stopTimer_->isActive()) {
        // Stopped again while the first stop waits: the user means it.
        stopTimer_->stop();
        mainForm_->EndSession(true);
        return;
    }
    // A result of 1 ends this stop here; any other result starts the wait for the session to end.
    if (mainForm_->EndSession(false) == 1) return;
    // Rounded up to whole seconds: a wait of 1500 ms is told as 2 s, and one of 2000 ms as 2 s.
    const auto seconds = (stopWait_.count() + 999) / 1000;
    platform::log::TellFailure(
        "QtAdapter", "a POP3 session is in progress; quillon stops when it ends (within " +
                         std::to_string(seconds) + " s), or at once when stopped again");
    stopDeadline_ = std::chrono::steady_clock::now() + stopWait_;
    if (!stopTimer_) {
        stopTimer_ = std::make_unique<QTimer>();
        stopTimer_->setInterval(100);
        QObject::connect(stopTimer_.get(), &QTimer::timeout, [this] { CheckPendingStop(); });
    }
    stopTimer_->start();
}

// Each 100 ms tick stops polling if the window has gone or the session ended, and forces the end
// once the deadline has passed.
void TQtProgramHost::CheckPendingStop() {
    if (!mainForm_ || mainForm_->Closed()) {
        stopTimer_->stop();
        return;
    }
    if (mainForm_->EndSession(false) == 1) {
        stopTimer_->stop();
        return;
    }
    if (std::chrono::steady_clock::now() < stopDeadline_) return;
    platform::log::TellFailure("QtAdapter",
                               "the POP3 session did not end in time; it is ended now");
    stopTimer_->stop();
    mainForm_->EndSession(true);
}

void TQtProgramHost::CreateSplash() {
    splash_ = std::make_unique<xqvSplashForm::TSplashForm>();
    splash_->show();
}

// A zero or negative wait handles the pending events once; otherwise a local loop handles events
// for the whole of maxWait before returning.
void TQtProgramHost::ProcessMessages(std::chrono::milliseconds maxWait) {
    if (maxWait.count() <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(maxWait, &loop, &QEventLoop::quit);
    loop.exec();
}

void TQtProgramHost::FreeSplash() { splash_.reset(); }

void TQtProgramHost::CreateMainWindow(Quillon::TProgram& program) {
    xqvOptionsForm::RegisterOptionsPage();
    xqvFarlakeForm::RegisterAboutPage();
    xqvQuarantine::RegisterQuarantinePage();
    xqvDeliveryLogForm::RegisterDeliveryLogPage();
    // OnClosed captures program by reference, so program must outlive the main window.
    mainForm_ = std::make_unique<xqvMainForm::TFarlakeQuillonMainForm>(
        xqvMainForm::TMainFormSettings{.Options = program.Options(),
                                       .Accounts = program.Accounts(),
                                       .Dispatcher = dispatcher_.get(),
                                       .OnClosed = [&program] { program.Shutdown(); }});
    // The mail clients' restart dialog is given the main window as its owner.
    mailClients_.SetOwner(mainForm_.get());
}

bool TQtProgramHost::NewAccountsProtected() const { return xqvMainForm::NewAccountsProtected; }

void TQtProgramHost::BringToFront() { mainForm_->BringToFront(); }

bool TQtProgramHost::StartMinimised() {
    mainForm_->MinimiseToTray();
    // Reports whether the window actually ended up in the tray.
    return mainForm_->TrayState().InTray();
}

int TQtProgramHost::RunMessageLoop() {
    // Closed already (the end of the session came while the splash was up).
    if (!mainForm_ || mainForm_->Closed()) return 0;
    // inLoop_ is true only while exec runs, which RunSignalledStops needs before it lets stops
    // run.
    inLoop_ = true;
    const int code = QApplication::exec();
    inLoop_ = false;
    return code;
}

// The text is always logged; the box appears only where ShowsBoxes allows it.
void TQtProgramHost::ShowError(const std::string& text) {
    platform::log::TellFailure("Quillon", text);
    if (!prompt_.ShowsBoxes()) return;
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(Quillon::kApplicationTitle),
                    QString::fromStdString(text));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace QtAdapter
