#include "shared/EudoraFiles/EudoraFiles.h"

#include "platform/files/AtomicFile.h"
#include "platform/log/ProgramLog.h"
#include "platform/text/Ascii.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace EudoraFiles {

using IniProfile::TIniProfile;

namespace {

constexpr const char* kBackupKeys[] = {kAccountBackup, kServerBackup, kServerOurs, kPortBackup,
                                       kPortOurs};

std::string InFolder(const std::string& folder, const char* name) {
    return folder + (folder.ends_with('/') ? "" : "/") + name;
}

}  // namespace

std::string EudoraFolder(const std::string& configFolder) {
    return xqvUtils::ParentFolder(configFolder);
}

std::string EudoraIniPath(const std::string& configFolder) {
    return InFolder(EudoraFolder(configFolder), kEudoraIni);
}

std::string FiltersPath(const std::string& configFolder) {
    return InFolder(EudoraFolder(configFolder), kFiltersFile);
}

std::string RedirectedAccount(std::string_view account, std::string_view localHost) {
    const size_t at = account.rfind('@');
    if (at == std::string_view::npos) return std::string(localHost);
    return std::string(account.substr(0, at + 1)) + std::string(localHost);
}

std::vector<std::string> PersonalitySections(const TIniProfile& ini,
                                             const std::vector<std::string>& extra) {
    std::vector<std::string> sections{kSettings};
    auto add = [&](const std::string& name) {
        if (name.empty()) return;
        for (const std::string& s : sections)
            if (platform::text::EqualsNoCase(s, name)) return;
        sections.push_back(name);
    };
    for (const auto& [key, value] : ini.ReadSectionValues(kPersonalities)) add(value);
    for (const std::string& s : extra) add(s);
    return sections;
}

bool HasBackupKeys(const TIniProfile& ini, const std::string& section) {
    for (const char* key : kBackupKeys)
        if (ini.ValueExists(section, key)) return true;
    return false;
}

TPersonalityRestore RestorePersonality(TIniProfile& ini, const std::string& section) {
    TPersonalityRestore result;
    if (!HasBackupKeys(ini, section)) return result;
    result.HadBackups = true;

    // Each value goes back only while it is still the plug-in's own; an edit
    // the user made meanwhile stays.
    const bool hasOurServer = ini.ValueExists(section, kServerOurs);
    const std::string ourServer = ini.ReadString(section, kServerOurs, "");
    const bool serverKept = hasOurServer && ini.ValueExists(section, kServer) &&
                            ini.ReadString(section, kServer, "") == ourServer;
    const bool portKept =
        ini.ValueExists(section, kPortOurs) && ini.ValueExists(section, kPort) &&
        ini.ReadInteger(section, kPort, 1) == ini.ReadInteger(section, kPortOurs, 2);
    const bool hasAccountBackup = ini.ValueExists(section, kAccountBackup);
    const std::string accountBackup = ini.ReadString(section, kAccountBackup, "");
    const bool accountKept =
        !hasAccountBackup || (hasOurServer && ini.ReadString(section, kAccount, "") ==
                                                  RedirectedAccount(accountBackup, ourServer));
    result.OwnAccount = hasAccountBackup ? accountBackup : ini.ReadString(section, kAccount, "");

    if (serverKept && ini.ValueExists(section, kServerBackup))
        ini.WriteString(section, kServer, ini.ReadString(section, kServerBackup, ""));
    if (portKept && ini.ValueExists(section, kPortBackup))
        ini.WriteString(section, kPort, ini.ReadString(section, kPortBackup, ""));
    if (accountKept && hasAccountBackup) ini.WriteString(section, kAccount, accountBackup);
    for (const char* key : kBackupKeys) ini.DeleteKey(section, key);
    result.Complete = serverKept && portKept && accountKept;
    return result;
}

bool ReplaceEudoraFile(const std::string& path, std::string_view content, std::string* error) {
    return platform::files::MayReplace(path, error) &&
           platform::files::ReplaceFileAtomic(path, content, error);
}

bool RemoveSpamRule(std::string& content, bool addedBreak) {
    const size_t at = content.find(kSpamRule);
    if (at == std::string::npos) return false;
    size_t from = at;
    if (addedBreak && at >= 2 && content.compare(at - 2, 2, "\r\n") == 0) from = at - 2;
    content.erase(from, at + kSpamRule.size() - from);
    return true;
}

bool AddedBreak(const std::string& filtersPath) {
    using namespace RegistryCalls;
    return RegistryValueExists(HKEY_CURRENT_USER, kDataPathKey, kAddedBreakValue) &&
           GetRegistryString(HKEY_CURRENT_USER, kDataPathKey, kAddedBreakValue) == filtersPath;
}

void NoteAddedBreak(const std::string& filtersPath, bool added) {
    using namespace RegistryCalls;
    try {
        if (added)
            SetRegistryValue(HKEY_CURRENT_USER, kDataPathKey, true, TRegKind::String,
                             kAddedBreakValue, filtersPath);
        else if (AddedBreak(filtersPath))
            DeleteRegistryValue(HKEY_CURRENT_USER, kDataPathKey, kAddedBreakValue);
    } catch (...) {
        platform::log::LogCurrentException("EudoraFiles", "NoteAddedBreak");
    }
}

}  // namespace EudoraFiles
