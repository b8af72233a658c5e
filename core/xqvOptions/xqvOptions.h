// The options store: typed access to the user's settings under the options key,
// the start-at-login entry, the two message counters, and the hub the other
// parts of quillon meet at (session counts, the program messages 1325 to 1331,
// the tray state, and ownership of the stores and the learner).
//
// Threads: one TOptions exists for the whole program, created and destroyed on
// the main thread, and every non-static method runs there. Session and learner
// threads reach it only through the main-thread dispatcher
// (platform/messages/Dispatcher.h). The option and counter accessors are static:
// they read or write the registry at every call, cache nothing and touch no
// state of the store, so any thread may call them; the core still calls them on
// the main thread, apart from the session's own check of the DNS blacklist
// switch (GetResolveDNS).
//
// Ownership: TOptions owns the stores and the learner (added with those parts);
// it only borrows the main window and the tray, which the user interface
// attaches with SetMainWindow / SetTrayIcon and detaches (nullptr) before they go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/xqvOptions/MainPages.h"
#include "platform/messages/ProgramMessages.h"
#include "shared/RegistrySchema/RegistrySchema.h"
#include "shared/xqvUtils/RunEntry.h"

namespace xqvBackgroundLearning {
class TLearner;
}
namespace xqvXMLStorage {
class TXMLFolder;
class TXMLList;
}  // namespace xqvXMLStorage

namespace xqvOptions {

using platform::messages::TMessage;

// The options key under HKEY_CURRENT_USER.
inline constexpr const char* kOptionsKey = RegistrySchema::kOptionsKey;
// The start-at-login entry under HKEY_CURRENT_USER (shared/xqvUtils/RunEntry.h).
inline constexpr const char* kRunKey = xqvUtils::kRunKey;
inline constexpr const char* kRunValue = xqvUtils::kRunValue;

// Identifies one POP3 session in its progress records and in the receiving
// list. Keys come from NewSessionKey() and are never reused within a run, so a
// session that has ended can never be mistaken for a new one.
using TSessionKey = uint64_t;
// A fresh key, never 0. Any thread.
TSessionKey NewSessionKey();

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

// The main window's tray state, as the options store sets it.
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

class TOptions {
  public:
    // programFile: the full path of the quillon program (for the start-at-login
    // command and the learner's program folder). Creates the stores' data folder
    // and opens the stores; throws std::runtime_error when the folder cannot be
    // made, naming the folder that failed and why. A data folder that cannot be
    // written to is reported as a storage problem (platform/files/StorageProblem.h).
    explicit TOptions(std::string programFile);
    // Stops and frees the learner first, then frees the stores.
    ~TOptions();
    TOptions(const TOptions&) = delete;
    TOptions& operator=(const TOptions&) = delete;

    // The running program's options store; null before it is created and after
    // it is destroyed. Main thread.
    static TOptions* Instance();

    const std::string& ProgramFile() const { return programFile_; }
    // The folder of the program, with a trailing '/'.
    std::string ProgramFolder() const;
    // The stores' folder: xqvUtils::GetDataFolder() + "/FLQNDF", no trailing '/'.
    static std::string DataFolder();

    // --- Option values (registry, never cached). A missing value gives the
    // default; a value stored as another type gives the reader's failure value
    // (false, -1, or all bits set for the scan limit). Setters create the key
    // and ignore write failures.
    static bool GetDeleteBlacklisted();  // FLQNRFSO, default false
    static void SetDeleteBlacklisted(bool value);
    static bool GetUseQuarantine();  // FLQNUQO, default true
    static void SetUseQuarantine(bool value);
    static bool GetDisableSplash();  // FLQNDSO, default false
    static void SetDisableSplash(bool value);
    static bool GetAutoUpdate();  // FLQNAUO, default true
    static void SetAutoUpdate(bool value);
    static bool GetDontScan();  // FLQNNLSO, default true
    static void SetDontScan(bool value);
    static uint32_t GetMaxSize();  // FLQNMSO, kilobytes, default 64
    static void SetMaxSize(uint32_t value);
    // The scan limit in bytes: GetMaxSize() * 1024, computed in 64 bits.
    static uint64_t GetMaxSizeBytes();
    static bool GetDisplayProgress();  // FLQNDPO, default true
    static void SetDisplayProgress(bool value);
    static bool GetShowTooltips();  // FLQNSHTO, default true
    static void SetShowTooltips(bool value);
    static bool GetDontStore();  // FLQNLDLSO, default true
    static void SetDontStore(bool value);
    static int32_t GetMaxSizeDeliveryLog();  // FLQNDLSLO, kilobytes, default 64
    static void SetMaxSizeDeliveryLog(int32_t value);
    static bool GetDeleteFromQuarantine();  // FLQNAQO, default true
    static void SetDeleteFromQuarantine(bool value);
    static bool GetDeleteFromDeliveryLog();  // FLQNDODLO, default true
    static void SetDeleteFromDeliveryLog(bool value);
    static int32_t GetMaxDaysQuarantine();  // FLQNQMAO, days, default 30
    static void SetMaxDaysQuarantine(int32_t value);
    static int32_t GetMaxDaysDeliveryLog();  // FLQNDLMAO, days, default 30
    static void SetMaxDaysDeliveryLog(int32_t value);
    static bool GetPreview();  // FLQNPQO, default false
    static void SetPreview(bool value);
    static bool GetResolveDNS();  // FLQNEDR, default false
    static void SetResolveDNS(bool value);
    static int32_t GetEngineVersion();  // FLQNEV, default 100
    static void SetEngineVersion(int32_t value);
    static bool GetLogSessions();  // FLQNELP, default false
    static void SetLogSessions(bool value);

