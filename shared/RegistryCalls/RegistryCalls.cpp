#include "shared/RegistryCalls/RegistryCalls.h"

#include <cstring>

#include "platform/registry/TRegistry.h"
#include "shared/RegistryCalls/RegCodec.h"

namespace RegistryCalls {

namespace reg = platform::registry;

namespace {

std::string Join(std::string_view key, std::string_view sub) {
    return std::string(key) + "\\" + std::string(sub);
}

TRegVariant Default(TRegKind kind) {
    switch (kind) {
        case TRegKind::Integer:
            return int32_t{-1};
        case TRegKind::DateTime:
            return TDateTime{0};
        case TRegKind::Boolean:
            return false;
        case TRegKind::String:
            return std::string();
    }
    return {};
}

}  // namespace

namespace detail {

std::optional<TRegVariant> Decode(const reg::Value& v, int kind) {
    switch (kind) {
        case 3:
            if (v.type == reg::ValueType::Dword && v.data.size() == 4) {
                return static_cast<int32_t>(v.AsDword());
            }
            return std::nullopt;
        case 5:
        case 7:
            if (v.type == reg::ValueType::Binary && v.data.size() == 8) {
                double d;
                std::memcpy(&d, v.data.data(), 8);
                if (kind == 5) return d;
                return TDateTime{d};
            }
            return std::nullopt;
        case 11:
            if (v.type == reg::ValueType::Dword && v.data.size() == 4) return v.AsDword() != 0;
            return std::nullopt;
        case 256:
            if (v.type == reg::ValueType::Sz || v.type == reg::ValueType::ExpandSz)
                return v.AsText();
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<reg::Value> Encode(const TRegVariant& value, int kind) {
    switch (kind) {
        case 3:
            if (auto i = VarToInteger(value)) return reg::Value::Dword(static_cast<uint32_t>(*i));
            return std::nullopt;
        case 5:
        case 7:
            if (auto d = VarToDouble(value)) return reg::Value::Binary(&*d, 8);
            return std::nullopt;
        case 11:
            if (auto b = VarToBool(value)) return reg::Value::Dword(*b ? 1 : 0);
            return std::nullopt;
        case 256:
            if (auto s = VarToString(value)) return reg::Value::String(*s);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace detail

bool CreateRegistryKey(RootKey root, std::string_view parent, std::string_view subkey) {
    if (!reg::CreateKey(root, parent)) {
        throw reg::ERegistryException("Failed to create key " + std::string(parent));
    }
    std::string path = Join(parent, subkey);
    if (!reg::CreateKey(root, path)) {
        throw reg::ERegistryException("Failed to create key " + path);
    }
    return reg::KeyExists(root, path);
}

bool DeleteRegistryKey(RootKey root, std::string_view key, std::string_view subkey) {
    std::string path = Join(key, subkey);
    if (reg::NormalizeKeyPath(subkey).empty()) return false;  // never the key itself
    return reg::KeyExists(root, path) && reg::DeleteKey(root, path);
}

bool DeleteRegistryValue(RootKey root, std::string_view key, std::string_view name) {
    if (!reg::KeyExists(root, key)) return false;
    return reg::DeleteValue(root, key, name);
}

bool RegistryKeyExists(RootKey root, std::string_view key) { return reg::KeyExists(root, key); }

bool RegistryValueExists(RootKey root, std::string_view key, std::string_view name) {
    return reg::ValueExists(root, key, name);
}

TRegVariant GetRegistryValue(RootKey root, std::string_view key, TRegKind kind,
                             std::string_view name) {
    // A stored value implies its key, so one query answers both questions.
    if (auto v = reg::ReadValue(root, key, name)) {
        if (auto decoded = detail::Decode(*v, static_cast<int>(kind))) return *decoded;
    }
    return Default(kind);
}

bool SetRegistryValue(RootKey root, std::string_view key, bool mayCreate, TRegKind kind,
                      std::string_view name, const TRegVariant& value) {
    if (!mayCreate && !reg::KeyExists(root, key)) return false;
    auto encoded = detail::Encode(value, static_cast<int>(kind));
    if (!encoded) return false;
    return reg::WriteValue(root, key, name, *encoded, mayCreate);
}

bool GetKeyNames(RootKey root, std::string_view key, std::vector<std::string>& names) {
    names.clear();
    auto list = reg::SubKeyNames(root, key);
    if (!list) return false;
    names = std::move(*list);
    return true;
}

int32_t GetRegistryInteger(RootKey root, std::string_view key, std::string_view name) {
    return std::get<int32_t>(GetRegistryValue(root, key, TRegKind::Integer, name));
}

bool GetRegistryBool(RootKey root, std::string_view key, std::string_view name) {
    return std::get<bool>(GetRegistryValue(root, key, TRegKind::Boolean, name));
}

std::string GetRegistryString(RootKey root, std::string_view key, std::string_view name) {
    return std::get<std::string>(GetRegistryValue(root, key, TRegKind::String, name));
}

TDateTime GetRegistryDateTime(RootKey root, std::string_view key, std::string_view name) {
    return std::get<TDateTime>(GetRegistryValue(root, key, TRegKind::DateTime, name));
}

}  // namespace RegistryCalls
