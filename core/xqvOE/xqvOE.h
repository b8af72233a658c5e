// Outlook Express support and the mail-client restart offers shared by every
// kind of account.
//
// Outlook Express has no plug-in of ours: its accounts are protected by
// rewriting their registry keys (TOutlookExpressAccount in xqvAccounts), and a
// mail rule "FLQN" in each identity's rule set moves the replacement messages
// the proxy delivers. After an account has been pointed at its listener or
// given its own server back, a running mail client must be restarted to see
// it; the offers here ask the user, unless PromptFlags says that now is not
// the time (a bulk operation, or the end of the user's logon).
//
// Whether a client runs sits behind IMailClients, and the keys the rule and
// the accounts leave in Outlook Express are read and cleaned, in
// shared/xqvOE, which the uninstaller shares.
//
// Threads: main thread only, like the accounts. PromptFlags is a plain global.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/xqvOE/OEKeys.h"

namespace xqvOE {

// PromptFlags bits.
inline constexpr uint8_t kPromptBulk = 2;         // a bulk account operation runs
inline constexpr uint8_t kPromptLogonEnding = 8;  // the user's logon is ending

// The global suppression byte, 0 at program start.
uint8_t GetPromptFlags();
void SetPromptFlag(uint8_t bit);
void ClearPromptFlag(uint8_t bit);

// Sets the bulk bit for its lifetime and clears it on every way out, also when
// the operation throws.
class TBulkOperation {
  public:
    TBulkOperation() { SetPromptFlag(kPromptBulk); }
    ~TBulkOperation() { ClearPromptFlag(kPromptBulk); }
    TBulkOperation(const TBulkOperation&) = delete;
    TBulkOperation& operator=(const TBulkOperation&) = delete;
};

bool IsOutlookExpressRunning();

// The restart offers. Nothing happens while the bulk or logon-ending bit is set
// or while the client does not run; every failure is swallowed.
void AskOutlookExpressRestart();
void AskEudoraRestart(bool restart);
void AskOutlookRestart(bool restart);

// The subject text the rule matches: the replacement message's subject.
inline constexpr const char* kReplacementSubject = "SPAM replacement message";

// Writes the mail rule "FLQN" for one identity (a key path below
// HKEY_CURRENT_USER such as "\Identities\{...}") and puts it first in the
// identity's rule order. Only identities that already have a rule set get the
// rule. An earlier rule "FLQN" is replaced whole. False when the rule key could
// not be written (no rule set, or the key could not be made).
bool InstallOutlookExpressRule(std::string_view identityKeyPath, std::string_view subject);

}  // namespace xqvOE
