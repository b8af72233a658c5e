#include "core/xqvOptions/Settings.h"

#include <exception>
#include <optional>

#include "platform/registry/TRegistry.h"
#include "shared/RegistryCalls/RegistryCalls.h"

namespace xqvOptions {

using RegistryCalls::HKEY_CURRENT_USER;
using RegistryCalls::TRegKind;
using RegistryCalls::TRegVariant;

namespace {

using RegistrySchema::TValueRow;
constexpr const char* kSpamCounter = RegistrySchema::kSpamCount.Name;
constexpr const char* kHamCounter = RegistrySchema::kHamCount.Name;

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

std::string TSettings::ProgramFolder() const {
    size_t slash = programFile_.find_last_of('/');
    if (slash == std::string::npos) return "./";
    return programFile_.substr(0, slash + 1);
}

// --- Option values

bool TSettings::GetDeleteBlacklisted() {
    return ReadBoolOption(RegistrySchema::kDeleteBlacklisted);
}
void TSettings::SetDeleteBlacklisted(bool value) {
    WriteBoolOption(RegistrySchema::kDeleteBlacklisted, value);
}
bool TSettings::GetUseQuarantine() { return ReadBoolOption(RegistrySchema::kUseQuarantine); }
void TSettings::SetUseQuarantine(bool value) {
    WriteBoolOption(RegistrySchema::kUseQuarantine, value);
}
bool TSettings::GetDisableSplash() { return ReadBoolOption(RegistrySchema::kDisableSplash); }
void TSettings::SetDisableSplash(bool value) {
    WriteBoolOption(RegistrySchema::kDisableSplash, value);
}
bool TSettings::GetAutoUpdate() { return ReadBoolOption(RegistrySchema::kAutoUpdate); }
void TSettings::SetAutoUpdate(bool value) { WriteBoolOption(RegistrySchema::kAutoUpdate, value); }
bool TSettings::GetDontScan() { return ReadBoolOption(RegistrySchema::kDontScan); }
void TSettings::SetDontScan(bool value) { WriteBoolOption(RegistrySchema::kDontScan, value); }

uint32_t TSettings::GetMaxSize() {
    return static_cast<uint32_t>(ReadIntegerOption(RegistrySchema::kMaxSize));
}
void TSettings::SetMaxSize(uint32_t value) {
    WriteIntegerOption(RegistrySchema::kMaxSize, static_cast<int32_t>(value));
}
uint64_t TSettings::GetMaxSizeBytes() { return static_cast<uint64_t>(GetMaxSize()) * 1024u; }

bool TSettings::GetDisplayProgress() { return ReadBoolOption(RegistrySchema::kDisplayProgress); }
void TSettings::SetDisplayProgress(bool value) {
    WriteBoolOption(RegistrySchema::kDisplayProgress, value);
}
bool TSettings::GetShowTooltips() { return ReadBoolOption(RegistrySchema::kShowTooltips); }
void TSettings::SetShowTooltips(bool value) {
    WriteBoolOption(RegistrySchema::kShowTooltips, value);
}
bool TSettings::GetDontStore() { return ReadBoolOption(RegistrySchema::kDontStore); }
void TSettings::SetDontStore(bool value) { WriteBoolOption(RegistrySchema::kDontStore, value); }
int32_t TSettings::GetMaxSizeDeliveryLog() {
    return ReadIntegerOption(RegistrySchema::kMaxSizeDeliveryLog);
}
void TSettings::SetMaxSizeDeliveryLog(int32_t value) {
    WriteIntegerOption(RegistrySchema::kMaxSizeDeliveryLog, value);
}
bool TSettings::GetDeleteFromQuarantine() {
    return ReadBoolOption(RegistrySchema::kDeleteFromQuarantine);
}
void TSettings::SetDeleteFromQuarantine(bool value) {
    WriteBoolOption(RegistrySchema::kDeleteFromQuarantine, value);
}
bool TSettings::GetDeleteFromDeliveryLog() {
    return ReadBoolOption(RegistrySchema::kDeleteFromDeliveryLog);
}
void TSettings::SetDeleteFromDeliveryLog(bool value) {
    WriteBoolOption(RegistrySchema::kDeleteFromDeliveryLog, value);
}
int32_t TSettings::GetMaxDaysQuarantine() {
    return ReadIntegerOption(RegistrySchema::kMaxDaysQuarantine);
}
void TSettings::SetMaxDaysQuarantine(int32_t value) {
    WriteIntegerOption(RegistrySchema::kMaxDaysQuarantine, value);
}
int32_t TSettings::GetMaxDaysDeliveryLog() {
    return ReadIntegerOption(RegistrySchema::kMaxDaysDeliveryLog);
}
void TSettings::SetMaxDaysDeliveryLog(int32_t value) {
    WriteIntegerOption(RegistrySchema::kMaxDaysDeliveryLog, value);
}
bool TSettings::GetPreview() { return ReadBoolOption(RegistrySchema::kPreview); }
void TSettings::SetPreview(bool value) { WriteBoolOption(RegistrySchema::kPreview, value); }
bool TSettings::GetResolveDNS() { return ReadBoolOption(RegistrySchema::kResolveDNS); }
void TSettings::SetResolveDNS(bool value) { WriteBoolOption(RegistrySchema::kResolveDNS, value); }
int32_t TSettings::GetEngineVersion() { return ReadIntegerOption(RegistrySchema::kEngineVersion); }
void TSettings::SetEngineVersion(int32_t value) {
    WriteIntegerOption(RegistrySchema::kEngineVersion, value);
}
bool TSettings::GetLogSessions() { return ReadBoolOption(RegistrySchema::kLogSessions); }
void TSettings::SetLogSessions(bool value) { WriteBoolOption(RegistrySchema::kLogSessions, value); }
std::string TSettings::GetReplacementSender() {
    return RegistryCalls::GetRegistryString(HKEY_CURRENT_USER, kOptionsKey,
                                            RegistrySchema::kReplacementSender.Name);
}

// --- Start at login

std::string TSettings::GetRunCommand() const { return xqvUtils::RunCommand(programFile_); }

bool TSettings::GetLoadAtStartup() { return xqvUtils::RunEntryExists(); }

void TSettings::SetLoadAtStartup(bool value) const {
    if (value) {
        xqvUtils::WriteRunEntry(programFile_);
    } else {
        xqvUtils::RemoveRunEntry();
    }
}

// --- Counters

int64_t TSettings::GetSpamCount() { return ReadCounter(kSpamCounter).value_or(0); }
void TSettings::SetSpamCount(int64_t value) { WriteCounter(kSpamCounter, value); }
int64_t TSettings::GetHamCount() { return ReadCounter(kHamCounter).value_or(0); }
void TSettings::SetHamCount(int64_t value) { WriteCounter(kHamCounter, value); }

void TSettings::AddToCounters(int32_t spam, int32_t ham) {
    AddToCounter(kSpamCounter, spam);
    AddToCounter(kHamCounter, ham);
}

}  // namespace xqvOptions
