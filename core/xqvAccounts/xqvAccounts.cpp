#include "core/xqvAccounts/xqvAccounts.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "core/xqvOE/xqvOE.h"
#include "core/xqvPrompt/Prompt.h"
#include "platform/log/ProgramLog.h"
#include "platform/net/NetError.h"
#include "platform/process/ProgramFolder.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TRegistry.h"
#include "platform/text/Ascii.h"
#include "shared/TextWrap/TextWrap.h"
#include "shared/xqvUtils/Ports.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvAccounts {

using xqvPrompt::ShowPrompt;
using xqvPrompt::TPromptKind;

namespace reg = platform::registry;
using platform::registry::HKEY_CURRENT_USER;
using platform::registry::NamedValue;
using platform::registry::Value;

namespace {

TProgressFormFactory progressFormFactory;

xqvOptions::TOptions* Options() {
    TListenerEnvironment& env = ListenerEnvironment();
    return env.Options ? env.Options : xqvOptions::TOptions::Instance();
}

// The sessions' port of the environment's options store, or the program's.
xqvListener::ISessionPort* SessionPort() {
    TListenerEnvironment& env = ListenerEnvironment();
    return env.Options ? &env.Options->SessionPort() : xqvListener::ProgramSessionPort();
}

// A UID is a GUID text without braces; anything else read from the registry
// gives way to a fresh one, since the UID also names the session log file.
std::string UsableUID(std::string text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() == 36 && xqvListener::IsGUIDText(text)) return text;
    return xqvUtils::NewGUIDText();
}

// Port 0 (any port) or one outside the port range is never free.
bool PortUsable(int32_t port) {
    return port > 0 && port <= 65535 && xqvUtils::IsPortFree(static_cast<uint16_t>(port));
}

// The socket layer keeps only 16 bits of a port: a server port of 70000
// would send the user's name and password to port 4464, to whoever listens
// there. Local port 0 stands for "none chosen yet" and gets a free one.
void CheckPorts(int32_t serverPort, int32_t localPort) {
    if (serverPort < 1 || serverPort > 65535) {
        throw std::runtime_error("the server port " + std::to_string(serverPort) +
                                 " is outside 1-65535; the account stays unprotected");
    }
    if (localPort < 0 || localPort > 65535) {
        throw std::runtime_error("the local port " + std::to_string(localPort) +
                                 " is outside 1-65535; the account stays unprotected");
    }
}

NamedValue Text(const char* name, std::string_view value) { return {name, Value::String(value)}; }
NamedValue Dword(const char* name, int32_t value) {
    return {name, Value::Dword(static_cast<uint32_t>(value))};
}

std::string ReadStringOr(const reg::TRegistry& r, const char* name, std::string fallback) {
    return r.ValueExists(name) ? r.ReadString(name) : std::move(fallback);
}
int32_t ReadIntegerOr(const reg::TRegistry& r, const char* name, int32_t fallback) {
    return r.ValueExists(name) ? r.ReadInteger(name) : fallback;
}
bool ReadBoolOr(const reg::TRegistry& r, const char* name, bool fallback) {
    return r.ValueExists(name) ? r.ReadBool(name) : fallback;
}

// The product's own values, by their schema rows: name and default from there.
using RegistrySchema::TValueRow;
NamedValue Text(const TValueRow& row, std::string_view value) { return Text(row.Name, value); }
NamedValue Dword(const TValueRow& row, int32_t value) { return Dword(row.Name, value); }
std::string ReadText(const reg::TRegistry& r, const TValueRow& row) {
    return ReadStringOr(r, row.Name, row.DefaultText);
}
int32_t ReadNumber(const reg::TRegistry& r, const TValueRow& row) {
    return ReadIntegerOr(r, row.Name, row.DefaultNumber);
}
bool ReadFlag(const reg::TRegistry& r, const TValueRow& row) {
    return ReadBoolOr(r, row.Name, row.DefaultNumber != 0);
}

}  // namespace

void SetProgressFormFactory(TProgressFormFactory factory) {
    progressFormFactory = std::move(factory);
}

TListenerEnvironment& ListenerEnvironment() {
    static TListenerEnvironment environment;
    return environment;
}