    // --- Start at login (shared/xqvUtils/RunEntry.h): the registry Run value
    // and its autostart mirror.
    // "\"<program file>\" -tray".
    std::string GetRunCommand() const;
    // True when the Run value exists, whatever it holds.
    static bool GetLoadAtStartup();
    // true: writes GetRunCommand() into the Run value and the autostart entry;
    // false: removes both where they exist. Failures are ignored.
    void SetLoadAtStartup(bool value) const;

    // --- Message counters (FLQNSMCS spam, FLQNHMCS good). The getter widens the
    // stored signed 32-bit number; missing or unreadable reads 0. The setter
    // stores the low 32 bits.
    static int64_t GetSpamCount();
    static void SetSpamCount(int64_t value);
    static int64_t GetHamCount();
    static void SetHamCount(int64_t value);

    // --- Session counts (main thread). SessionCount brackets a whole session
    // (the end of the desktop session is refused while it is above 0);
    // BusyCount brackets the part that talks to the server (the learner pauses
    // while it is above 0).
    void ChangeSessionCount(bool up);
    int32_t GetSessionCount() const { return sessionCount_; }
    void ChangeBusyCount(bool up);
    int32_t GetBusyCount() const { return busyCount_; }
    bool IsBusy() const { return busyCount_ > 0; }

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
    bool IsReceiving() const { return !receivingAccounts_.empty(); }
    bool GetNewQuarantineItems() const { return newQuarantineItems_; }
    // Set by the quarantine after it added a message; cleared by the
    // Quarantine page when it is shown.
    void SetNewQuarantineItems(bool value) { newQuarantineItems_ = value; }

    // --- Rules update and filter sensitivity (RulesUpdate.h says how).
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

    // Stops and frees the learner, when there is one.
    void FreeLearner();
    bool HasLearner() const { return Learner != nullptr; }

    // The four stores, owned; they live as long as the options store.
    xqvXMLStorage::TXMLFolder& GetQuarantine() const { return *Quarantine; }
    xqvXMLStorage::TXMLFolder& GetDeliveryLog() const { return *DeliveryLog; }
    xqvXMLStorage::TXMLList& GetWhiteList() const { return *WhiteList; }
    xqvXMLStorage::TXMLList& GetBlackList() const { return *BlackList; }

    // Borrowed user-interface ends; nullptr detaches.
    void SetMainWindow(IMainWindow* window) { mainWindow_ = window; }
    IMainWindow* GetMainWindow() const { return mainWindow_; }
    void SetTrayIcon(ITrayIcon* tray) { tray_ = tray; }

  private:
    void CreateStores();
    void StartLearner();

    std::string programFile_;

    // Started last in the constructor, when a main-thread dispatcher is
    // installed (the program's); none in tools and tests without one.
    std::unique_ptr<xqvBackgroundLearning::TLearner> Learner;

    // The stores, freed after the learner: the lists first, then the folders
    // (which are detached from the lists before that).
    std::unique_ptr<xqvXMLStorage::TXMLFolder> Quarantine;
    std::unique_ptr<xqvXMLStorage::TXMLFolder> DeliveryLog;
    std::unique_ptr<xqvXMLStorage::TXMLList> WhiteList;
    std::unique_ptr<xqvXMLStorage::TXMLList> BlackList;

    std::vector<TSessionKey> receivingAccounts_;  // each key at most once
    bool newQuarantineItems_ = false;
    int32_t busyCount_ = 0;
    int32_t sessionCount_ = 0;

    IMainWindow* mainWindow_ = nullptr;
    ITrayIcon* tray_ = nullptr;
};

}  // namespace xqvOptions
