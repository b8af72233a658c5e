#include "shared/xqvOE/OEKeys.h"

#include <algorithm>
#include <optional>

#include "platform/bus/RunningObject.h"
#include "platform/bus/WindowBus.h"
#include "platform/registry/Registry.h"
#include "platform/text/Ascii.h"

namespace xqvOE {

using platform::registry::HKEY_CURRENT_USER;
using platform::registry::NamedValue;
using platform::registry::Value;

namespace {

// Without the user interface there is no dialog to offer: only the bus is asked.
class TBusMailClients final : public IMailClients {
  public:
    bool IsClientRunning(TClientKind kind) override { return IsClientRunningOnBus(kind); }
    void AskClientRestart(TClientKind, bool) override {}
};

TBusMailClients busMailClients;
IMailClients* mailClients = nullptr;

NamedValue Dword(const char* name, uint32_t value) { return {name, Value::Dword(value)}; }
NamedValue Text(const char* name, std::string_view value) { return {name, Value::String(value)}; }

namespace reg = platform::registry;

std::optional<std::string> ReadText(const std::string& key, const char* name) {
    auto v = reg::ReadValue(HKEY_CURRENT_USER, key, name);
    if (!v || (v->type != reg::REG_SZ && v->type != reg::REG_EXPAND_SZ)) return std::nullopt;
    return v->AsText();
}

std::optional<uint32_t> ReadDword(const std::string& key, const char* name) {
    auto v = reg::ReadValue(HKEY_CURRENT_USER, key, name);
    if (!v || v->type != reg::REG_DWORD) return std::nullopt;
    return v->AsDword();
}

std::vector<std::string> SubKeys(const std::string& key) {
    auto names = reg::SubKeyNames(HKEY_CURRENT_USER, key);
    std::vector<std::string> keys;
    if (names)
        for (const std::string& name : *names) keys.push_back(key + "\\" + name);
    return keys;
}

}  // namespace

bool IsClientRunningOnBus(TClientKind kind) {
    const TClientIdentity& client = ClientIdentity(kind);
    if (platform::bus::FindWindow(client.WindowClass)) return true;
    return client.ProgID && platform::bus::RunningObjectExists(client.ProgID);
}

IMailClients& MailClients() { return mailClients ? *mailClients : busMailClients; }
void SetMailClients(IMailClients* clients) { mailClients = clients; }

bool IsLoopbackHost(std::string_view host) {
    const std::string h = platform::text::AsciiLower(host);
    if (h == "localhost" || h == "::1" || h == "[::1]") return true;
    if (h.rfind("127.", 0) != 0) return false;
    return std::all_of(h.begin(), h.end(),
                       [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::string RuleOrderWithOurs(std::string_view order) {
    if (order.find("FLQN") != std::string_view::npos) return std::string(order);
    return "FLQN " + std::string(order);
}

std::string RuleOrderWithoutOurs(std::string_view order) {
    std::string out(order);
    for (size_t at = out.find("FLQN"); at != std::string::npos; at = out.find("FLQN")) {
        out.erase(at, 4);
        if (at < out.size() && out[at] == ' ' && (at == 0 || out[at - 1] == ' '))
            out.erase(at, 1);
        else if (at > 0 && out[at - 1] == ' ' && (at == out.size() || out[at] == ' '))
            out.erase(at - 1, 1);
    }
    return out;
}

bool RemoveOutlookExpressRule(std::string_view identityKeyPath) {
    const std::string rules = std::string(identityKeyPath) + kMailRulesSubkey;
    if (!reg::KeyExists(HKEY_CURRENT_USER, rules)) return true;
    const std::string rule = rules + "\\FLQN";
    if (auto order = ReadText(rules, "Order"); order && order->find("FLQN") != std::string::npos) {
        if (!reg::WriteValue(HKEY_CURRENT_USER, rules, "Order",
                             Value::String(RuleOrderWithoutOurs(*order))))
            return false;
    }
    reg::DeleteKey(HKEY_CURRENT_USER, rule);
    return !reg::KeyExists(HKEY_CURRENT_USER, rule);
}

std::vector<std::string> IdentityKeys() { return SubKeys(kIdentitiesKey); }

std::vector<std::string> OutlookExpressAccountKeys() {
    std::vector<std::string> keys;
    std::vector<std::string> sources{kAccountsSubkey};
    for (const std::string& identity : IdentityKeys())
        sources.push_back(identity + kAccountsSubkey);
    for (const std::string& source : sources)
        for (const std::string& key : SubKeys(source))
            if (reg::ValueExists(HKEY_CURRENT_USER, key, "POP3 Server")) keys.push_back(key);
    return keys;
}

TSwapBack SwapBackOutlookExpressAccount(const std::string& accountKey) {
    if (!reg::KeyExists(HKEY_CURRENT_USER, accountKey)) return TSwapBack::Failed;
    if (ReadDword(accountKey, RegistrySchema::kOESwapped.Name).value_or(0) == 0)
        return TSwapBack::NotSwapped;
    const std::string server = ReadText(accountKey, "POP3 Server").value_or("");
    // Changed by the user since (in Outlook Express, while the program did
    // not run): the user's server stays.
    if (!IsLoopbackHost(server)) return TSwapBack::NotSwapped;
    const std::string saved =
        ReadText(accountKey, RegistrySchema::kOESavedServer.Name).value_or("");
    if (saved.empty()) return TSwapBack::NoSavedServer;
    uint32_t savedPort = ReadDword(accountKey, RegistrySchema::kOESavedPort.Name).value_or(0);
    if (savedPort == 0) savedPort = 110;
    const uint32_t port = ReadDword(accountKey, "POP3 Port").value_or(110);
    const bool written =
        reg::WriteValues(HKEY_CURRENT_USER, accountKey,
                         {Text("POP3 Server", saved), Dword("POP3 Port", savedPort),
                          Text(RegistrySchema::kOESavedServer.Name, server),
                          Dword(RegistrySchema::kOESavedPort.Name, port),
                          Dword(RegistrySchema::kOESwapped.Name, 0)});
    return written ? TSwapBack::SwappedBack : TSwapBack::Failed;
}

bool CleanAccountValues(const std::string& accountKey) {
    bool clean = true;
    for (const char* name : kAccountValues) {
        reg::DeleteValue(HKEY_CURRENT_USER, accountKey, name);
        if (reg::ValueExists(HKEY_CURRENT_USER, accountKey, name)) clean = false;
    }
    return clean;
}

}  // namespace xqvOE