std::set<uint16_t> StoredLocalPorts() {
    std::set<uint16_t> ports;
    for (const char* kind : {kPOP3AccountsKey, kEudoraAccountsKey, kOutlookAccountsKey}) {
        const auto keys = reg::SubKeyNames(HKEY_CURRENT_USER, kind);
        if (!keys) continue;
        for (const std::string& sub : *keys) {
            const auto port =
                reg::ReadValue(HKEY_CURRENT_USER, std::string(kind) + "\\" + sub, "FLQNPPPPP");
            if (port && port->type == reg::REG_DWORD && port->AsDword() >= 1 &&
                port->AsDword() <= 65535)
                ports.insert(static_cast<uint16_t>(port->AsDword()));
        }
    }
    return ports;
}

uint16_t FindFreeAccountPort(std::set<uint16_t> alsoTaken) {
    alsoTaken.merge(StoredLocalPorts());
    return xqvUtils::FindFreePort(ListenerEnvironment().PortRanges, alsoTaken);
}

// --- TAccountWindow

void TAccountWindow::ProgramMessage(TMessage& message) {
    if (account_) account_->WndProc(message);
}

void TAccountWindow::ReceiveProgress(const TProgressRecord& record) {
    if (!account_) return;
    try {
        account_->HandleProgress(&record);
    } catch (...) {
        platform::log::LogCurrentException("xqvAccounts", "TAccountWindow::ReceiveProgress");
        // A progress pop-up that fails must not hold up the session.
    }
}

// --- TAccount

TAccount::TAccount() : window_(std::make_shared<TAccountWindow>(this)) {}

TAccount::~TAccount() {
    window_->Detach();
    progressForm_.reset();
}

void TAccount::WndProc(TMessage& message) {
    if (message.Msg != platform::messages::WM_MAIL_STATS) return;
    if (auto* port = SessionPort()) port->DispatchProgramMessage(message);
}

void TAccount::HandleProgress(const TProgressRecord* record) {
    if (!progressForm_ && progressFormFactory) progressForm_ = progressFormFactory();
    if (!record) return;
    xqvListener::ISessionPort* port = SessionPort();
    if (record->Total != 0 && record->Total != record->Current) {
        if (record->Total < 1) return;
        if (progressForm_) progressForm_->UpdateProgress(record);
        if (port) port->BeginReceiving(record->SessionKey);
    } else {
        progressForm_.reset();
        if (port) port->EndReceiving(record->SessionKey);
    }
}

// --- TPOP3Account

TPOP3Account::TPOP3Account(std::string keyPath) : KeyPath(std::move(keyPath)) {
    uid_ = xqvUtils::NewGUIDText();
    TPOP3Account::Load();
}

TPOP3Account::TPOP3Account(TNoRecord) { uid_ = xqvUtils::NewGUIDText(); }

TPOP3Account::~TPOP3Account() { CloseAccount(); }

void TPOP3Account::CloseAccount() noexcept {
    if (closed_) return;
    closed_ = true;
    Listener.reset();
    try {
        // Each class's destructor closes first, so that its own Save runs.
        Save();
    } catch (const std::exception& e) {
        ShowPrompt("Account \"" + GetName() + "\" could not be saved: " + e.what(),
                   TPromptKind::Error);
    } catch (...) {
        ShowPrompt("Account \"" + GetName() + "\" could not be saved.", TPromptKind::Error);
    }
}

void TPOP3Account::Load() {
    xqvUtils::TRegistryEx r;
    r.SetRootKey(HKEY_CURRENT_USER);
    if (KeyPath.empty() || !r.OpenKey(KeyPath, true)) return;
    uid_ = UsableUID(ReadText(r, RegistrySchema::kAccountUID));
    name_ = ReadText(r, RegistrySchema::kAccountName);
    displayName_ = ReadText(r, RegistrySchema::kAccountDisplayName);
    email_ = ReadText(r, RegistrySchema::kAccountEmail);
    pop3Server_ = ReadText(r, RegistrySchema::kAccountServer);
    LocalHost = ReadText(r, RegistrySchema::kAccountLocalHost);
    pop3Port_ = ReadNumber(r, RegistrySchema::kAccountServerPort);
    LocalPort = ReadNumber(r, RegistrySchema::kAccountLocalPort);
    Enabled = ReadFlag(r, RegistrySchema::kAccountEnabled);
}

