#include "plugins/eudora/props.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/files/AtomicFile.h"
#include "platform/files/ReadFile.h"
#include "platform/text/SystemError.h"
#include "platform/text/Utf8.h"
#include "plugins/eudora/Prompt.h"
#include "shared/TextWrap/TextWrap.h"

namespace plugin {

using IniProfile::TIniProfile;
using namespace EudoraFiles;
using namespace Quillon_TLB;

namespace {

enum class TRead { Ok, Missing };

// The whole file; throws with the text of a failed open or read.
TRead ReadWhole(const std::string& path, std::string& content) {
    std::string reason;
    switch (platform::files::ReadRegularFile(path, content, 0, &reason)) {
        case platform::files::TReadResult::Read:
            return TRead::Ok;
        case platform::files::TReadResult::Missing:
            return TRead::Missing;
        default:
            throw std::runtime_error("Cannot open file \"" + path + "\". " + reason);
    }
}

// Replaces the file, unless the user may not change it; throws with the reason.
void WriteWhole(const std::string& path, std::string_view content) {
    std::string error;
    if (!EudoraFiles::ReplaceEudoraFile(path, content, &error))
        throw std::runtime_error("Cannot write file \"" + path + "\". " + error);
}

}  // namespace

std::string ToBusText(std::string_view text) {
    return platform::text::IsUtf8(text) ? std::string(text)
                                        : platform::text::Windows1252ToUtf8(text);
}

TProps::TProps(const TPluginGlobals& globals, TPropsOptions options)
    : globals_(globals), options_(options) {}

std::string TProps::EudoraFolder() const {
    return EudoraFiles::EudoraFolder(globals_.ConfigFolder);
}
std::string TProps::EudoraIniPath() const {
    return EudoraFiles::EudoraIniPath(globals_.ConfigFolder);
}
std::string TProps::FiltersPath() const { return EudoraFiles::FiltersPath(globals_.ConfigFolder); }

bool TProps::OpenEudoraIni(TIniProfile& ini, std::string* error) const {
    return ini.LoadFromFile(EudoraIniPath(), error);
}

void TProps::StartRedirection() {
    started_ = false;
    TIniProfile ini;
    std::string error = "Eudora named no configuration folder";
    // Without the host's folder ParentFolder would name the process's own.
    if (globals_.ConfigFolder.empty() || !OpenEudoraIni(ini, &error)) {
        ShowNotice("Farlake Quillon cannot protect Eudora's accounts: " + error,
                   TNoticeKind::Error);
        return;
    }
    // Temporary files of a save that a killed host left behind.
    platform::files::RemoveStaleTemps(EudoraIniPath());
    platform::files::RemoveStaleTemps(FiltersPath());
    started_ = true;
    AddSpamRule();
    try {
        RedirectAllPersonalities();
    } catch (const std::exception& e) {
        ShowNotice(e.what(), TNoticeKind::Error);
    }
}

void TProps::StopRedirection() {
    if (!started_) return;
    started_ = false;
    try {
        RestoreAllPersonalities();
    } catch (const std::exception& e) {
        ShowNotice(e.what(), TNoticeKind::Error);
    }
    RemoveSpamRule();
}

TProps::TPersonality TProps::ReadPersonality(const TIniProfile& ini, const std::string& section) {
    TPersonality p;
    p.Account = ini.ReadString(section, kAccount, "");
    p.Email = ini.ReadString(section, kReturnAddress, "");
    p.Server = ini.ReadString(section, kServer, "");
    p.HasPort = ini.ValueExists(section, kPort);
    p.PortText = ini.ReadString(section, kPort, "");
    p.Port = ini.ReadInteger(section, kPort, 110);
    return p;
}

std::vector<std::string> TProps::Sections(const TIniProfile& ini) const {
    // A personality taken off the list during the run still gets its values back.
    return PersonalitySections(ini, sections_);
}

void TProps::RedirectAllPersonalities() {
    names_.clear();
    unprotected_.clear();
    sections_.clear();
    TIniProfile ini;
    if (!OpenEudoraIni(ini)) return;
    // A file the user may not write is left as it is, and quillon is not
    // asked to serve accounts that cannot be pointed at it.
    std::string error;
    if (!platform::files::MayReplace(EudoraIniPath(), &error)) {
        ShowNotice("Farlake Quillon cannot protect Eudora's accounts: " + error,
                   TNoticeKind::Error);
        return;
    }
    sections_ = Sections(ini);
    for (const std::string& section : sections_) {
        try {
            RestorePersonality(section);
        } catch (const std::exception& e) {
            ShowNotice(e.what(), TNoticeKind::Error);
        }
    }
    bool created = false;
    for (const std::string& section : sections_) {
        try {
            if (RedirectPersonality(section)) created = true;
        } catch (const std::exception&) {
            // quillon did not answer or refused: the others would fare no better.
            return;
        }
    }
    if (created) ShowNotice(TextWrap::WrapMessage(kNewAccountsNotice), TNoticeKind::Information);
}

bool TProps::RedirectPersonality(const std::string& section) {
    TIniProfile ini;
    std::string error;
    if (!OpenEudoraIni(ini, &error)) throw std::runtime_error(error);
    if (ini.ReadInteger(section, kUsesPOP, 0) != 1) return false;
    // Backup keys that could not be restored: redirecting again would write
    // the local listener over the user's real server.
    if (HasBackupKeys(ini, section)) return false;
    const TPersonality before = ReadPersonality(ini, section);
    if (before.Account.empty()) return false;

    TAccountSettings a;
    a.Name = ToBusText(before.Account);
    a.DisplayName = a.Name;
    a.Email = ToBusText(before.Email);
    a.POP3Server = ToBusText(before.Server);
    a.POP3Port = before.Port;
    a.AccountType = atEudora;
    a.ProtectionEnabled = btNo;
    a.IsNew = btNo;
    names_.push_back(a.Name);
    if (!TFLQuillonProxy(options_.CallTimeout).GetAccountSettings(a, &error))
        throw std::runtime_error("Unable to start Quillon: " + error);

    // The call may have taken a while: change the file as it is now, and only
    // while the personality is still the one quillon was told about.
    if (!OpenEudoraIni(ini, &error)) throw std::runtime_error(error);
    if (!(ReadPersonality(ini, section) == before)) return false;
    ini.WriteInteger(kSettings, kAutomation, 1);
    bool redirected = false;
    if (a.ProtectionEnabled != btYes) {
        unprotected_.push_back({section, before, a.Name});
    } else {
        if (a.POP3Server_Mod.empty() || a.POP3Port_Mod < 1 || a.POP3Port_Mod > 65535)
            throw std::runtime_error("Quillon gave no local address for " + a.Name);
        ini.WriteString(section, kAccountBackup, before.Account);
        ini.WriteString(section, kAccount, RedirectedAccount(before.Account, a.POP3Server_Mod));
        ini.WriteString(section, kServerBackup, before.Server);
        ini.WriteString(section, kServerOurs, a.POP3Server_Mod);
        ini.WriteString(section, kServer, a.POP3Server_Mod);
        ini.WriteString(section, kPortBackup, before.HasPort ? before.PortText : "110");
        ini.WriteInteger(section, kPortOurs, a.POP3Port_Mod);
        ini.WriteInteger(section, kPort, a.POP3Port_Mod);
        redirected = true;
    }
    if (ini.Modified() && !ini.SaveToFile(EudoraIniPath(), &error)) {
        ShowNotice("Farlake Quillon could not change eudora.ini, so the account \"" + a.Name +
                       "\" is not protected: " + error,
                   TNoticeKind::Error);
        throw std::runtime_error(error);
    }
    return redirected && a.IsNew == btYes;
}

void TProps::RestorePersonality(const std::string& section) {
    TIniProfile ini;
    std::string error;
    if (!OpenEudoraIni(ini, &error)) throw std::runtime_error(error);
    const TPersonalityRestore restored = EudoraFiles::RestorePersonality(ini, section);
    if (!restored.HadBackups) return;
    if (!ini.SaveToFile(EudoraIniPath(), &error)) {
        // Still pointed at its listener: quillon must go on serving it.
        RemoveName(ToBusText(restored.OwnAccount));
        throw std::runtime_error("Farlake Quillon could not give the Eudora personality \"" +
                                 section + "\" its own server back: " + error);
    }
    if (restored.Complete) RemoveName(ToBusText(restored.OwnAccount));
}

void TProps::RemoveName(const std::string& name) {
    for (auto it = names_.begin(); it != names_.end(); ++it) {
        if (*it == name) {
            names_.erase(it);
            return;
        }
    }
}

void TProps::RestoreAllPersonalities() {
    TIniProfile ini;
    std::string error;
    if (OpenEudoraIni(ini) && !platform::files::MayReplace(EudoraIniPath(), &error)) {
        // Made read-only during the run: told once, and the personalities
        // still pointed at their listeners keep quillon serving them.
        bool redirected = false;
        for (const std::string& section : Sections(ini)) {
            TIniProfile copy = ini;
            const TPersonalityRestore restored = EudoraFiles::RestorePersonality(copy, section);
            if (!restored.HadBackups) continue;
            redirected = true;
            RemoveName(ToBusText(restored.OwnAccount));
        }
        if (redirected)
            ShowNotice(
                "Farlake Quillon could not give Eudora's personalities their own servers "
                "back: " +
                    error,
                TNoticeKind::Error);
    } else if (OpenEudoraIni(ini)) {
        for (const std::string& section : Sections(ini)) {
            try {
                RestorePersonality(section);
            } catch (const std::exception& e) {
                ShowNotice(e.what(), TNoticeKind::Error);
            }
        }
    }
    if (OpenEudoraIni(ini)) {
        // An unprotected account that kept its settings stays known to quillon.
        for (const TUnprotected& u : unprotected_)
            if (ReadPersonality(ini, u.Section) == u.Values) RemoveName(u.Name);
    }
    DeleteLeftAccounts();
    names_.clear();
    unprotected_.clear();
    sections_.clear();
}

void TProps::DeleteLeftAccounts() {
    // The host is closing: all calls together wait at most one time limit.
    const auto deadline = std::chrono::steady_clock::now() + options_.CallTimeout;
    for (const std::string& name : names_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        TFLQuillonProxy(left).DeleteAccount(name, atEudora);
    }
}

void TProps::AddSpamRule() {
    const std::string path = FiltersPath();
    // A rule a killed run left there keeps the break it was put after.
    addedBreak_ = EudoraFiles::AddedBreak(path);
    try {
        std::string content;
        if (ReadWhole(path, content) == TRead::Missing) {
            EudoraFiles::NoteAddedBreak(path, false);
            addedBreak_ = false;
            WriteWhole(path, kSpamRule);
            return;
        }
        if (content.find(kSpamRule) != std::string::npos) return;
        // The rule starts a line of its own.
        const bool needsBreak = !content.empty() && content.back() != '\n';
        if (needsBreak) content += "\r\n";
        content += kSpamRule;
        // Noted before the file changes, so that a killed run leaves it noted.
        EudoraFiles::NoteAddedBreak(path, needsBreak);
        addedBreak_ = needsBreak;
        try {
            WriteWhole(path, content);
        } catch (const std::exception&) {
            // The file is as it was, without the rule.
            EudoraFiles::NoteAddedBreak(path, false);
            addedBreak_ = false;
            throw;
        }
    } catch (const std::exception& e) {
        ShowNotice(e.what(), TNoticeKind::Error);
    }
}

void TProps::RemoveSpamRule() {
    const std::string path = FiltersPath();
    const bool addedBreak = addedBreak_ || EudoraFiles::AddedBreak(path);
    addedBreak_ = false;
    try {
        std::string content;
        // A file that went missing is not made again.
        if (ReadWhole(path, content) == TRead::Missing) {
            EudoraFiles::NoteAddedBreak(path, false);
            throw std::runtime_error("Cannot open file \"" + path + "\". " +
                                     platform::text::SystemErrorText(ENOENT));
        }
        if (EudoraFiles::RemoveSpamRule(content, addedBreak)) WriteWhole(path, content);
        EudoraFiles::NoteAddedBreak(path, false);
    } catch (const std::exception& e) {
        ShowNotice(e.what(), TNoticeKind::Error);
    }
}

}  // namespace plugin
