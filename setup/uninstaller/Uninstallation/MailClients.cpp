#include "setup/uninstaller/Uninstallation/MailClients.h"

#include <sys/stat.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/ReadFile.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"
#include "shared/EudoraFiles/EudoraFiles.h"
#include "shared/IniProfile/IniProfile.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/oqvOutlookAccount/oqvOutlookAccount.h"
#include "shared/xqvOE/OEKeys.h"

namespace Uninstallation {

using RegistryCalls::HKEY_CURRENT_USER;

namespace {

std::string AccountName(const std::string& key) {
    const std::string name =
        RegistryCalls::GetRegistryString(HKEY_CURRENT_USER, key, "Account Name");
    return "\"" + (name.empty() ? key : name) + "\"";
}

std::string OutlookAccountName(const std::string& key) {
    std::string name;
    try {
        const oqvOutlookAccount::TOutlookAccount account(
            key, oqvOutlookAccount::StoredVersionClass(key));
        name = account.GetAccountName();
        // The add-in's mirror keeps the name it met the account with.
        if (name.empty()) name = account.GetMirrorAccountName();
    } catch (...) {
        // The report names the account by its key instead.
        platform::log::LogCurrentException("Uninstallation",
                                           "reading the name of the Outlook account " + key);
    }
    return "\"" + (name.empty() ? key : name) + "\"";
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void RestoreOutlookExpress(TMailClientReport& report) {
    for (const std::string& key : xqvOE::OutlookExpressAccountKeys()) {
        switch (xqvOE::SwapBackOutlookExpressAccount(key)) {
            case xqvOE::TSwapBack::Failed:
                report.Failures.push_back("The Outlook Express account " + AccountName(key) +
                                          " could not be given its own server back.");
                break;
            case xqvOE::TSwapBack::NoSavedServer:
                report.Notes.push_back("The Outlook Express account " + AccountName(key) +
                                       " points at this computer and no server of its own was "
                                       "saved; it was left as it is.");
                break;
            default:
                break;
        }
    }
}

void RestoreOutlook(TMailClientReport& report) {
    for (const std::string& key : oqvOutlookAccount::RepairLeftovers(oqvOutlookAccount::vcAsStored))
        report.Failures.push_back("The Outlook account " + OutlookAccountName(key) +
                                  " could not be given its own server back.");
}

void RestoreEudora(TMailClientReport& report) {
    const std::string config = RegistryCalls::GetRegistryString(
        HKEY_CURRENT_USER, EudoraFiles::kDataPathKey, EudoraFiles::kDataPathValue);
    if (config.empty()) return;
    const std::string iniPath = EudoraFiles::EudoraIniPath(config);
    const std::string filtersPath = EudoraFiles::FiltersPath(config);
    // Eudora is not running: what a killed run of it half wrote is ours to drop.
    platform::files::RemoveStaleTemps(iniPath);
    platform::files::RemoveStaleTemps(filtersPath);

    if (Exists(iniPath)) {
        IniProfile::TIniProfile ini;
        std::string error;
        if (!ini.LoadFromFile(iniPath, &error)) {
            report.Failures.push_back("Eudora's settings " + iniPath + " cannot be read: " + error);
        } else {
            for (const std::string& section : EudoraFiles::PersonalitySections(ini))
                EudoraFiles::RestorePersonality(ini, section);
            if (ini.Modified() && !ini.SaveToFile(iniPath, &error))
                report.Failures.push_back(
                    "Eudora's accounts could not be given their own "
                    "servers back in " +
                    iniPath + ": " + error);
        }
    }

    std::string filters;
    std::string error;
    switch (platform::files::ReadRegularFile(filtersPath, filters, 0, &error)) {
        case platform::files::TReadResult::Missing:
            return;
        case platform::files::TReadResult::Read:
            break;
        default:
            report.Failures.push_back("Eudora's filters " + filtersPath +
                                      " cannot be read: " + error);
            return;
    }
    // With the line break the plug-in put before it, when it did.
    // As the plug-in does: a file the user made read-only is not rewritten.
    if (EudoraFiles::RemoveSpamRule(filters, EudoraFiles::AddedBreak(filtersPath)) &&
        !EudoraFiles::ReplaceEudoraFile(filtersPath, filters, &error)) {
        report.Failures.push_back("Quillon's filter could not be taken out of " + filtersPath +
                                  ": " + error);
        return;
    }
    EudoraFiles::NoteAddedBreak(filtersPath, false);
}

}  // namespace

TMailClientReport RestoreMailClients() {
    TMailClientReport report;
    RestoreOutlookExpress(report);
    RestoreOutlook(report);
    RestoreEudora(report);
    return report;
}

TMailClientReport CleanOutlookExpress() {
    TMailClientReport report;
    for (const std::string& identity : xqvOE::IdentityKeys())
        if (!xqvOE::RemoveOutlookExpressRule(identity))
            report.Failures.push_back("Quillon's mail rule could not be taken out of " + identity +
                                      ".");
    for (const std::string& key : xqvOE::OutlookExpressAccountKeys())
        if (!xqvOE::CleanAccountValues(key))
            report.Failures.push_back(
                "Quillon's settings could not be taken out of the Outlook "
                "Express account " +
                AccountName(key) + ".");
    return report;
}

}  // namespace Uninstallation
