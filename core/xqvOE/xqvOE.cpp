/*
 * Keeps the prompt-suppression byte, turns restart offers into calls on MailClients(), and writes
 * the Outlook Express rule keys below an identity's rule set. Offer checks suppression first, then
 * whether the client runs, and only then asks; any exception is logged and dropped.
 * InstallOutlookExpressRule reads the old order, rebuilds the rule key, writes its criteria and
 * four actions, and writes the new order last.
 */
#include "core/xqvOE/xqvOE.h"

#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"

namespace xqvOE {

using platform::registry::HKEY_CURRENT_USER;
using platform::registry::NamedValue;
using platform::registry::Value;
namespace reg = platform::registry;

namespace {

uint8_t promptFlags = 0;

// Either bit alone suppresses: flags 2, 8 or 10 give true, while 0 gives false.
bool Suppressed() { return (promptFlags & (kPromptBulk | kPromptLogonEnding)) != 0; }

// The suppression test comes before MailClients(), so during a bulk operation the client is not
// even asked whether it runs.
void Offer(TClientKind kind, bool restart) {
    try {
        if (Suppressed()) return;
        IMailClients& clients = MailClients();
        if (!clients.IsClientRunning(kind)) return;
        clients.AskClientRestart(kind, restart);
    } catch (...) {
        platform::log::LogCurrentException("xqvOE", "Offer");
        // An offer never fails towards the account that made it.
    }
}

NamedValue Dword(const char* name, uint32_t value) { return {name, Value::Dword(value)}; }
NamedValue Text(const char* name, std::string_view value) { return {name, Value::String(value)}; }

}  // namespace

uint8_t GetPromptFlags() { return promptFlags; }
// Bits are ORed in and masked out one at a time: setting 2 while 8 is set leaves 10, and clearing
// 2 then leaves 8.
void SetPromptFlag(uint8_t bit) { promptFlags = static_cast<uint8_t>(promptFlags | bit); }
void ClearPromptFlag(uint8_t bit) { promptFlags = static_cast<uint8_t>(promptFlags & ~bit); }

// Any exception while asking counts as not running.
bool IsOutlookExpressRunning() {
    try {
        return MailClients().IsClientRunning(TClientKind::OutlookExpress);
    } catch (...) {
        return false;
    }
}

// Outlook Express is always offered with restart true; the other two pass on the caller's choice.
void AskOutlookExpressRestart() { Offer(TClientKind::OutlookExpress, true); }
void AskEudoraRestart(bool restart) { Offer(TClientKind::Eudora, restart); }
void AskOutlookRestart(bool restart) { Offer(TClientKind::Outlook, restart); }

bool InstallOutlookExpressRule(std::string_view identityKeyPath, std::string_view subject) {
    const std::string rules = std::string(identityKeyPath) + kMailRulesSubkey;
    if (!reg::KeyExists(HKEY_CURRENT_USER, rules)) return false;

    std::string order;
    // The old order is kept only when it is stored as text; no value, or any other type, leaves it
    // empty.
    if (auto v = reg::ReadValue(HKEY_CURRENT_USER, rules, "Order")) {
        if (v->type == reg::REG_SZ || v->type == reg::REG_EXPAND_SZ) order = v->AsText();
    }

    const std::string rule = rules + "\\FLQN";
    // The delete drops an earlier rule's subkeys so the rule is rebuilt whole; its result is
    // ignored because the key may not exist.
    reg::DeleteKey(HKEY_CURRENT_USER, rule);
    if (!reg::CreateKey(HKEY_CURRENT_USER, rule)) return false;
    reg::WriteValues(HKEY_CURRENT_USER, rule,
                     {Dword("Enabled", 1), Dword("Version", 1), Text("Name", "Quillon")});

    const std::string criteria = rule + "\\Criteria";
    // If Criteria or Actions cannot be created, that part is skipped and the function still
    // returns true.
    if (reg::CreateKey(HKEY_CURRENT_USER, criteria)) {
        reg::WriteValue(HKEY_CURRENT_USER, criteria, "Order", Value::String("000"));
        std::string bytes(subject);
        // The subject is stored as binary with three zero bytes after it, so "ab" becomes five
        // bytes.
        bytes.append(3, '\0');
        reg::WriteValues(HKEY_CURRENT_USER, criteria + "\\000",
                         {Dword("Flags", 0),
                          Dword("Logic", 0),
                          Dword("Type", 8),
                          Dword("ValueType", 65),
                          {"Value", Value::Binary(bytes.data(), bytes.size())}},
                         true);
    }

    const std::string actions = rule + "\\Actions";
    if (reg::CreateKey(HKEY_CURRENT_USER, actions)) {
        // The order string names the four action subkeys written below by their three-digit names.
        reg::WriteValue(HKEY_CURRENT_USER, actions, "Order", Value::String("000 001 002 003"));
        reg::WriteValues(HKEY_CURRENT_USER, actions + "\\000",
                         {Dword("Flags", 0), Dword("Type", 7)}, true);
        reg::WriteValues(
            HKEY_CURRENT_USER, actions + "\\001",
            {Dword("Flags", 0), Dword("Type", 10), Dword("Value", 10), Dword("ValueType", 19)},
            true);
        reg::WriteValues(HKEY_CURRENT_USER, actions + "\\002",
                         {Dword("Flags", 0), Dword("Type", 13)}, true);
        reg::WriteValues(HKEY_CURRENT_USER, actions + "\\003",
                         {Dword("Flags", 0), Dword("Type", 12)}, true);
    }

    // The order names the rule only once its key is there, so Outlook Express
    // never looks up a rule that does not exist.
    reg::WriteValue(HKEY_CURRENT_USER, rules, "Order", Value::String(RuleOrderWithOurs(order)));
    return true;
}

}  // namespace xqvOE
