// What the Eudora plug-in does to Eudora's files while the host runs.
//
// "eudora.ini" and "filters.pce" lie in the parent of the configuration folder
// the host names. At the host's start every POP personality (the section
// "Settings" and each section that an entry of "Personalities" names) is
// registered with quillon, and a protected one is pointed at quillon's local
// listener for it, with the user's own values kept in backup keys; the filter
// rule that moves replacement messages to the trash is added to
// "filters.pce". At the host's end both are undone.
//
// Safety: every change of a file is one atomic replacement, and eudora.ini is
// read again for each one, so the host's own edits in between stay. A file
// the user may not change (platform::files::MayReplace: eudora.ini and
// filters.pce alike) is never changed: the user is told once, and the
// personalities or the filters stay as they are. Backup keys
// that a run left behind (the host was killed) are restored before anything
// is redirected again, so they never overwrite the user's real server.
// What the user changed while redirected is kept; only values that are still
// the plug-in's own are given back.
//
// Threads: the host's thread only. quillon is called synchronously, each call
// within the time limit of TPropsOptions.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/EudoraFiles/EudoraFiles.h"
#include "shared/IniProfile/IniProfile.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"

namespace plugin {

// The plug-in's state for one run of the host.
struct TPluginGlobals {
    std::string ConfigFolder;  // exactly as the host passed it
};

// The files, the rule and the edits the uninstaller shares.
using EudoraFiles::kEudoraIni;
using EudoraFiles::kFiltersFile;
using EudoraFiles::kSpamRule;
using EudoraFiles::RedirectedAccount;

inline constexpr const char* kNewAccountsNotice =
    "Farlake Quillon found one or more new Eudora POP3 accounts and automatically enabled "
    "Anti-Spam protection for them. If you do not want them to be protected, please go to "
    "Quillon's Accounts and disable protection.";

// Text of eudora.ini (the Windows code page, or UTF-8) as the bus carries it:
// valid UTF-8 stays, anything else is read as Windows-1252.
std::string ToBusText(std::string_view text);

struct TPropsOptions {
    // For each call to quillon; the calls at the host's end share one such limit.
    std::chrono::milliseconds CallTimeout = Quillon_TLB::kDefaultCallTimeout;
};

class TProps {
  public:
    explicit TProps(const TPluginGlobals& globals, TPropsOptions options = {});
    TProps(const TProps&) = delete;
    TProps& operator=(const TProps&) = delete;

    std::string EudoraFolder() const;  // the parent of ConfigFolder
    std::string EudoraIniPath() const;
    std::string FiltersPath() const;

    // Loads eudora.ini; false with the reason when it cannot be read.
    bool OpenEudoraIni(IniProfile::TIniProfile& ini, std::string* error = nullptr) const;

    // The host starts: the rule, then the personalities. Without a readable
    // eudora.ini nothing is touched and a notice says so. Never throws.
    void StartRedirection();
    // The host ends: the personalities, then the rule, each step guarded so
    // that one failure does not keep the others from restoring. Only after a
    // start that touched the files. Never throws.
    void StopRedirection();

    // Restores what an earlier run left, registers and redirects every POP
    // personality in file order, and shows one notice when quillon created
    // new accounts. The first personality that quillon does not answer for
    // ends the scan; the rest stay as they are.
    void RedirectAllPersonalities();
    // Restores every personality, then asks quillon to forget the accounts
    // whose settings changed during the run (or whose registration failed).
    void RestoreAllPersonalities();
    // Registers one personality; a protected one is redirected. True when
    // quillon created a new account for it. Throws when quillon could not be
    // reached or refused, or eudora.ini could not be written.
    bool RedirectPersonality(const std::string& section);
    // Gives the personality back the user's values where its current ones are
    // still the plug-in's, and removes the backup keys. Throws when eudora.ini
    // cannot be read or written.
    void RestorePersonality(const std::string& section);

    // Makes sure filters.pce holds the rule: appended, after a line break when
    // the file does not end in one (noted in the registry, see
    // EudoraFiles::AddedBreak), or the file made when missing.
    void AddSpamRule();
    // Takes the rule out again, with the line break AddSpamRule put before it,
    // also one a killed run put there.
    void RemoveSpamRule();
    // Both report their failures as notices and never throw.

    // Names of the accounts registered during this run, one per registration.
    const std::vector<std::string>& RedirectedNames() const { return names_; }

  private:
    struct TPersonality {
        std::string Account;  // as the file holds them
        std::string Email;
        std::string Server;
        bool HasPort = false;
        std::string PortText;
        int32_t Port = 110;
        bool operator==(const TPersonality& o) const {
            return Account == o.Account && Server == o.Server && Port == o.Port;
        }
    };
    // A registered personality that quillon does not protect: left as it is in
    // the file and remembered here, so that a change is noticed at the end.
    struct TUnprotected {
        std::string Section;
        TPersonality Values;
        std::string Name;
    };

    static TPersonality ReadPersonality(const IniProfile::TIniProfile& ini,
                                        const std::string& section);
    std::vector<std::string> Sections(const IniProfile::TIniProfile& ini) const;
    void RemoveName(const std::string& name);
    void DeleteLeftAccounts();

    const TPluginGlobals& globals_;
    TPropsOptions options_;
    bool started_ = false;
    bool addedBreak_ = false;
    std::vector<std::string> sections_;
    std::vector<std::string> names_;
    std::vector<TUnprotected> unprotected_;
};

}  // namespace plugin
