#include "shared/oqvOutlookAccount/oqvOutlookAccount.h"

#include <algorithm>
#include <charconv>

#include "platform/registry/Registry.h"
#include "platform/registry/Utf16.h"
#include "shared/RegistryCalls/RegistryCallsEx.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace oqvOutlookAccount {

namespace reg = platform::registry;
using RegistryCallsEx::TRegKindEx;

namespace {

constexpr auto kRoot = reg::HKEY_CURRENT_USER;

constexpr const char* kAccountName = "Account Name";
constexpr const char* kPOP3Server = "POP3 Server";
constexpr const char* kPOP3Port = "POP3 Port";
constexpr const char* kPOP3ServerOrig = "POP3 Server Orig";
constexpr const char* kPOP3PortOrig = "POP3 Port Orig";

bool HasRawTexts(uint8_t versionClass) {
    return versionClass == vcOutlook2003 || versionClass == vcOutlookXP;
}

bool HasPOP3Server(const std::string& key) { return reg::ValueExists(kRoot, key, kPOP3Server); }

int32_t ReadInteger(const std::string& key, const char* name) {
    auto v = RegistryCallsEx::GetRegistryValue(kRoot, key, TRegKindEx::Integer, name);
    const int32_t* n = std::get_if<int32_t>(&v);
    return n ? *n : 0;
}

int32_t PortOr110(int32_t port) { return port == 0 ? 110 : port; }

// Outlook's raw-byte text; empty when missing. A value that is neither binary
// nor none throws, as reading it as bytes does.
std::string ReadRaw(const std::string& key, const char* name) {
    int size = 0;
    if (!RegistryCallsEx::GetDataSize(kRoot, key, name, size) || size <= 0) return {};
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    const int n = RegistryCallsEx::ReadBinaryData(kRoot, key, name, size, buffer.data());
    if (n <= 0) return {};
    return DecodeRawText(buffer.data(), static_cast<size_t>(n));
}

}  // namespace

bool HasTexts(uint8_t versionClass) {
    return HasRawTexts(versionClass) || versionClass == vcOutlook2000;
}

uint8_t StoredVersionClass(const std::string& accountKey) {
    const auto value = reg::ReadValue(kRoot, accountKey, kPOP3Server);
    if (!value) return vcOther;
    if (value->type == reg::REG_BINARY) return vcOutlook2003;
    if (value->type == reg::REG_SZ) return vcOutlook2000;
    return vcOther;
}

uint8_t VersionClassOf(std::string_view version, uint8_t current) {
    std::vector<std::string> parts;
    xqvUtils::SplitString(version, '.', &parts);
    if (parts.size() < 2) return current;
    int major = 0;
    const std::string& p = parts[0];
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), major);
    if (ec != std::errc() || end != p.data() + p.size()) major = 0;
    switch (major) {
        case 11:
            return vcOutlook2003;
        case 10:
            return vcOutlookXP;
        case 9:
            return vcOutlook2000;
        case 7:
        case 8:
            return current;
        default:
            return vcOther;
    }
}

std::vector<uint8_t> EncodeRawText(std::string_view text) {
    std::vector<uint8_t> bytes = reg::Utf8ToUtf16Le(text);
    // One zero unit, then zeros up to 2n + 2 bytes (UTF-8 never needs more
    // units than bytes).
    bytes.resize(std::max(bytes.size() + 2, text.size() * 2 + 2), 0);
    return bytes;
}

std::string DecodeRawText(const uint8_t* bytes, size_t size) {
    size_t units = 0;
    while (units * 2 + 1 < size && (bytes[units * 2] != 0 || bytes[units * 2 + 1] != 0)) ++units;
    return reg::Utf16LeToUtf8(bytes, units * 2);
}

TOutlookAccount::TOutlookAccount(std::string regKey, uint8_t versionClass)
    : regKey_(std::move(regKey)), versionClass_(versionClass) {}

std::string TOutlookAccount::MirrorKey() const { return std::string(kProductKey) + regKey_; }

std::string TOutlookAccount::ReadText(const std::string& key, const char* rawName,
                                      const char* stringName) const {
    if (HasRawTexts(versionClass_)) return ReadRaw(key, rawName);
    if (versionClass_ == vcOutlook2000) {
        auto v = RegistryCallsEx::GetRegistryValue(kRoot, key, TRegKindEx::String, stringName);
        const std::string* s = std::get_if<std::string>(&v);
        return s ? *s : std::string();
    }
    return {};
}

bool TOutlookAccount::WriteValues(
    const std::string& key, const std::vector<std::pair<std::string, std::string>>& texts,
    const std::vector<std::pair<std::string, int32_t>>& numbers) const {
    std::vector<reg::NamedValue> values;
    for (const auto& [name, text] : texts) {
        if (HasRawTexts(versionClass_)) {
            const auto bytes = EncodeRawText(text);
            values.push_back({name, reg::Value::Binary(bytes.data(), bytes.size())});
        } else if (versionClass_ == vcOutlook2000) {
            values.push_back({name, reg::Value::String(text)});
        }
    }
    for (const auto& [name, number] : numbers) {
        values.push_back({name, reg::Value::Dword(static_cast<uint32_t>(number))});
    }
    if (values.empty()) return true;
    return reg::WriteValues(kRoot, key, values, true);
}

