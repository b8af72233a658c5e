// The options store: the composition root the other parts of quillon meet at.
// It is the settings (Settings.h: the option values, the counters, start at
// login; its static accessors stay callable as TOptions::GetX()), and it
// composes the program state (ProgramState.h: session counts, the receiving
// set, the tray state, the main window and the program messages 1325 to 1331)
// and the owner of the stores (StoreOwner.h: the data folder, the four stores
// and the learner). Its other methods are thin forwards to those pieces for the
// callers that hold the whole store; a caller that needs one piece may take it
// (State(), Stores()).
//
// Threads: one TOptions exists for the whole program, created and destroyed on
// the main thread, and every non-static method runs there (the pieces check it
// in test builds), apart from the program file's readers and UpdateRules.
// Session and learner threads reach it only through the main-thread dispatcher
// (platform/messages/Dispatcher.h); the sessions see it through their port
// (core/xqvListener/SessionPort.h), whose program's implementation it owns.
//
// Ownership: TOptions owns the stores and the learner; it only borrows the main
// window and the tray, which the user interface attaches with SetMainWindow /
// SetTrayIcon and detaches (nullptr) before they go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/xqvOptions/MainPages.h"
#include "core/xqvOptions/ProgramState.h"
#include "core/xqvOptions/Settings.h"
#include "core/xqvOptions/StoreOwner.h"
#include "platform/messages/ProgramMessages.h"
#include "shared/RegistrySchema/RegistrySchema.h"
#include "shared/xqvUtils/RunEntry.h"
#include "shared/xqvUtils/SessionKey.h"

namespace xqvListener {
class ISessionPort;
}

namespace xqvOptions {

class TProgramSessionPort;

using xqvUtils::NewSessionKey;
using xqvUtils::TSessionKey;

class TOptions : public TSettings {
  public:
    // programFile: the full path of the quillon program (for the start-at-login
    // command and the learner's program folder). Creates the stores' data folder
    // and opens the stores (TStoreOwner says how it fails; with Later they
    // open at Stores().OpenStores() or their first use), puts a half-done
    // rules update right, then starts the learner.
    explicit TOptions(std::string programFile,
                      xqvXMLStorage::TOpening stores = xqvXMLStorage::TOpening::Now);
    // Stops and frees the learner first, then frees the stores.
    ~TOptions();
    TOptions(const TOptions&) = delete;
    TOptions& operator=(const TOptions&) = delete;

    // The running program's options store; null before it is created and after
    // it is destroyed. Main thread.
    static TOptions* Instance();

    // The pieces, for callers that need only one.
    TProgramState& State() { return state_; }
    const TProgramState& State() const { return state_; }
    TStoreOwner& Stores() const { return *stores_; }
    // The program's session port over this store (ProgramSessionPort.h); while
    // this is the Instance(), it is xqvListener::ProgramSessionPort() too.
    xqvListener::ISessionPort& SessionPort() const;

    // The stores' folder: xqvUtils::GetDataFolder() + "/FLQNDF", no trailing '/'.
    static std::string DataFolder() { return TStoreOwner::DataFolder(); }

    // --- Session counts (TProgramState).
    void ChangeSessionCount(bool up) { state_.ChangeSessionCount(up); }
    int32_t GetSessionCount() const { return state_.GetSessionCount(); }
    void ChangeBusyCount(bool up) { state_.ChangeBusyCount(up); }
    int32_t GetBusyCount() const { return state_.GetBusyCount(); }
    bool IsBusy() const { return state_.IsBusy(); }

    // --- Program messages (TProgramState).
    void DispatchProgramMessage(TMessage& message) { state_.DispatchProgramMessage(message); }
    void DispatchProgramMessage(uint32_t msg) { state_.DispatchProgramMessage(msg); }

    // --- Tray state (TProgramState).
    void UpdateTrayIcon() { state_.UpdateTrayIcon(); }
    void BeginReceiving(TSessionKey key) { state_.BeginReceiving(key); }
    void EndReceiving(TSessionKey key) { state_.EndReceiving(key); }
    bool IsReceiving() const { return state_.IsReceiving(); }
    bool GetNewQuarantineItems() const { return state_.GetNewQuarantineItems(); }
    void SetNewQuarantineItems(bool value) { state_.SetNewQuarantineItems(value); }

    // --- Rules update and filter sensitivity (core/xqvRules/RulesUpdate.h says how).
    // UpdateRules blocks its caller for the whole update and reads nothing of
    // the store but the program path: run it on a worker (TRulesUpdateThread),
    // never on the main thread. progress runs on that worker during the
    // archive's download. True when an update was attempted (installed or
    // not) and when there is no connection at all; false when there was
    // nothing newer to install.
    bool UpdateRules(const std::function<void()>& progress = {}) const;
    // Writes the threshold of the level (1 to 5: 15, 9, 7, 5, 3) into
    // rules/local.cf; any other level writes nothing. Throws
    // std::runtime_error when the file cannot be read or written.
    void SetSensitivity(int level) const;
    // The level (1 to 5) that rules/local.cf holds; 5 without a threshold.
    int GetSensitivity() const;

    // --- The stores and the learner (TStoreOwner).
    void FreeLearner() { stores_->FreeLearner(); }
    bool HasLearner() const { return stores_->HasLearner(); }
    xqvXMLStorage::TXMLFolder& GetQuarantine() const { return stores_->GetQuarantine(); }
    xqvXMLStorage::TXMLFolder& GetDeliveryLog() const { return stores_->GetDeliveryLog(); }
    xqvXMLStorage::TXMLList& GetWhiteList() const { return stores_->GetWhiteList(); }
    xqvXMLStorage::TXMLList& GetBlackList() const { return stores_->GetBlackList(); }

    // Borrowed user-interface ends; nullptr detaches (TProgramState).
    void SetMainWindow(IMainWindow* window) { state_.SetMainWindow(window); }
    IMainWindow* GetMainWindow() const { return state_.GetMainWindow(); }
    void SetTrayIcon(ITrayIcon* tray) { state_.SetTrayIcon(tray); }

  private:
    // The state first: the stores' hooks and the learner use it until they go.
    TProgramState state_;
    std::unique_ptr<TStoreOwner> stores_;
    // Over the state and the stores; goes before them.
    std::unique_ptr<TProgramSessionPort> port_;
};

}  // namespace xqvOptions
