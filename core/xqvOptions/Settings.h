// The settings: typed access to the user's options under the options key, the
// two message counters and the start-at-login entry. Every getter reads the
// registry at its call through the option's schema row
// (shared/RegistrySchema), and every setter writes it; nothing is cached.
//
// Threads: the static accessors touch no state of their own, so any thread may
// call them (the core calls them on the main thread, apart from a session's
// own check of the DNS blacklist switch). The program file is fixed at
// construction, so its readers may run on any thread too.
//
// Ownership: none; TOptions is the settings of the running program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "shared/RegistrySchema/RegistrySchema.h"
#include "shared/xqvUtils/RunEntry.h"

namespace xqvOptions {

// The options key under HKEY_CURRENT_USER.
inline constexpr const char* kOptionsKey = RegistrySchema::kOptionsKey;
// The start-at-login entry under HKEY_CURRENT_USER (shared/xqvUtils/RunEntry.h).
inline constexpr const char* kRunKey = xqvUtils::kRunKey;
inline constexpr const char* kRunValue = xqvUtils::kRunValue;

class TSettings {
  public:
    // programFile: the full path of the quillon program (for the start-at-login
    // command and the program folder).
    explicit TSettings(std::string programFile) : programFile_(std::move(programFile)) {}

    const std::string& ProgramFile() const { return programFile_; }
    // The folder of the program, with a trailing '/'.
    std::string ProgramFolder() const;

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
    // The replacement message's sender as stored (a string value); empty when
    // missing. The listener checks it and falls back to its default.
    static std::string GetReplacementSender();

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
    // Adds a session's counts to the counters (what message 1327 carries). A
    // counter that is there but cannot be read keeps its value; nothing to
    // add writes nothing.
    static void AddToCounters(int32_t spam, int32_t ham);

  private:
    const std::string programFile_;
};

}  // namespace xqvOptions