void TPOP3Account::Save() {
    if (KeyPath.empty() || !reg::CreateKey(HKEY_CURRENT_USER, KeyPath)) return;
    const std::vector<NamedValue> values = {
        Text(RegistrySchema::kAccountUID, uid_),
        Text(RegistrySchema::kAccountName, name_),
        Text(RegistrySchema::kAccountDisplayName, displayName_),
        Text(RegistrySchema::kAccountEmail, email_),
        Text(RegistrySchema::kAccountServer, pop3Server_),
        Text(RegistrySchema::kAccountLocalHost, LocalHost),
        Dword(RegistrySchema::kAccountServerPort, pop3Port_),
        Dword(RegistrySchema::kAccountLocalPort, LocalPort),
        Dword(RegistrySchema::kAccountEnabled, Enabled ? 1 : 0),
    };
    if (!reg::WriteValues(HKEY_CURRENT_USER, KeyPath, values)) {
        throw reg::ERegistryException("Failed to write the account record " + KeyPath);
    }
}

std::unique_ptr<xqvListener::TListener> TPOP3Account::CreateListener(const std::string& server,
                                                                     int32_t serverPort,
                                                                     int32_t localPort) const {
    const TListenerEnvironment& env = ListenerEnvironment();
    xqvListener::TListenerSettings s;
    s.RemoteHost = server;
    s.RemotePort = serverPort;
    s.LocalPort = localPort;
    s.NotifyWindow = WindowHandle();
    s.ProgramFolder = env.ProgramFolder;
    if (s.ProgramFolder.empty()) {
        xqvOptions::TOptions* options = Options();
        s.ProgramFolder = options ? options->ProgramFolder() : platform::process::ProgramFolder();
    }
    s.AccountUID = GetUID();
    s.ConnectTimeout = env.ConnectTimeout;
    s.ReadTimeout = env.ReadTimeout;
    s.Dispatcher = env.Dispatcher;
    s.Port = env.Options ? &env.Options->SessionPort() : nullptr;
    return std::make_unique<xqvListener::TListener>(std::move(s));
}

void TPOP3Account::ShowPortMoved(int32_t oldPort, int32_t newPort, bool rewritten) const {
    const std::string text =
        "POP3 port [" + std::to_string(oldPort) + "] for account \"" + GetName() +
        "\" is in use by other application. Quillon changed POP3 port for this account to [" +
        std::to_string(newPort) +
        (rewritten ? "] and set the account in Outlook Express to the new port. There is "
                     "nothing to change in your E-mail client software."
                   : "]. Please update account settings in your E-mail client software to "
                     "refect this change!");
    ShowPrompt(TextWrap::WrapText(text, TextWrap::kCRLF, " \t-.", 42), TPromptKind::Warning);
}

int32_t TPOP3Account::StartListener(const std::string& server, int32_t serverPort,
                                    int32_t wantedPort) {
    CheckPorts(serverPort, wantedPort);
    // The port check and the listener's bind are two steps, and another
    // program may take the port in between; then the next free port is tried.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        const int32_t port = attempt == 1 && PortUsable(wantedPort)
                                 ? wantedPort
                                 : static_cast<int32_t>(FindFreeAccountPort());
        try {
            Listener = CreateListener(server, serverPort, port);
            return port;
        } catch (const platform::net::NetError&) {
            if (attempt == kAttempts) throw;
        }
    }
}

TPOP3Account::TListenerChange TPOP3Account::SwitchListener(bool on) {
    TListenerChange change = TListenerChange::None;
    if (on && !Listener) {
        const int32_t oldPort = LocalPort;
        const int32_t port = StartListener(pop3Server_, pop3Port_, oldPort);
        LocalPort = port;
        // Port 0 is no port a mail client can be set to, so leaving it is no move.
        if (port != oldPort && oldPort != 0) ShowPortMoved(oldPort, port);
        change = TListenerChange::Started;
    } else if (!on && Listener) {
        Listener.reset();
        change = TListenerChange::Stopped;
    }
    Filtering = on;
    return change;
}

void TPOP3Account::SetFiltering(bool on) { SwitchListener(on); }

void TEudoraAccount::SetFiltering(bool on) {
    if (SwitchListener(on) != TListenerChange::None) xqvOE::AskEudoraRestart(true);
}

void TOutlookAccount::SetFiltering(bool on) {
    if (SwitchListener(on) != TListenerChange::None) xqvOE::AskOutlookRestart(true);
}

// --- TOutlookExpressAccount

