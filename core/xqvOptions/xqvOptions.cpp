#include "core/xqvOptions/xqvOptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/xqvBackgroundLearning/xqvBackgroundLearning.h"
#include "core/xqvRules/RulesSwap.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/files/StorageProblem.h"
#include "platform/messages/Dispatcher.h"
#include "platform/registry/TRegistry.h"
#include "platform/shell/Xdg.h"
#include "platform/text/SystemError.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/xqvUtils/RunEntry.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvOptions {

using RegistryCalls::HKEY_CURRENT_USER;
using RegistryCalls::TRegKind;
using RegistryCalls::TRegVariant;

namespace {

constexpr const char* kProductTitle = "Farlake Quillon";
using RegistrySchema::TValueRow;
constexpr const char* kSpamCounter = RegistrySchema::kSpamCount.Name;
constexpr const char* kHamCounter = RegistrySchema::kHamCount.Name;

TOptions* instance = nullptr;

bool ReadBoolOption(const char* name, bool defaultValue) {
    if (!RegistryCalls::RegistryValueExists(HKEY_CURRENT_USER, kOptionsKey, name))
        return defaultValue;
    TRegVariant v =
        RegistryCalls::GetRegistryValue(HKEY_CURRENT_USER, kOptionsKey, TRegKind::Boolean, name);
    return RegistryCalls::VarToBool(v).value_or(false);
}

int32_t ReadIntegerOption(const char* name, int32_t defaultValue) {
    if (!RegistryCalls::RegistryValueExists(HKEY_CURRENT_USER, kOptionsKey, name))
        return defaultValue;
    TRegVariant v =
        RegistryCalls::GetRegistryValue(HKEY_CURRENT_USER, kOptionsKey, TRegKind::Integer, name);
    return RegistryCalls::VarToInteger(v).value_or(-1);
}

void WriteBoolOption(const char* name, bool value) {
    RegistryCalls::SetRegistryValue(HKEY_CURRENT_USER, kOptionsKey, true, TRegKind::Boolean, name,
                                    TRegVariant(value));
}

void WriteIntegerOption(const char* name, int32_t value) {
    RegistryCalls::SetRegistryValue(HKEY_CURRENT_USER, kOptionsKey, true, TRegKind::Integer, name,
                                    TRegVariant(value));
}

// An option by its schema row: the name and the default when missing from there.
bool ReadBoolOption(const TValueRow& row) {
    return ReadBoolOption(row.Name, row.DefaultNumber != 0);
}
int32_t ReadIntegerOption(const TValueRow& row) {
    return ReadIntegerOption(row.Name, row.DefaultNumber);
}
void WriteBoolOption(const TValueRow& row, bool value) { WriteBoolOption(row.Name, value); }
void WriteIntegerOption(const TValueRow& row, int32_t value) {
    WriteIntegerOption(row.Name, value);
}

// A counter as stored: 0 when missing, nothing when it is there but cannot be
// read as a number (or the key cannot be opened).
std::optional<int64_t> ReadCounter(const char* name) {
    try {
        platform::registry::TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (!reg.OpenKey(kOptionsKey, true)) return std::nullopt;
        if (!reg.ValueExists(name)) return 0;
        return static_cast<int64_t>(reg.ReadInteger(name));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void WriteCounter(const char* name, int64_t value) {
    try {
        platform::registry::TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (!reg.OpenKey(kOptionsKey, true)) return;
        // Only the low 32 bits fit the stored number.
        reg.WriteInteger(name, static_cast<int32_t>(static_cast<uint32_t>(value)));
    } catch (const std::exception&) {
    }
}

// Creates and removes a file of its own in the folder: the only sure test
// that the stores can save there (the mode bits do not tell for root, nor
// for a read-only file system).
void CheckDataFolderWritable(const std::string& folder) {
    const std::string probe = folder + "/.write-check-" + xqvUtils::NewGUIDText();
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        platform::files::ReportStorageProblem(
            folder, std::string("cannot be written to (") + platform::text::SystemErrorText(errno) +
                        "): quarantine, delivery log and address lists are not saved");
        return;
    }
    ::close(fd);
    ::unlink(probe.c_str());
}

// Adds to a counter. A counter that is there but unreadable is left as it is:
// overwriting it would lose the statistics it holds.
void AddToCounter(const char* name, int32_t amount) {
    // Each write waits for the disk: nothing to add, nothing written.
    if (amount == 0) return;
    std::optional<int64_t> current = ReadCounter(name);
    if (!current) return;
    WriteCounter(name, *current + amount);
}

}  // namespace

TSessionKey NewSessionKey() {
    static std::atomic<TSessionKey> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

TOptions::TOptions(std::string programFile) : programFile_(std::move(programFile)) {
    busyCount_ = 0;
    // Stores first and the learner last: a store that fails to open must not
    // leave a learner thread behind that waits for a main loop that never runs.
    const std::string folder = DataFolder();
    platform::shell::TFolderFailure failure;
    if (!platform::shell::ForceFolders(folder, 0700, &failure)) {
        std::string text = "Unable to create directory " + failure.Path;
        if (failure.Path != folder) text += " for the data folder " + folder;
        throw std::runtime_error(text + ": " + platform::text::SystemErrorText(failure.Error));
    }
    CheckDataFolderWritable(folder);
    CreateStores();
    // Before the learner (or any scoring) can touch the rules folder: an
    // update that was killed half-way is put right first.
    xqvRules::RecoverRulesFolder(ProgramFolder());
    StartLearner();
    instance = this;
}

TOptions::~TOptions() {
    FreeLearner();
    for (auto* folder : {Quarantine.get(), DeliveryLog.get()}) {
        if (folder) folder->SetLists(nullptr, nullptr);
    }
    WhiteList.reset();
    BlackList.reset();
    Quarantine.reset();
    DeliveryLog.reset();
    if (instance == this) instance = nullptr;
}

TOptions* TOptions::Instance() { return instance; }

std::string TOptions::ProgramFolder() const {
    size_t slash = programFile_.find_last_of('/');
    if (slash == std::string::npos) return "./";
    return programFile_.substr(0, slash + 1);
}

std::string TOptions::DataFolder() { return xqvUtils::GetDataFolder() + "/FLQNDF"; }

void TOptions::CreateStores() {
    using namespace xqvXMLStorage;
    const std::string dataFolder = xqvUtils::GetDataFolder();
    TStoreHooks store;
    store.DispatchProgramMessage = [this](uint32_t msg) { DispatchProgramMessage(msg); };
    TFolderHooks quarantine;
    static_cast<TStoreHooks&>(quarantine) = store;
    quarantine.NewQuarantineItem = [this] { SetNewQuarantineItems(true); };
    quarantine.AgeLimit = [] {
        return TAgeLimit{GetDeleteFromQuarantine(), GetMaxDaysQuarantine()};
    };
    TFolderHooks deliveryLog;
    static_cast<TStoreHooks&>(deliveryLog) = store;
    deliveryLog.AgeLimit = [] {
        return TAgeLimit{GetDeleteFromDeliveryLog(), GetMaxDaysDeliveryLog()};
    };
    // The folders come first and get the lists once those are open.
    Quarantine = std::make_unique<TXMLFolder>(TXMLFolder::kQuarantine, dataFolder, quarantine);
    DeliveryLog = std::make_unique<TXMLFolder>(TXMLFolder::kDeliveryLog, dataFolder, deliveryLog);
    WhiteList = std::make_unique<TXMLList>(TXMLList::kWhiteList, dataFolder, store);
    BlackList = std::make_unique<TXMLList>(TXMLList::kBlackList, dataFolder, store);
    Quarantine->SetLists(WhiteList.get(), BlackList.get());
    DeliveryLog->SetLists(WhiteList.get(), BlackList.get());
}

void TOptions::StartLearner() {
    platform::messages::IDispatcher* dispatcher = platform::messages::MainDispatcher();
    if (!dispatcher) return;
    Learner = std::make_unique<xqvBackgroundLearning::TLearner>(ProgramFolder(), *dispatcher,
                                                                [this] { return IsBusy(); });
}

void TOptions::FreeLearner() {
    // Ends a running learning tool at once and waits for the thread.
    Learner.reset();
}

// --- Option values

bool TOptions::GetDeleteBlacklisted() { return ReadBoolOption(RegistrySchema::kDeleteBlacklisted); }
void TOptions::SetDeleteBlacklisted(bool value) {
    WriteBoolOption(RegistrySchema::kDeleteBlacklisted, value);
}
bool TOptions::GetUseQuarantine() { return ReadBoolOption(RegistrySchema::kUseQuarantine); }
void TOptions::SetUseQuarantine(bool value) {
    WriteBoolOption(RegistrySchema::kUseQuarantine, value);
}
bool TOptions::GetDisableSplash() { return ReadBoolOption(RegistrySchema::kDisableSplash); }
void TOptions::SetDisableSplash(bool value) {
    WriteBoolOption(RegistrySchema::kDisableSplash, value);
}
bool TOptions::GetAutoUpdate() { return ReadBoolOption(RegistrySchema::kAutoUpdate); }
void TOptions::SetAutoUpdate(bool value) { WriteBoolOption(RegistrySchema::kAutoUpdate, value); }
bool TOptions::GetDontScan() { return ReadBoolOption(RegistrySchema::kDontScan); }
void TOptions::SetDontScan(bool value) { WriteBoolOption(RegistrySchema::kDontScan, value); }

uint32_t TOptions::GetMaxSize() {
    return static_cast<uint32_t>(ReadIntegerOption(RegistrySchema::kMaxSize));
}
void TOptions::SetMaxSize(uint32_t value) {
    WriteIntegerOption(RegistrySchema::kMaxSize, static_cast<int32_t>(value));
}
uint64_t TOptions::GetMaxSizeBytes() { return static_cast<uint64_t>(GetMaxSize()) * 1024u; }

bool TOptions::GetDisplayProgress() { return ReadBoolOption(RegistrySchema::kDisplayProgress); }
void TOptions::SetDisplayProgress(bool value) {
    WriteBoolOption(RegistrySchema::kDisplayProgress, value);
}
bool TOptions::GetShowTooltips() { return ReadBoolOption(RegistrySchema::kShowTooltips); }
void TOptions::SetShowTooltips(bool value) {
    WriteBoolOption(RegistrySchema::kShowTooltips, value);
}
bool TOptions::GetDontStore() { return ReadBoolOption(RegistrySchema::kDontStore); }
void TOptions::SetDontStore(bool value) { WriteBoolOption(RegistrySchema::kDontStore, value); }
int32_t TOptions::GetMaxSizeDeliveryLog() {
    return ReadIntegerOption(RegistrySchema::kMaxSizeDeliveryLog);
}
void TOptions::SetMaxSizeDeliveryLog(int32_t value) {
    WriteIntegerOption(RegistrySchema::kMaxSizeDeliveryLog, value);
}
bool TOptions::GetDeleteFromQuarantine() {
    return ReadBoolOption(RegistrySchema::kDeleteFromQuarantine);
}
void TOptions::SetDeleteFromQuarantine(bool value) {
    WriteBoolOption(RegistrySchema::kDeleteFromQuarantine, value);
}
bool TOptions::GetDeleteFromDeliveryLog() {
    return ReadBoolOption(RegistrySchema::kDeleteFromDeliveryLog);
}
void TOptions::SetDeleteFromDeliveryLog(bool value) {
    WriteBoolOption(RegistrySchema::kDeleteFromDeliveryLog, value);
}
int32_t TOptions::GetMaxDaysQuarantine() {
    return ReadIntegerOption(RegistrySchema::kMaxDaysQuarantine);
}
void TOptions::SetMaxDaysQuarantine(int32_t value) {
    WriteIntegerOption(RegistrySchema::kMaxDaysQuarantine, value);
}
int32_t TOptions::GetMaxDaysDeliveryLog() {
    return ReadIntegerOption(RegistrySchema::kMaxDaysDeliveryLog);
}
void TOptions::SetMaxDaysDeliveryLog(int32_t value) {
    WriteIntegerOption(RegistrySchema::kMaxDaysDeliveryLog, value);
}
bool TOptions::GetPreview() { return ReadBoolOption(RegistrySchema::kPreview); }
void TOptions::SetPreview(bool value) { WriteBoolOption(RegistrySchema::kPreview, value); }
bool TOptions::GetResolveDNS() { return ReadBoolOption(RegistrySchema::kResolveDNS); }
void TOptions::SetResolveDNS(bool value) { WriteBoolOption(RegistrySchema::kResolveDNS, value); }
int32_t TOptions::GetEngineVersion() { return ReadIntegerOption(RegistrySchema::kEngineVersion); }
void TOptions::SetEngineVersion(int32_t value) {
    WriteIntegerOption(RegistrySchema::kEngineVersion, value);
}
bool TOptions::GetLogSessions() { return ReadBoolOption(RegistrySchema::kLogSessions); }
void TOptions::SetLogSessions(bool value) { WriteBoolOption(RegistrySchema::kLogSessions, value); }

// --- Start at login

std::string TOptions::GetRunCommand() const { return xqvUtils::RunCommand(programFile_); }

bool TOptions::GetLoadAtStartup() { return xqvUtils::RunEntryExists(); }

void TOptions::SetLoadAtStartup(bool value) const {
    if (value) {
        xqvUtils::WriteRunEntry(programFile_);
    } else {
        xqvUtils::RemoveRunEntry();
    }
}

// --- Counters

int64_t TOptions::GetSpamCount() { return ReadCounter(kSpamCounter).value_or(0); }
void TOptions::SetSpamCount(int64_t value) { WriteCounter(kSpamCounter, value); }
int64_t TOptions::GetHamCount() { return ReadCounter(kHamCounter).value_or(0); }
void TOptions::SetHamCount(int64_t value) { WriteCounter(kHamCounter, value); }

// --- Session counts

void TOptions::ChangeSessionCount(bool up) { sessionCount_ += up ? 1 : -1; }
void TOptions::ChangeBusyCount(bool up) { busyCount_ += up ? 1 : -1; }

// --- Program messages

namespace {
void Deliver(IProgramMessageReceiver& receiver, TMessage& message) {
    // Each window handles its own failures, as a window procedure does; one
    // failing form must not keep the message from the others.
    try {
        receiver.ProgramMessage(message);
    } catch (const std::exception&) {
    }
}
}  // namespace

void TOptions::DispatchProgramMessage(TMessage& message) {
    if (message.Msg == platform::messages::WM_MAIL_STATS) {
        AddToCounter(kSpamCounter, message.LParam);
        AddToCounter(kHamCounter, message.WParam);
    }
    if (!mainWindow_) return;
    Deliver(*mainWindow_, message);
    for (IProgramMessageReceiver* form : mainWindow_->OwnedForms()) {
        if (form) Deliver(*form, message);
    }
}

void TOptions::DispatchProgramMessage(uint32_t msg) {
    TMessage message;
    message.Msg = msg;
    DispatchProgramMessage(message);
}

// --- Tray state

void TOptions::UpdateTrayIcon() {
    // Without a tray nothing is shown, so nothing is consumed either: a new
    // quarantine item stays pending until the main window's first update.
    if (!tray_) return;
    tray_->SetPendingPage(TPage::None);
    if (!receivingAccounts_.empty()) {
        tray_->SetIconList(TTrayIconList::ilDownloading);
        tray_->SetHint("Receiving messages...");
        return;
    }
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

void TOptions::BeginReceiving(TSessionKey key) {
    for (TSessionKey k : receivingAccounts_) {
        if (k == key) return;
    }
    receivingAccounts_.push_back(key);
    UpdateTrayIcon();
}

void TOptions::EndReceiving(TSessionKey key) {
    std::erase(receivingAccounts_, key);
    UpdateTrayIcon();
}

}  // namespace xqvOptions
