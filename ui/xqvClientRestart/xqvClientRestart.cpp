/*
 * Implements the restart notice and its close-and-wait loop. AskClientRestart records the kind,
 * resets the state and runs the dialog modally; OK leads to CloseClient, which sends the first
 * close request, polls once and starts the timer if the client's window is still there. Each Poll
 * ends the wait when the window has gone (restarting the client first when asked), gives up after
 * GiveUp, or sends a close request again for the kinds that get one. Finish stops the timer and
 * accepts the dialog, after which AskClientRestart warns if the wait timed out. TMailClients
 * forwards the core's calls here.
 */
#include "ui/xqvClientRestart/xqvClientRestart.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "core/xqvPrompt/Prompt.h"
#include "platform/bus/RunningObject.h"
#include "platform/bus/WindowBus.h"
#include "platform/log/ProgramLog.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "shared/TextWrap/TextWrap.h"
#include "shared/xqvUtils/xqvUtils.h"
#include "ui/ShapedForm/ShapedForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"

namespace xqvClientRestart {

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

namespace {

// ClientInfo indexes this table by TClientKind's numeric value, so the entries must follow the
// enum's order. One entry has a null close method; that kind is closed by a window message in
// Poll.
constexpr TClientInfo kClients[] = {
    {"Eudora", xqvOE::ClientIdentity(TClientKind::Eudora).ProgID, "CloseEudora",
     xqvOE::ClientIdentity(TClientKind::Eudora).WindowClass,
     "\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Eudora.exe",
     "Eudora is currently running.  It must be shut down.  If you wish to disable Quillon "
     "protection do so from within the program. Please save all unsaved documents and click OK "
     "to continue."},
    {"Microsoft Outlook", xqvOE::ClientIdentity(TClientKind::Outlook).ProgID, "QUIT",
     xqvOE::ClientIdentity(TClientKind::Outlook).WindowClass,
     "\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE",
     "Microsoft Outlook is currently running.  It must be shut down.  If you wish to disable "
     "Quillon protection do so from within the program. Please save all unsaved documents and "
     "click OK to continue."},
    {"Microsoft Outlook Express", xqvOE::ClientIdentity(TClientKind::OutlookExpress).ProgID,
     nullptr, xqvOE::ClientIdentity(TClientKind::OutlookExpress).WindowClass,
     "\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msimn.exe",
     "Microsoft Outlook Express is currently running.  It must be shut down.  If you wish to "
     "disable Quillon protection do so from within the program. Please save all unsaved "
     "documents and click OK to continue."},
};

// The key's default value as text; empty when it is missing or no text.
std::string RegisteredProgram(const char* key) {
    // The empty value name reads the key's default value.
    auto v = reg::ReadValue(reg::HKEY_LOCAL_MACHINE, key, "");
    // Values of other types, such as numbers or binary data, count as no program, so RestartStep
    // then launches nothing.
    if (!v || (v->type != reg::REG_SZ && v->type != reg::REG_EXPAND_SZ)) return {};
    return v->AsText();
}

// Started as the shell would start a program file: no arguments, its own
// process group, not waited for. Failures are the user's to see: the client
// simply does not come back.
void StartProgram(const std::string& path) {
    // Without a path nothing is launched; the dialog still finishes normally.
    if (path.empty()) return;
    try {
        platform::process::TRunRequest request;
        request.Program = path;
        request.Deadline = std::chrono::milliseconds(0);
        platform::process::Launch(request);
    } catch (...) {
        platform::log::LogCurrentException("xqvClientRestart", "StartProgram");
    }
}

}  // namespace

const TClientInfo& ClientInfo(TClientKind kind) {
    const auto i = static_cast<size_t>(kind);
    // A kind outside the table falls back to the first entry rather than reading past the end.
    return kClients[i < std::size(kClients) ? i : 0];
}

std::string NotClosedText(TClientKind kind) {
    return std::string(ClientInfo(kind).Name) +
           " did not close and is left running. Close it yourself, so that it takes up the "
           "changed account settings.";
}

std::string CompleteOutlookExpressPath(std::string registered, const std::string& programFiles) {
    // Cuts everything up to each '%'. For example, "%X%\dir\a.exe" loses "%" and then "X%", which
    // leaves "\dir\a.exe".
    for (size_t p = registered.find('%'); p != std::string::npos; p = registered.find('%'))
        registered.erase(0, p + 1);
    std::error_code ec;
    // The error_code overload makes a filesystem error count as "no file" instead of throwing. The
    // Program Files folder is prepended as it stands, so it must not end with a separator.
    if (!std::filesystem::exists(registered, ec)) registered = programFiles + registered;
    return registered;
}

bool IsClientRunning(TClientKind kind) { return xqvOE::IsClientRunningOnBus(kind); }

// The poll timer is only prepared here; CloseClient starts it.
TClientRestartForm::TClientRestartForm(QWidget* owner, TRestartTimings timings)
    : TShapedDialog(owner, QSize(282, 136)), timings_(timings) {
    setObjectName("ClientRestartForm");

    lblInfo = new QLabel(this);
    lblInfo->setObjectName("lblInfo");
    lblInfo->setTextFormat(Qt::PlainText);
    lblInfo->setWordWrap(true);
    lblInfo->setAlignment(Qt::AlignCenter);
    lblInfo->setGeometry(12, 14, 259, 63);
    QFont font("Tahoma");
    font.setPixelSize(11);
    lblInfo->setFont(font);
    lblInfo->setStyleSheet("color: blue;");

    dxButton2 = new QPushButton("OK", this);
    dxButton2->setObjectName("dxButton2");
    dxButton2->setGeometry(102, 94, 78, 26);
    dxButton2->setDefault(true);
    // The lambda goes through dxButton2Click, so repeated clicks are guarded by closing_.
    connect(dxButton2, &QPushButton::clicked, this, [this] { dxButton2Click(); });

    pollTimer_ = new QTimer(this);
    pollTimer_->setObjectName("pollTimer");
    pollTimer_->setInterval(timings_.Poll);
    connect(pollTimer_, &QTimer::timeout, this, [this] { Poll(); });
}

void TClientRestartForm::SetInfo(const std::string& text) {
    // The text is wrapped at 45 characters before it is converted for display in the fixed-size
    // label.
    lblInfo->setText(ShapedForm::ToDisplayText(TextWrap::WrapMessage(text, 45)));
}

void TClientRestartForm::AskClientRestart(TClientKind kind, bool restartAfterClose) {
    ClientKind = kind;
    RestartAfterClose = restartAfterClose;
    // The state is reset for each offer, so a form asked more than once does not carry over a
    // timeout or a half-finished close.
    timedOut_ = false;
    closing_ = false;
    dxButton2->setEnabled(true);
    SetInfo(ClientInfo(kind).Notice);
    CentreOnOwner();
    // exec runs the dialog's own event loop, and the poll timer fires inside it while the wait
    // goes on.
    exec();
    // Told once the notice is gone, so the two never stand on each other.
    if (timedOut_) xqvPrompt::ShowPrompt(NotClosedText(kind), xqvPrompt::TPromptKind::Warning);
}

void TClientRestartForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Raised and activated so that the notice shows in front rather than behind the client it
    // refers to.
    raise();
    activateWindow();
}

