/*
 * Keeps the running program's shared state: session and busy counters, the accounts now receiving,
 * a flag for new quarantine items, and borrowed pointers to the main window and the tray. Every
 * method first calls RequireDispatcherThread with its own name, so the fields are touched from one
 * thread and carry no lock. BeginReceiving, EndReceiving and direct calls redraw the tray from
 * this state. DispatchProgramMessage updates the stored mail counters for statistics messages and
 * then hands each message to the main window and its owned forms.
 */
#include "core/xqvOptions/ProgramState.h"

#include <exception>

#include "core/xqvOptions/Settings.h"
#include "platform/log/ProgramLog.h"
#include "platform/messages/ThreadCheck.h"

namespace xqvOptions {

namespace {
constexpr const char* kProductTitle = "Farlake Quillon";
}

using platform::messages::RequireDispatcherThread;

// --- Session counts

void TProgramState::ChangeSessionCount(bool up) {
    RequireDispatcherThread("TProgramState::ChangeSessionCount");
    // The count moves by exactly one per call and is not clamped.
    sessionCount_ += up ? 1 : -1;
}
void TProgramState::ChangeBusyCount(bool up) {
    RequireDispatcherThread("TProgramState::ChangeBusyCount");
    // IsBusy treats only a count above zero as busy.
    busyCount_ += up ? 1 : -1;
}

// --- Program messages

namespace {
void Deliver(IProgramMessageReceiver& receiver, TMessage& message) {
    // Each window handles its own failures, as a window procedure does; one
    // failing form must not keep the message from the others.
    try {
        receiver.ProgramMessage(message);
    } catch (...) {
        // The failure is logged with the message number, and dispatch goes on with the next
        // receiver.
        platform::log::LogCurrentException(
            "xqvOptions", "program message " + std::to_string(message.Msg) + " to a window");
    }
}
}  // namespace

void TProgramState::DispatchProgramMessage(TMessage& message) {
    RequireDispatcherThread("TProgramState::DispatchProgramMessage");
    if (message.Msg == platform::messages::WM_MAIL_STATS) {
        // The counters are updated before the fan-out and even with no main window attached.
        // LParam is passed first and WParam second.
        TSettings::AddToCounters(message.LParam, message.WParam);
    }
    if (!mainWindow_) return;
    Deliver(*mainWindow_, message);
    // OwnedForms is asked once per dispatch, and null entries are skipped. Each form sees the
    // message after the main window, including any Result the main window already set.
    for (IProgramMessageReceiver* form : mainWindow_->OwnedForms()) {
        if (form) Deliver(*form, message);
    }
}

void TProgramState::DispatchProgramMessage(uint32_t msg) {
    // The message lives only for this call, so any Result a receiver sets is dropped.
    TMessage message;
    message.Msg = msg;
    DispatchProgramMessage(message);
}

// --- Tray state

void TProgramState::UpdateTrayIcon() {
    RequireDispatcherThread("TProgramState::UpdateTrayIcon");
    // Without a tray nothing is shown, so nothing is consumed either: a new
    // quarantine item stays pending until the main window's first update.
    if (!tray_) return;
    // The pending page is reset on every redraw. Only the quarantine branch sets it again, so a
    // restore opens Quarantine only until the next update.
    tray_->SetPendingPage(TPage::None);
    if (!receivingAccounts_.empty()) {
        tray_->SetIconList(TTrayIconList::ilDownloading);
        tray_->SetHint("Receiving messages...");
        return;
    }
    // This branch is reached only when no account is receiving. Items that arrive while receiving
    // keep the flag until receiving ends, and a second redraw after this one falls through to the
    // normal icon.
    if (newQuarantineItems_) {
        newQuarantineItems_ = false;
        tray_->SetIconList(TTrayIconList::ilQuarantine);
        tray_->SetHint("New messages arrived");
        tray_->ShowQuarantineNotice();
        tray_->SetPendingPage(TPage::Quarantine);
        return;
    }
    tray_->SetIconList(TTrayIconList::ilNormal);
    tray_->SetHint(kProductTitle);
}

void TProgramState::BeginReceiving(TSessionKey key) {
    RequireDispatcherThread("TProgramState::BeginReceiving");
    // A key already listed returns without a redraw, which keeps each key at most once.
    for (TSessionKey k : receivingAccounts_) {
        if (k == key) return;
    }
    receivingAccounts_.push_back(key);
    UpdateTrayIcon();
}

void TProgramState::EndReceiving(TSessionKey key) {
    RequireDispatcherThread("TProgramState::EndReceiving");
    // Removing a key that was never added changes nothing, but the tray is still redrawn.
    std::erase(receivingAccounts_, key);
    UpdateTrayIcon();
}

// --- Plain reads and writes

int32_t TProgramState::GetSessionCount() const {
    RequireDispatcherThread("TProgramState::GetSessionCount");
    return sessionCount_;
}
int32_t TProgramState::GetBusyCount() const {
    RequireDispatcherThread("TProgramState::GetBusyCount");
    return busyCount_;
}
bool TProgramState::IsBusy() const {
    RequireDispatcherThread("TProgramState::IsBusy");
    return busyCount_ > 0;
}
bool TProgramState::IsReceiving() const {
    RequireDispatcherThread("TProgramState::IsReceiving");
    return !receivingAccounts_.empty();
}
bool TProgramState::GetNewQuarantineItems() const {
    RequireDispatcherThread("TProgramState::GetNewQuarantineItems");
    return newQuarantineItems_;
}
void TProgramState::SetNewQuarantineItems(bool value) {
    RequireDispatcherThread("TProgramState::SetNewQuarantineItems");
    newQuarantineItems_ = value;
}
void TProgramState::SetMainWindow(IMainWindow* window) {
    RequireDispatcherThread("TProgramState::SetMainWindow");
    mainWindow_ = window;
}
IMainWindow* TProgramState::GetMainWindow() const {
    RequireDispatcherThread("TProgramState::GetMainWindow");
    return mainWindow_;
}
void TProgramState::SetTrayIcon(ITrayIcon* tray) {
    RequireDispatcherThread("TProgramState::SetTrayIcon");
    tray_ = tray;
}

}  // namespace xqvOptions
