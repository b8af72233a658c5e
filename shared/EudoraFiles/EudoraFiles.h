// What the Eudora plug-in leaves in Eudora's own files, and how it is taken
// out again: the personalities of "eudora.ini" pointed at quillon's listeners
// (the user's values kept in backup keys) and the filter rule in
// "filters.pce". The plug-in undoes both when Eudora closes; the uninstaller
// undoes what a killed Eudora left behind. Both go through these routines.
//
// Both files lie in the parent of the configuration folder Eudora names (the
// plug-in records that folder as "DataPath", see kDataPathKey).
//
// Pure edits of a loaded profile or of the filter file's bytes; nothing here
// reads or writes a file. The one state kept between runs is in the registry:
// whether the rule was put after a line break of the plug-in's own
// (AddedBreak). Any thread; nothing throws but the profile's own
// std::invalid_argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/IniProfile/IniProfile.h"
#include "shared/RegistrySchema/RegistrySchema.h"

namespace EudoraFiles {

inline constexpr const char* kEudoraIni = "eudora.ini";
inline constexpr const char* kFiltersFile = "filters.pce";

// Where the plug-in records Eudora's configuration folder (HKEY_CURRENT_USER).
inline constexpr const char* kDataPathKey = RegistrySchema::kEudoraAccountsKey;
inline constexpr const char* kDataPathValue = "DataPath";
// Beside it: the filter file whose rule follows a line break the plug-in
// added (the file did not end in one), so that the break goes with the rule
// also when the run that added it was killed.
inline constexpr const char* kAddedBreakValue = "FiltersBreak";

// Keys of a personality section.
inline constexpr const char* kSettings = "Settings";
inline constexpr const char* kPersonalities = "Personalities";
inline constexpr const char* kUsesPOP = "UsesPOP";
inline constexpr const char* kAccount = "POPAccount";
inline constexpr const char* kReturnAddress = "ReturnAddress";
inline constexpr const char* kServer = "POPServer";
inline constexpr const char* kPort = "POPPort";
inline constexpr const char* kAutomation = "AutomationEnabled";
// The user's own values.
inline constexpr const char* kAccountBackup = "POPAccount_backup";
inline constexpr const char* kServerBackup = "POPServer_backup";
inline constexpr const char* kPortBackup = "POPPort_backup";
// What the plug-in wrote in their place.
inline constexpr const char* kServerOurs = "POPServer_backup_";
inline constexpr const char* kPortOurs = "POPPort_backup_";

// The filter that moves quillon's replacement messages into the trash: twelve
// lines joined by CR LF, no line end after the last.
inline constexpr std::string_view kSpamRule =
    "rule Subject: Spam replacement message (5E0C3A52-9B7D-4F16-A8E3-2D41C7B09F6A)\r\n"
    "status 1\r\n"
    "transfer Trash.mbx\r\n"
    "stop\r\n"
    "incoming\r\n"
    "header Subject:\r\n"
    "verb contains\r\n"
    "value Spam Replacement message\r\n"
    "conjunction ignore\r\n"
    "header\r\n"
    "verb contains\r\n"
    "value";
static_assert(kSpamRule.size() == 237);

// The folder of eudora.ini and filters.pce for the configuration folder.
std::string EudoraFolder(const std::string& configFolder);
std::string EudoraIniPath(const std::string& configFolder);
std::string FiltersPath(const std::string& configFolder);

// The POP account as the mail client must write it while redirected: the user
// name up to and including its last "@", then the local host; the local host
// alone when the name has no "@".
std::string RedirectedAccount(std::string_view account, std::string_view localHost);

// "Settings" and the section each entry of "Personalities" names, in file
// order, each once (a-z case ignored), then those of extra not yet listed.
std::vector<std::string> PersonalitySections(const IniProfile::TIniProfile& ini,
                                             const std::vector<std::string>& extra = {});

// Whether the section still holds backup keys of a redirection.
bool HasBackupKeys(const IniProfile::TIniProfile& ini, const std::string& section);

struct TPersonalityRestore {
    bool HadBackups = false;  // the section held backup keys (they are gone now)
    // Server, port and account were all still the plug-in's own and are the
    // user's again; false when the user changed one of them meanwhile.
    bool Complete = false;
    // The user's own account name: the backup, else the account as it stood.
    std::string OwnAccount;
};

// Gives the personality back each of the user's values that is still the
// plug-in's own (what the user edited meanwhile stays) and deletes the backup
// keys; the profile is changed, not saved. Nothing for a section without them.
TPersonalityRestore RestorePersonality(IniProfile::TIniProfile& ini, const std::string& section);

// Takes the rule text out of the filter file's content (its first copy), with
// the CR LF before it when addedBreak says the rule was put after one; false
// when the rule is not there.
bool RemoveSpamRule(std::string& content, bool addedBreak = false);

// Writes content over one of Eudora's files (the filter file), unless the
// user may not change it (platform::files::MayReplace): a read-only file is
// refused and stays as it is. False with the reason.
bool ReplaceEudoraFile(const std::string& path, std::string_view content,
                       std::string* error = nullptr);

// Whether the rule of the filter file at path follows a line break the
// plug-in added; NoteAddedBreak records it (false forgets it). Failures
// to record are ignored: the break then stays after a killed run.
bool AddedBreak(const std::string& filtersPath);
void NoteAddedBreak(const std::string& filtersPath, bool added);

}  // namespace EudoraFiles
