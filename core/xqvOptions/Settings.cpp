/*
 * Each option getter and setter passes its schema row to the RegistrySchema read and write
 * helpers, so every call goes to the registry and nothing is kept here. The two message counters
 * use their own reader and writer, which open the options key under HKEY_CURRENT_USER on each
 * call. The reader tells a missing counter (0) apart from one that cannot be read (nothing), so
 * adding to a counter never overwrites a stored count it could not read. The start-at-login calls
 * pass the program file fixed at construction to the xqvUtils run-entry helpers.
 */
#include "core/xqvOptions/Settings.h"

#include <exception>
#include <optional>

#include "platform/log/ProgramLog.h"
#include "platform/registry/TRegistry.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/RegistrySchema/SchemaValues.h"

namespace xqvOptions {

using RegistryCalls::HKEY_CURRENT_USER;

namespace {

// The counters use the value names of their schema rows, so the options store and these readers
// work on the same values.
constexpr const char* kSpamCounter = RegistrySchema::kSpamCount.Name;
constexpr const char* kHamCounter = RegistrySchema::kHamCount.Name;

// An option by its schema row.
using RegistrySchema::ReadBool;
using RegistrySchema::ReadInteger;
using RegistrySchema::WriteBool;
using RegistrySchema::WriteInteger;

// A counter as stored: 0 when missing, nothing when it is there but cannot be
// read as a number (or the key cannot be opened).
std::optional<int64_t> ReadCounter(const char* name) {
    // Any exception from the registry, such as a value that is not a number, ends here as nothing
    // rather than 0, so callers can tell it apart from a missing counter.
    try {
        platform::registry::TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (!reg.OpenKey(kOptionsKey, true)) return std::nullopt;
        // A missing counter counts as 0, so the first AddToCounter on a new install still writes
        // its sum.
        if (!reg.ValueExists(name)) return 0;
        return static_cast<int64_t>(reg.ReadInteger(name));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// When the key cannot be opened, nothing is written and nothing is reported. Only the low 32 bits
// are kept: 4294967297 is stored as 1, and 2147483648 is stored as -2147483648, which ReadCounter
// widens back as a negative number.
void WriteCounter(const char* name, int64_t value) {
    try {
        platform::registry::TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (!reg.OpenKey(kOptionsKey, true)) return;
        // Only the low 32 bits fit the stored number.
        reg.WriteInteger(name, static_cast<int32_t>(static_cast<uint32_t>(value)));
    } catch (...) {
        // Write failures are only logged with the counter's name. Callers such as SetSpamCount and
        // AddToCounters never see them.
        platform::log::LogCurrentException("xqvOptions",
                                           std::string("writing the counter ") + name);
    }
}

// Adds to a counter. A counter that is there but unreadable is left as it is:
// overwriting it would lose the statistics it holds.
void AddToCounter(const char* name, int32_t amount) {
    // Each write waits for the disk: nothing to add, nothing written.
    if (amount == 0) return;
    // The sum is taken in 64 bits and then cut by WriteCounter: 2147483647 plus 1 gives
    // 2147483648, which is stored as -2147483648.
    std::optional<int64_t> current = ReadCounter(name);
    if (!current) return;
    WriteCounter(name, *current + amount);
}

}  // namespace

// Keeps everything up to and including the last '/'. For example, "/opt/q/quillon" gives
// "/opt/q/". A program file with no '/' gives "./", so callers can always append a name to the
// result.
std::string TSettings::ProgramFolder() const {
    size_t slash = programFile_.find_last_of('/');
    if (slash == std::string::npos) return "./";
    return programFile_.substr(0, slash + 1);
}

// --- Option values

bool TSettings::GetDeleteBlacklisted() { return ReadBool(RegistrySchema::kDeleteBlacklisted); }
void TSettings::SetDeleteBlacklisted(bool value) {
    WriteBool(RegistrySchema::kDeleteBlacklisted, value);
}
bool TSettings::GetUseQuarantine() { return ReadBool(RegistrySchema::kUseQuarantine); }
void TSettings::SetUseQuarantine(bool value) { WriteBool(RegistrySchema::kUseQuarantine, value); }
bool TSettings::GetDisableSplash() { return ReadBool(RegistrySchema::kDisableSplash); }
void TSettings::SetDisableSplash(bool value) { WriteBool(RegistrySchema::kDisableSplash, value); }
bool TSettings::GetAutoUpdate() { return ReadBool(RegistrySchema::kAutoUpdate); }
void TSettings::SetAutoUpdate(bool value) { WriteBool(RegistrySchema::kAutoUpdate, value); }
bool TSettings::GetDontScan() { return ReadBool(RegistrySchema::kDontScan); }
void TSettings::SetDontScan(bool value) { WriteBool(RegistrySchema::kDontScan, value); }

// The stored signed number is read back as unsigned, so a failure value of -1 becomes 4294967295,
// with all bits set.
uint32_t TSettings::GetMaxSize() {
    return static_cast<uint32_t>(ReadInteger(RegistrySchema::kMaxSize));
}
// Values above 2147483647 are stored as negative numbers, but GetMaxSize turns them back into the
// same unsigned value.
void TSettings::SetMaxSize(uint32_t value) {
    WriteInteger(RegistrySchema::kMaxSize, static_cast<int32_t>(value));
}
// The widening comes before the multiplication. The largest value, 4294967295 KB, gives
// 4398046510080 bytes, which would overflow in 32 bits.
uint64_t TSettings::GetMaxSizeBytes() { return static_cast<uint64_t>(GetMaxSize()) * 1024u; }

bool TSettings::GetDisplayProgress() { return ReadBool(RegistrySchema::kDisplayProgress); }
void TSettings::SetDisplayProgress(bool value) {
    WriteBool(RegistrySchema::kDisplayProgress, value);
}
bool TSettings::GetShowTooltips() { return ReadBool(RegistrySchema::kShowTooltips); }
void TSettings::SetShowTooltips(bool value) { WriteBool(RegistrySchema::kShowTooltips, value); }
bool TSettings::GetDontStore() { return ReadBool(RegistrySchema::kDontStore); }
void TSettings::SetDontStore(bool value) { WriteBool(RegistrySchema::kDontStore, value); }
int32_t TSettings::GetMaxSizeDeliveryLog() {
    return ReadInteger(RegistrySchema::kMaxSizeDeliveryLog);
}
void TSettings::SetMaxSizeDeliveryLog(int32_t value) {
    WriteInteger(RegistrySchema::kMaxSizeDeliveryLog, value);
}
bool TSettings::GetDeleteFromQuarantine() {
    return ReadBool(RegistrySchema::kDeleteFromQuarantine);
}
void TSettings::SetDeleteFromQuarantine(bool value) {
    WriteBool(RegistrySchema::kDeleteFromQuarantine, value);
}
bool TSettings::GetDeleteFromDeliveryLog() {
    return ReadBool(RegistrySchema::kDeleteFromDeliveryLog);
}
void TSettings::SetDeleteFromDeliveryLog(bool value) {
    WriteBool(RegistrySchema::kDeleteFromDeliveryLog, value);
}
int32_t TSettings::GetMaxDaysQuarantine() {
    return ReadInteger(RegistrySchema::kMaxDaysQuarantine);
}
void TSettings::SetMaxDaysQuarantine(int32_t value) {
    WriteInteger(RegistrySchema::kMaxDaysQuarantine, value);
}
int32_t TSettings::GetMaxDaysDeliveryLog() {
    return ReadInteger(RegistrySchema::kMaxDaysDeliveryLog);
}
void TSettings::SetMaxDaysDeliveryLog(int32_t value) {
    WriteInteger(RegistrySchema::kMaxDaysDeliveryLog, value);
}
bool TSettings::GetPreview() { return ReadBool(RegistrySchema::kPreview); }
void TSettings::SetPreview(bool value) { WriteBool(RegistrySchema::kPreview, value); }
bool TSettings::GetResolveDNS() { return ReadBool(RegistrySchema::kResolveDNS); }
void TSettings::SetResolveDNS(bool value) { WriteBool(RegistrySchema::kResolveDNS, value); }
int32_t TSettings::GetEngineVersion() { return ReadInteger(RegistrySchema::kEngineVersion); }
void TSettings::SetEngineVersion(int32_t value) {
    WriteInteger(RegistrySchema::kEngineVersion, value);
}
bool TSettings::GetLogSessions() { return ReadBool(RegistrySchema::kLogSessions); }
void TSettings::SetLogSessions(bool value) { WriteBool(RegistrySchema::kLogSessions, value); }
// Unlike the other options, this one is read as a string through RegistryCalls, not through a
// schema-row helper.
std::string TSettings::GetReplacementSender() {
    return RegistryCalls::GetRegistryString(HKEY_CURRENT_USER, kOptionsKey,
                                            RegistrySchema::kReplacementSender.Name);
}

// --- Start at login

std::string TSettings::GetRunCommand() const { return xqvUtils::RunCommand(programFile_); }

// Only the existence of the Run entry is checked. A value pointing to another program still counts
// as set.
bool TSettings::GetLoadAtStartup() { return xqvUtils::RunEntryExists(); }

// Turning the option on writes the command for this object's program file, so each TSettings
// writes its own path.
void TSettings::SetLoadAtStartup(bool value) const {
    if (value) {
        xqvUtils::WriteRunEntry(programFile_);
    } else {
        xqvUtils::RemoveRunEntry();
    }
}

// --- Counters

int64_t TSettings::GetSpamCount() { return ReadCounter(kSpamCounter).value_or(0); }
// The setters overwrite the stored value even when it cannot be read. Only AddToCounters leaves an
// unreadable counter as it is.
void TSettings::SetSpamCount(int64_t value) { WriteCounter(kSpamCounter, value); }
int64_t TSettings::GetHamCount() { return ReadCounter(kHamCounter).value_or(0); }
void TSettings::SetHamCount(int64_t value) { WriteCounter(kHamCounter, value); }

// The two counters are read and written separately: an unreadable spam counter does not stop the
// good-message count from being added, and a zero amount skips its counter.
void TSettings::AddToCounters(int32_t spam, int32_t ham) {
    AddToCounter(kSpamCounter, spam);
    AddToCounter(kHamCounter, ham);
}

}  // namespace xqvOptions