std::string TOutlookAccount::GetAccountName() const {
    return ReadText(regKey_, kAccountName, kAccountName);
}
std::string TOutlookAccount::GetDisplayName() const {
    return ReadText(regKey_, "Display Name", "SMTP Display Name");
}
std::string TOutlookAccount::GetEmail() const { return ReadText(regKey_, "Email", "SMTP Email"); }
std::string TOutlookAccount::GetPOP3Server() const {
    return ReadText(regKey_, kPOP3Server, kPOP3Server);
}
int32_t TOutlookAccount::GetPOP3Port() const {
    if (versionClass_ == vcOther) return 110;
    return PortOr110(ReadInteger(regKey_, kPOP3Port));
}
bool TOutlookAccount::SetPOP3Server(const std::string& server) {
    return WriteValues(regKey_, {{kPOP3Server, server}}, {});
}
bool TOutlookAccount::SetPOP3Port(int32_t port) {
    return WriteValues(regKey_, {}, {{kPOP3Port, port}});
}
bool TOutlookAccount::SetPOP3ServerAndPort(const std::string& server, int32_t port) {
    return WriteValues(regKey_, {{kPOP3Server, server}}, {{kPOP3Port, port}});
}

bool TOutlookAccount::MirrorExists() const { return reg::KeyExists(kRoot, MirrorKey()); }
std::string TOutlookAccount::GetMirrorAccountName() const {
    return ReadText(MirrorKey(), kAccountName, kAccountName);
}
std::string TOutlookAccount::GetMirrorPOP3Server() const {
    return ReadText(MirrorKey(), kPOP3Server, kPOP3Server);
}
int32_t TOutlookAccount::GetMirrorPOP3Port() const { return ReadInteger(MirrorKey(), kPOP3Port); }
std::string TOutlookAccount::GetMirrorPOP3ServerOrig() const {
    return ReadText(MirrorKey(), kPOP3ServerOrig, kPOP3ServerOrig);
}
int32_t TOutlookAccount::GetMirrorPOP3PortOrig() const {
    return PortOr110(ReadInteger(MirrorKey(), kPOP3PortOrig));
}
bool TOutlookAccount::SetMirrorAccountName(const std::string& name) {
    return WriteValues(MirrorKey(), {{kAccountName, name}}, {});
}
bool TOutlookAccount::SetMirrorPOP3Server(const std::string& server) {
    return WriteValues(MirrorKey(), {{kPOP3Server, server}}, {});
}
bool TOutlookAccount::SetMirrorPOP3Port(int32_t port) {
    return WriteValues(MirrorKey(), {}, {{kPOP3Port, port}});
}
bool TOutlookAccount::SetMirrorPOP3ServerOrig(const std::string& server) {
    return WriteValues(MirrorKey(), {{kPOP3ServerOrig, server}}, {});
}
bool TOutlookAccount::SetMirrorPOP3PortOrig(int32_t port) {
    return WriteValues(MirrorKey(), {}, {{kPOP3PortOrig, port}});
}
bool TOutlookAccount::SetMirror(const std::string& server, int32_t port, const std::string& name) {
    return WriteValues(MirrorKey(),
                       {{kPOP3Server, server}, {kAccountName, name}, {kPOP3ServerOrig, server}},
                       {{kPOP3Port, port}, {kPOP3PortOrig, port}});
}
bool TOutlookAccount::SetMirrorOrig(const std::string& server, int32_t port) {
    return WriteValues(MirrorKey(), {{kPOP3ServerOrig, server}}, {{kPOP3PortOrig, port}});
}

TOutlookAccount& TOutlookAccountList::AddAccount(const std::string& regKey, uint8_t versionClass) {
    accounts_.push_back(std::make_unique<TOutlookAccount>(regKey, versionClass));
    return *accounts_.back();
}

void ForEachAccountKey(const char* source, const std::function<void(const std::string&)>& visit) {
    const auto names = reg::SubKeyNames(kRoot, source);
    if (!names) return;
    for (const std::string& name : *names) visit(std::string(source) + "\\" + name);
}

bool IsLeftover(const TOutlookAccount& account) {
    if (!account.MirrorExists()) return false;
    const std::string own = account.GetMirrorPOP3Server();
    const int32_t ownPort = account.GetMirrorPOP3Port();
    if (own.empty() || ownPort <= 0) return false;
    const std::string left = account.GetMirrorPOP3ServerOrig();
    const int32_t leftPort = account.GetMirrorPOP3PortOrig();
    if (left == own && leftPort == ownPort) return false;
    // Outlook still holds what the add-in left there, so the user has not
    // changed it since: the redirection was never undone.
    return account.GetPOP3Server() == left && account.GetPOP3Port() == leftPort;
}

std::vector<std::string> RepairLeftovers(uint8_t versionClass) {
    std::vector<std::string> failed;
    if (versionClass != vcAsStored && !HasTexts(versionClass)) return failed;
    for (const char* source : kAccountSources) {
        ForEachAccountKey(source, [&](const std::string& key) {
            if (!HasPOP3Server(key)) return;
            const uint8_t cls = versionClass == vcAsStored ? StoredVersionClass(key) : versionClass;
            if (!HasTexts(cls)) return;
            try {
                TOutlookAccount account(key, cls);
                if (!IsLeftover(account)) return;
                const std::string own = account.GetMirrorPOP3Server();
                const int32_t ownPort = account.GetMirrorPOP3Port();
                if (account.SetPOP3ServerAndPort(own, ownPort))
                    account.SetMirrorOrig(own, ownPort);
                else
                    failed.push_back(key);
            } catch (const std::exception&) {
                // Values of another type than the class stores: not the
                // add-in's to judge; the account and its mirror stay.
            }
        });
    }
    return failed;
}

}  // namespace oqvOutlookAccount