void TClientRestartForm::dxButton2Click() {
    // A click during a close is ignored, so the wait and its deadline are not restarted.
    if (!closing_) CloseClient();
}

void TClientRestartForm::CloseClient() {
    closing_ = true;
    dxButton2->setEnabled(false);
    SetInfo(kClosingText);
    const TClientInfo& info = ClientInfo(ClientKind);
    // Both reference times start at the first request, so GiveUp and QuitRepeat are measured from
    // it.
    started_ = lastQuit_ = Clock::now();
    // Kinds without an automation object skip straight to polling for their window.
    if (info.ProgID) {
        // Without its automation object the client cannot be asked to close;
        // the dialog closes at once and the client is left as it is. A call
        // that fails once the object was found is waited out: the client may
        // have gone before it answered.
        if (!platform::bus::RunningObjectExists(info.ProgID)) {
            Finish();
            return;
        }
        platform::bus::InvokeRunningObject(info.ProgID, info.CloseMethod, timings_.Call);
    }
    // The immediate poll finishes at once for a client that has already gone. The timer starts
    // only if that poll left the close running.
    Poll();
    if (closing_) pollTimer_->start();
}

void TClientRestartForm::Poll() {
    if (!closing_) return;
    const TClientInfo& info = ClientInfo(ClientKind);
    // The client counts as closed once no window of its class exists.
    if (!platform::bus::FindWindow(info.WindowClass)) {
        RestartStep();
        Finish();
        return;
    }
    const auto now = Clock::now();
    // The deadline is checked only while the window still exists, so a client that closes at the
    // last poll still counts as closed.
    if (now - started_ >= timings_.GiveUp) {
        timedOut_ = true;
        Finish();
        return;
    }
    switch (ClientKind) {
        case TClientKind::Outlook:
            // Outlook may be busy with its own closing questions: asked again now and then.
            if (now - lastQuit_ >= timings_.QuitRepeat) {
                // Every QuitRepeat the close method is invoked again, and each call waits at most
                // Call.
                lastQuit_ = now;
                platform::bus::InvokeRunningObject(info.ProgID, info.CloseMethod, timings_.Call);
            }
            break;
        // This kind gets WM_CLOSE on every poll, each send waiting at most Call.
        case TClientKind::OutlookExpress:
            platform::bus::SendWindowMessage(info.WindowClass, platform::bus::WM_CLOSE, 0, 0,
                                             timings_.Call);
            break;
        case TClientKind::Eudora:
            // Nothing is sent again for this kind; the one request from CloseClient stands until
            // the window goes or GiveUp passes.
            break;
    }
}

