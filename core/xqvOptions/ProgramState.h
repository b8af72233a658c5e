// The program state: what the running program knows of its sessions and shows
// of them. The session and busy counts, the set of sessions receiving, the new
// quarantine items, the tray state, the main window, and the fan-out of the
// program messages 1325 to 1331 to the main window and its forms (message 1327
// adds its counts to the counters first).
//
// Threads: main thread only; each method checks it in test builds
// (platform/messages/ThreadCheck.h). Session and learner threads reach the
// state only through the main-thread dispatcher.
//
// Ownership: the main window and the tray are borrowed; the user interface
// attaches them with SetMainWindow / SetTrayIcon and detaches them (nullptr)
// before they go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/xqvOptions/MainPages.h"
#include "platform/messages/ProgramMessages.h"
#include "shared/xqvUtils/SessionKey.h"

namespace xqvOptions {

using platform::messages::TMessage;
using xqvUtils::TSessionKey;

// A window that takes program messages: the main window and the forms it owns.
class IProgramMessageReceiver {
  public:
    IProgramMessageReceiver() = default;
    virtual ~IProgramMessageReceiver() = default;
    IProgramMessageReceiver(const IProgramMessageReceiver&) = delete;
    IProgramMessageReceiver& operator=(const IProgramMessageReceiver&) = delete;

    // Handles the message synchronously on the main thread; may set Result.
    virtual void ProgramMessage(TMessage& message) = 0;
};

// The main window: takes program messages itself and names the forms it owns.
class IMainWindow : public IProgramMessageReceiver {
  public:
    // The forms the main window owns (the embedded pages and the other forms),
    // in the order they were created. Borrowed; valid for the current call only.
    virtual std::vector<IProgramMessageReceiver*> OwnedForms() = 0;
};

// The tray icon's image sets.
enum class TTrayIconList { ilNormal, ilDownloading, ilQuarantine };

// The main window's tray state, as the program state sets it.
class ITrayIcon {
  public:
    ITrayIcon() = default;
    virtual ~ITrayIcon() = default;
    ITrayIcon(const ITrayIcon&) = delete;
    ITrayIcon& operator=(const ITrayIcon&) = delete;

    // The page the window's next restore opens first (None: the page stays).
    virtual void SetPendingPage(TPage page) = 0;
    virtual void SetIconList(TTrayIconList list) = 0;
    virtual void SetHint(const std::string& hint) = 0;
    // Shows the quarantine notice pop-up, creating it the first time.
    virtual void ShowQuarantineNotice() = 0;
};

class TProgramState {
  public:
    TProgramState() = default;
    TProgramState(const TProgramState&) = delete;
    TProgramState& operator=(const TProgramState&) = delete;

    // --- Session counts. SessionCount brackets a whole session (the end of
    // the desktop session is refused while it is above 0); BusyCount brackets
    // the part that talks to the server (the learner pauses while it is above 0).
    void ChangeSessionCount(bool up);
    int32_t GetSessionCount() const;
    void ChangeBusyCount(bool up);
    int32_t GetBusyCount() const;
    bool IsBusy() const;

    // --- Program messages. 1327 adds its counts to the counters (good WParam,
    // spam LParam); a counter that cannot be read keeps its value. Then every
    // message is handed to the main window and, in order, to its owned forms,
    // when a main window is attached. A receiver that throws does not keep the
    // message from the others.
    void DispatchProgramMessage(TMessage& message);
    // Shorthand for a message with both parameters 0.
    void DispatchProgramMessage(uint32_t msg);

    // --- Tray state. Receiving outranks new quarantine items, which outrank
    // idle; showing the quarantine state clears NewQuarantineItems.
    void UpdateTrayIcon();
    void BeginReceiving(TSessionKey key);
    void EndReceiving(TSessionKey key);
    bool IsReceiving() const;
    bool GetNewQuarantineItems() const;
    // Set by the quarantine after it added a message; cleared by the
    // Quarantine page when it is shown.
    void SetNewQuarantineItems(bool value);

    // Borrowed user-interface ends; nullptr detaches.
    void SetMainWindow(IMainWindow* window);
    IMainWindow* GetMainWindow() const;
    void SetTrayIcon(ITrayIcon* tray);

  private:
    std::vector<TSessionKey> receivingAccounts_;  // each key at most once
    bool newQuarantineItems_ = false;
    int32_t busyCount_ = 0;
    int32_t sessionCount_ = 0;

    IMainWindow* mainWindow_ = nullptr;
    ITrayIcon* tray_ = nullptr;
};

}  // namespace xqvOptions
