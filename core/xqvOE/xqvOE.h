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
// Whether a client runs, and the restart dialog itself, sit behind
// IMailClients. No such client exists on this system, so the built-in one says
// "not running" and offers nothing; the user interface installs the dialog,
// and tests install a recorder.
//
// Threads: main thread only, like the accounts. PromptFlags is a plain global.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The mail clients, numbered as the restart dialog numbers them.
enum class TClientKind : uint8_t {
    Eudora = 0,
    Outlook = 1,  // Microsoft Outlook
    OutlookExpress = 2,
};

// The running mail clients and the modal restart dialog.
class IMailClients {
  public:
    IMailClients() = default;
    virtual ~IMailClients() = default;
    IMailClients(const IMailClients&) = delete;
    IMailClients& operator=(const IMailClients&) = delete;

    // True when the client runs now (its main window or automation object exists).
    virtual bool IsClientRunning(TClientKind kind) = 0;
    // Shows the restart dialog modally and returns when it has closed.
    virtual void AskClientRestart(TClientKind kind, bool restartAfterClose) = 0;
};

// The installed clients, or the built-in one that says "not running".
IMailClients& MailClients();
// Borrowed; nullptr goes back to the built-in one.
void SetMailClients(IMailClients* clients);

bool IsOutlookExpressRunning();

// The restart offers. Nothing happens while the bulk or logon-ending bit is set
// or while the client does not run; every failure is swallowed.
void AskOutlookExpressRestart();
void AskEudoraRestart(bool restart);
void AskOutlookRestart(bool restart);

// The subject text the rule matches: the replacement message's subject.
inline constexpr const char* kReplacementSubject = "SPAM replacement message";

// The identity's rule set, below the identity key.
inline constexpr const char* kMailRulesSubkey =
    "\\Software\\Microsoft\\Outlook Express\\5.0\\Rules\\Mail";

// Writes the mail rule "FLQN" for one identity (a key path below
// HKEY_CURRENT_USER such as "\Identities\{...}") and puts it first in the
// identity's rule order. Only identities that already have a rule set get the
// rule. An earlier rule "FLQN" is replaced whole. False when the rule key could
// not be written (no rule set, or the key could not be made).
bool InstallOutlookExpressRule(std::string_view identityKeyPath, std::string_view subject);

// The rule order with "FLQN" in front, unless it names it already.
std::string RuleOrderWithOurs(std::string_view order);
// The rule order without "FLQN": each occurrence goes with one blank beside
// it, so an order that RuleOrderWithOurs made is the user's own again.
std::string RuleOrderWithoutOurs(std::string_view order);

// Takes the rule "FLQN" out of one identity's rule set: the order first (so
// it never names a missing rule), then the rule's key. An identity without a
// rule set, or whose rule set holds nothing of ours, is left as it is. False
// when a write or the deletion was refused.
bool RemoveOutlookExpressRule(std::string_view identityKeyPath);

// Where Outlook Express keeps its accounts: below HKEY_CURRENT_USER and below
// each identity key ("\Identities\<name>").
inline constexpr const char* kIdentitiesKey = "\\Identities";
inline constexpr const char* kAccountsSubkey =
    "\\Software\\Microsoft\\Internet Account Manager\\Accounts";

// The identity keys below kIdentitiesKey, in key order.
std::vector<std::string> IdentityKeys();
// The key of every POP3 account (one with a "POP3 Server" value): the main
// accounts key's first, then each identity's.
std::vector<std::string> OutlookExpressAccountKeys();

// What the program writes into an Outlook Express account key.
inline constexpr const char* kAccountValues[] = {"FLQNPSS", "FLQNPPS", "FLQNPAI", "FLQNSI",
                                                 "FLQNIDS", "FLQNOAM", "FLQNUIS"};

enum class TSwapBack {
    NotSwapped,     // the key names the user's own server already
    SwappedBack,    // the saved server and port are the account's again
    NoSavedServer,  // swapped, but no server was saved: left as it is
    Failed,         // the key could not be read or written
};
// Gives an account that the program left pointing at its listener the user's
// saved server and port back, as switching protection off does, in one
// transaction.
TSwapBack SwapBackOutlookExpressAccount(const std::string& accountKey);
// Deletes kAccountValues from the account key; false when one stays.
bool CleanAccountValues(const std::string& accountKey);

}  // namespace xqvOE