TOutlookExpressAccount::TOutlookExpressAccount(std::string accountKey,
                                               const std::string& identityName)
    : TPOP3Account(TNoRecord{}), accountKey_(std::move(accountKey)) {
    Properties.push_back("Identity=" + identityName);
    TOutlookExpressAccount::Load();
}

TOutlookExpressAccount::~TOutlookExpressAccount() { CloseAccount(); }

std::string TOutlookExpressAccount::GetPropertyName(int index) const {
    const size_t i = static_cast<uint8_t>(index);
    if (i >= Properties.size()) return {};
    const std::string& line = Properties[i];
    return line.substr(0, line.find('='));
}

std::string TOutlookExpressAccount::GetPropertyValue(int index) const {
    const size_t i = static_cast<uint8_t>(index);
    if (i >= Properties.size()) return {};
    const std::string& line = Properties[i];
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

void TOutlookExpressAccount::Load() {
    xqvUtils::TRegistryEx r;
    r.SetRootKey(HKEY_CURRENT_USER);
    if (!r.OpenKey(accountKey_, false)) {
        throw std::runtime_error("Cannot open registry key: " + accountKey_);
    }
    name_ = ReadStringOr(r, "Account Name", "Account name");
    uid_ = UsableUID(ReadText(r, RegistrySchema::kOEUID));
    NewAccount = !reg::ValueExists(HKEY_CURRENT_USER, kAccountsKey, uid_);
    displayName_ = ReadStringOr(r, "SMTP Display Name", "User");
    email_ = ReadStringOr(r, "SMTP Email Address", kNoEmailAddress);
    pop3Server_ = ReadStringOr(r, "POP3 Server", {});
    pop3Port_ = ReadIntegerOr(r, "POP3 Port", 110);
    LocalHost = ReadText(r, RegistrySchema::kOESavedServer);
    LocalPort = ReadNumber(r, RegistrySchema::kOESavedPort);
    Swapped = ReadFlag(r, RegistrySchema::kOESwapped);
    Enabled = ReadFlag(r, RegistrySchema::kOEEnabled);
}

void TOutlookExpressAccount::Save() {
    // The user's own server goes in before the account's server is pointed
    // elsewhere, and all of it in one transaction: whatever happens, the
    // registry names the real server either in "POP3 Server" or in FLQNPSS.
    const std::vector<NamedValue> values = {
        Text(RegistrySchema::kOEUID, uid_),
        Text(RegistrySchema::kOESavedServer, LocalHost),
        Dword(RegistrySchema::kOESavedPort, LocalPort),
        Dword(RegistrySchema::kOESwapped, Swapped ? 1 : 0),
        Dword(RegistrySchema::kOEEnabled, Enabled ? 1 : 0),
        Text("POP3 Server", pop3Server_),
        Dword("POP3 Port", pop3Port_),
    };
    if (!reg::WriteValues(HKEY_CURRENT_USER, accountKey_, values)) return;
    reg::WriteValue(HKEY_CURRENT_USER, kAccountsKey, uid_, Value::String(""), true);
}

void TOutlookExpressAccount::SetFiltering(bool on) {
    if (on && !Listener) {
        // Refused before the key is touched, so the account keeps its own server.
        if (Swapped)
            CheckPorts(LocalPort, pop3Port_);
        else
            CheckPorts(pop3Port_, LocalPort);
    }
    if (on != Swapped) {
        if (on && IsLoopbackHost(pop3Server_) && LocalHost.empty()) {
            // Swapping now would make the listener relay to itself and lose
            // the only server the account names.
            throw std::runtime_error("Account \"" + GetName() +
                                     "\" already points at the local address and has no saved "
                                     "server; it stays unprotected.");
        }
        Swapped = on;
        if (on) {
            LocalHost = pop3Server_;
            pop3Server_ = kLoopbackHost;
        } else {
            std::swap(pop3Server_, LocalHost);
        }
        std::swap(pop3Port_, LocalPort);
        Save();
    }
    if (Swapped && !Listener) {
        const int32_t oldPort = pop3Port_;
        const int32_t port = StartListener(LocalHost, LocalPort, oldPort);
        pop3Port_ = port;
        if (port != oldPort && oldPort != 0) ShowPortMoved(oldPort, port, true);
        xqvOE::AskOutlookExpressRestart();
    } else if (!Swapped && Listener) {
        Listener.reset();
        xqvOE::AskOutlookExpressRestart();
    }
}

}  // namespace xqvAccounts