void TClientRestartForm::RestartStep() {
    // No restart when none was asked for or while the program is shutting down.
    if (!RestartAfterClose || xqvMainForm::ProgramEnding) return;
    const char* key = ClientInfo(ClientKind).AppPathsKey;
    // With no registered key nothing is started, and the text still reads as closing until the
    // dialog closes.
    if (!reg::KeyExists(reg::HKEY_LOCAL_MACHINE, key)) return;
    std::string path = RegisteredProgram(key);
    if (ClientKind == TClientKind::OutlookExpress)
        path = CompleteOutlookExpressPath(std::move(path), xqvUtils::GetProgramFilesDir());
    SetInfo(kStartingText);
    StartProgram(path);
}

void TClientRestartForm::Finish() {
    closing_ = false;
    // The timer is stopped before accepting, so no Poll runs after the dialog has closed.
    pollTimer_->stop();
    accept();
}

void TClientRestartForm::keyPressEvent(QKeyEvent* event) {
    // OK is the only way out; Escape does not close the notice.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TClientRestartForm::closeEvent(QCloseEvent* event) {
    // While a close is in progress the window's own close is refused, so only Poll ends the
    // dialog.
    if (closing_) event->ignore();
}

// --- TMailClients

bool TMailClients::IsClientRunning(TClientKind kind) {
    return xqvClientRestart::IsClientRunning(kind);
}

void TMailClients::AskClientRestart(TClientKind kind, bool restartAfterClose) {
    // Without anyone to see the dialog, the notice goes to TellFailure and the client is left
    // alone.
    if (!interactive_) {
        platform::log::TellFailure("xqvClientRestart", ClientInfo(kind).Notice);
        return;
    }
    // The form lives on the stack for this one offer. A destroyed owner leaves owner_ null, and
    // the dialog then has no owner.
    TClientRestartForm form(owner_.data(), timings_);
    form.AskClientRestart(kind, restartAfterClose);
}

}  // namespace xqvClientRestart
