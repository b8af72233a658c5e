// Every registry key and value the program family keeps, in one table: where
// it lives, its kind, what it reads as when missing, and what it means. The
// stored names are short codes ("FLQNUQO"); this is the one place that says
// what each stands for, and the options store, the accounts, the installer and
// the tests name their rows from here instead of spelling the codes again.
//
// Threads: constant data; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace RegistrySchema {

// Key paths below HKEY_CURRENT_USER (the product key also below
// HKEY_LOCAL_MACHINE, for the program's location).
inline constexpr const char* kMakerKey = "\\Software\\Farlake";
inline constexpr const char* kProductKey = "\\Software\\Farlake\\Quillon";
inline constexpr const char* kOptionsKey = "\\Software\\Farlake\\Quillon\\FLQNFS";
inline constexpr const char* kCodesKey = "\\Software\\Farlake\\Quillon\\FLQNAC";
inline constexpr const char* kAccountsKey = "\\Software\\Farlake\\Quillon\\FLQNAS";
inline constexpr const char* kPOP3AccountsKey = "\\Software\\Farlake\\Quillon\\FLQNAS\\POP3";
inline constexpr const char* kEudoraAccountsKey = "\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA";
inline constexpr const char* kOutlookAccountsKey = "\\Software\\Farlake\\Quillon\\FLQNAS\\OUTLOOK";

enum class TValueKind {
    Boolean,  // REG_DWORD, 1 or 0; any other number reads as true
    Integer,  // REG_DWORD holding a signed 32-bit number
    Counter,  // REG_DWORD: the low 32 bits of a 64-bit count
    Text,     // REG_SZ
};

// Where a row's value lives.
enum class TScope {
    Key,             // in the key named by the row
    AccountRecord,   // in every record (a subkey) below the POP3, EUDORA and OUTLOOK account keys
    OutlookExpress,  // in every POP3 account key of Outlook Express, beside its own values
};

struct TValueRow {
    const char* Key;  // the key path for TScope::Key, empty otherwise
    const char* Name;
    TValueKind Kind;
    TScope Scope;
    int32_t DefaultNumber;    // what a missing Boolean, Integer or Counter reads as
    const char* DefaultText;  // what a missing Text reads as
    const char* Meaning;
};

constexpr TValueRow Option(const char* name, TValueKind kind, int32_t byDefault,
                           const char* meaning) {
    return {kOptionsKey, name, kind, TScope::Key, byDefault, "", meaning};
}
constexpr TValueRow TextOption(const char* name, const char* byDefault, const char* meaning) {
    return {kOptionsKey, name, TValueKind::Text, TScope::Key, 0, byDefault, meaning};
}
constexpr TValueRow AccountValue(const char* name, TValueKind kind, int32_t byDefault,
                                 const char* meaning) {
    return {"", name, kind, TScope::AccountRecord, byDefault, "", meaning};
}
constexpr TValueRow OEValue(const char* name, TValueKind kind, const char* meaning) {
    return {"", name, kind, TScope::OutlookExpress, 0, "", meaning};
}

// The options key.
inline constexpr TValueRow kDeleteBlacklisted = Option(
    "FLQNRFSO", TValueKind::Boolean, 0,
    "delete mail from black-listed senders on the server at STAT instead of quarantining it");
inline constexpr TValueRow kUseQuarantine = Option(
    "FLQNUQO", TValueKind::Boolean, 1,
    "keep suspected spam in the quarantine and give the client a replacement; off: delete it");
inline constexpr TValueRow kDisableSplash =
    Option("FLQNDSO", TValueKind::Boolean, 0, "no splash window at start");
inline constexpr TValueRow kAutoUpdate = Option(
    "FLQNAUO", TValueKind::Boolean, 1, "check for program and rules updates a minute after start");
inline constexpr TValueRow kDontScan = Option(
    "FLQNNLSO", TValueKind::Boolean, 1, "pass messages larger than the scan limit on unexamined");
inline constexpr TValueRow kMaxSize =
    Option("FLQNMSO", TValueKind::Integer, 64, "the scan limit in kilobytes (unsigned)");
inline constexpr TValueRow kDisplayProgress =
    Option("FLQNDPO", TValueKind::Boolean, 1, "show the download progress pop-up");
inline constexpr TValueRow kShowTooltips =
    Option("FLQNSHTO", TValueKind::Boolean, 1, "show tooltip hints");
inline constexpr TValueRow kDontStore =
    Option("FLQNLDLSO", TValueKind::Boolean, 1,
           "keep no delivery-log copy of messages larger than the delivery-log limit");
inline constexpr TValueRow kMaxSizeDeliveryLog =
    Option("FLQNDLSLO", TValueKind::Integer, 64, "the delivery-log size limit in kilobytes");
inline constexpr TValueRow kDeleteFromQuarantine =
    Option("FLQNAQO", TValueKind::Boolean, 1,
           "purge quarantine items older than the quarantine's maximum age");
