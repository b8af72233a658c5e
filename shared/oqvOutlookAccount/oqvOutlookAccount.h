// One Outlook POP3 account as the add-in sees it: where Outlook keeps its
// settings, how each value is encoded for the Outlook version class, and the
// mirror values under the product key that remember the account's own server
// while the add-in has pointed it at quillon's listener. All values live under
// HKEY_CURRENT_USER.
//
// Classes 0 (Outlook 2003) and 1 (XP) keep texts as UTF-16LE raw bytes, class
// 2 (2000) as strings; class 5 (any other version) has no texts the add-in can
// read or write. Ports are 32-bit integers in every class.
//
// Reads give the defaults named below for missing values; a class 0 or 1 text
// stored as anything but binary throws platform::registry::ERegistryException.
// Writes create the key when it is missing and report whether they were made;
// the paired writes are one registry transaction each, so that another process
// (or the next session after a crash) sees both values or neither.
//
// A session that ended without its restore (Outlook or the add-in killed)
// leaves accounts pointing at a listener; the add-in repairs them at its next
// connection, and the uninstaller before it removes anything
// (RepairLeftovers).
//
// Threads: Outlook's main thread (or the uninstaller's); an account holds no
// registry handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/RegistrySchema/RegistrySchema.h"

namespace oqvOutlookAccount {

inline constexpr const char* kProductKey = RegistrySchema::kProductKey;

// The three places where Outlook keeps POP3 accounts, one subkey each.
inline constexpr const char* kProfileAccountsKey =
    "\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging "
    "Subsystem\\Profiles\\Outlook\\9375CFF0413111d3B88A00104B2A6676";
inline constexpr const char* kInternetSettingsAccountsKey =
    "\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging "
    "Subsystem\\Profiles\\Microsoft Outlook Internet Settings\\9375CFF0413111d3B88A00104B2A6676";
inline constexpr const char* kAccountManagerAccountsKey =
    "\\Software\\Microsoft\\Office\\Outlook\\OMI Account Manager\\Accounts";

// The three sources in the order they are scanned.
inline constexpr const char* kAccountSources[] = {kProfileAccountsKey, kInternetSettingsAccountsKey,
                                                  kAccountManagerAccountsKey};

// Outlook version classes.
inline constexpr uint8_t vcOutlook2003 = 0;
inline constexpr uint8_t vcOutlookXP = 1;
inline constexpr uint8_t vcOutlook2000 = 2;
inline constexpr uint8_t vcOther = 5;
// For RepairLeftovers without Outlook: each account in the encoding its
// stored "POP3 Server" has.
inline constexpr uint8_t vcAsStored = 255;

// Whether the class has texts the add-in reads and writes (0, 1 and 2).
bool HasTexts(uint8_t versionClass);
// The class whose encoding the account's "POP3 Server" is stored in: raw
// bytes give vcOutlook2003, a string vcOutlook2000, anything else vcOther.
uint8_t StoredVersionClass(const std::string& accountKey);

// The class of Outlook's version text ("11.0.8169"): major 11 gives 0, 10
// gives 1, 9 gives 2, 7 and 8 keep current, anything else 5. A text with fewer
// than two parts (empty parts between dots do not count) keeps current.
uint8_t VersionClassOf(std::string_view version, uint8_t current);

// A UTF-8 text as Outlook's raw-byte text: its UTF-16LE code units and one
// zero unit, zero-padded to 2n + 2 bytes for a text of n bytes.
std::vector<uint8_t> EncodeRawText(std::string_view text);
// The code units up to the first zero unit or the end, as UTF-8.
std::string DecodeRawText(const uint8_t* bytes, size_t size);

class TOutlookAccount {
  public:
    TOutlookAccount(std::string regKey, uint8_t versionClass);

    // Outlook's key of the account, from the root ("\Software\...\00000001").
    const std::string& RegKey() const { return regKey_; }
    uint8_t VersionClass() const { return versionClass_; }
    // The product key followed by RegKey().
    std::string MirrorKey() const;

    // The add-in has pointed this account at quillon's listener in this session.
    bool Redirected = false;

    // Outlook's own values; texts empty and the port 110 when missing (the port
    // also when 0 or not an integer).
    std::string GetAccountName() const;
    std::string GetDisplayName() const;
    std::string GetEmail() const;
    std::string GetPOP3Server() const;
    int32_t GetPOP3Port() const;
    bool SetPOP3Server(const std::string& server);
    bool SetPOP3Port(int32_t port);
    // Both at once.
    bool SetPOP3ServerAndPort(const std::string& server, int32_t port);

    // The mirror. "POP3 Server"/"POP3 Port" hold the account's own server and
    // port; the "Orig" pair what the add-in last left in Outlook's key.
    bool MirrorExists() const;
    std::string GetMirrorAccountName() const;
    std::string GetMirrorPOP3Server() const;
    int32_t GetMirrorPOP3Port() const;  // 0 when missing
    std::string GetMirrorPOP3ServerOrig() const;
    int32_t GetMirrorPOP3PortOrig() const;  // 110 when missing or 0
    bool SetMirrorAccountName(const std::string& name);
    bool SetMirrorPOP3Server(const std::string& server);
    bool SetMirrorPOP3Port(int32_t port);
    bool SetMirrorPOP3ServerOrig(const std::string& server);
    bool SetMirrorPOP3PortOrig(int32_t port);
    // The whole mirror of an account met as it is now: own server and port,
    // name, and the same server and port as what the add-in left there.
    bool SetMirror(const std::string& server, int32_t port, const std::string& name);
    // The "Orig" pair at once.
    bool SetMirrorOrig(const std::string& server, int32_t port);

  private:
    std::string ReadText(const std::string& key, const char* rawName, const char* stringName) const;
    bool WriteValues(const std::string& key,
                     const std::vector<std::pair<std::string, std::string>>& texts,
                     const std::vector<std::pair<std::string, int32_t>>& numbers) const;

    std::string regKey_;
    uint8_t versionClass_;
};

// The accounts met in one Outlook session; the list owns them.
class TOutlookAccountList {
  public:
    TOutlookAccount& AddAccount(const std::string& regKey, uint8_t versionClass);
    // The n-th account, counting from 1.
    TOutlookAccount& GetAccount(int n) { return *accounts_.at(static_cast<size_t>(n - 1)); }
    int Count() const { return static_cast<int>(accounts_.size()); }

  private:
    std::vector<std::unique_ptr<TOutlookAccount>> accounts_;
};

// Calls visit with the key path of every subkey of a source of accounts.
void ForEachAccountKey(const char* source, const std::function<void(const std::string&)>& visit);

// A redirection that was never undone: the mirror holds an own server and
// port that differ from what the add-in left in Outlook's key, and Outlook's
// key still holds exactly what the add-in left there (the user has not
// changed it since).
bool IsLeftover(const TOutlookAccount& account);

// Gives every leftover account of the three sources (those with a "POP3
// Server" value) its own server and port back, and notes that in its mirror.
// Returns the keys of the leftover accounts that could not be given back
// (unreadable, or the write was refused); they stay as they are.
std::vector<std::string> RepairLeftovers(uint8_t versionClass);

}  // namespace oqvOutlookAccount