inline constexpr TValueRow kDeleteFromDeliveryLog =
    Option("FLQNDODLO", TValueKind::Boolean, 1,
           "purge delivery-log items older than the delivery log's maximum age");
inline constexpr TValueRow kMaxDaysQuarantine =
    Option("FLQNQMAO", TValueKind::Integer, 30, "maximum age of quarantine items in days");
inline constexpr TValueRow kMaxDaysDeliveryLog =
    Option("FLQNDLMAO", TValueKind::Integer, 30, "maximum age of delivery-log items in days");
inline constexpr TValueRow kPreview =
    Option("FLQNPQO", TValueKind::Boolean, 0, "the Quarantine page's message preview is open");
inline constexpr TValueRow kResolveDNS = Option(
    "FLQNEDR", TValueKind::Boolean, 0, "look the relay of each message up in the DNS blacklist");
inline constexpr TValueRow kEngineVersion =
    Option("FLQNEV", TValueKind::Integer, 100,
           "version of the installed rules (hundreds are the major version)");
inline constexpr TValueRow kLogSessions =
    Option("FLQNELP", TValueKind::Boolean, 0, "write a POP3 session log per account");
inline constexpr TValueRow kDatabaseVersion =
    Option("FLQNDV", TValueKind::Integer, 100,
           "version of the installed learning database (the installer's)");
inline constexpr TValueRow kSpamCount =
    Option("FLQNSMCS", TValueKind::Counter, 0, "spam messages counted");
inline constexpr TValueRow kHamCount =
    Option("FLQNHMCS", TValueKind::Counter, 0, "good messages delivered");
inline constexpr TValueRow kDispatchHost =
    TextOption("DispatchHost", "https://dispatch.farlake.com",
               "the dispatch service asked for updates (an http or https address)");
inline constexpr TValueRow kBlacklistZone =
    TextOption("BlacklistZone", "zen.spamhaus.org", "the DNS blacklist zone");
inline constexpr TValueRow kCipherKeyText = TextOption(
    "CipherKeyText", "", "the key text of the stored bodies' cipher; empty: the built-in one");
inline constexpr TValueRow kReplacementSender =
    TextOption("ReplacementSender", "quillon@localhost", "the sender of replacement messages");

// An account record (POP3, Eudora and Outlook accounts).
inline constexpr TValueRow kAccountUID =
    AccountValue("FLQNUIS", TValueKind::Text, 0, "the account's identifier (a GUID text)");
inline constexpr TValueRow kAccountName =
    AccountValue("FLQNANS", TValueKind::Text, 0, "the account's name");
inline constexpr TValueRow kAccountDisplayName =
    AccountValue("FLQNDNS", TValueKind::Text, 0, "the user's name as others see it");
inline constexpr TValueRow kAccountEmail =
    AccountValue("FLQNEMAS", TValueKind::Text, 0, "the account's e-mail address");
inline constexpr TValueRow kAccountServer =
    AccountValue("FLQNPPPS", TValueKind::Text, 0, "the user's real POP3 server");
inline constexpr TValueRow kAccountLocalHost =
    AccountValue("FLQNPPPPS", TValueKind::Text, 0, "the host the mail client is pointed at");
inline constexpr TValueRow kAccountServerPort =
    AccountValue("FLQNPPPP", TValueKind::Integer, 110, "the user's real POP3 port");
inline constexpr TValueRow kAccountLocalPort =
    AccountValue("FLQNPPPPP", TValueKind::Integer, 0, "the port of the account's listener");
inline constexpr TValueRow kAccountEnabled =
    AccountValue("FLQNAAB", TValueKind::Boolean, 0, "protection switched on");

// An Outlook Express account key.
inline constexpr TValueRow kOEUID =
    OEValue("FLQNUIS", TValueKind::Text, "the account's identifier");
inline constexpr TValueRow kOESavedServer = OEValue(
    "FLQNPSS", TValueKind::Text, "the user's own POP3 server while the account is redirected");
inline constexpr TValueRow kOESavedPort = OEValue(
    "FLQNPPS", TValueKind::Integer, "the user's own POP3 port while the account is redirected");
inline constexpr TValueRow kOESwapped =
    OEValue("FLQNSI", TValueKind::Boolean, "the account points at the listener");
inline constexpr TValueRow kOEEnabled =
    OEValue("FLQNPAI", TValueKind::Boolean, "protection switched on");
inline constexpr TValueRow kOEIdentity =
    OEValue("FLQNIDS", TValueKind::Text, "an older version's identity mark; only ever removed");
inline constexpr TValueRow kOEMark =
    OEValue("FLQNOAM", TValueKind::Text, "an older version's account mark; only ever removed");

// Every row above, options first.
std::span<const TValueRow> AllValues();

}  // namespace RegistrySchema
