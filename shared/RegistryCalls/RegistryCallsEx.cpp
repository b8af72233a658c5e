#include "shared/RegistryCalls/RegistryCallsEx.h"

#include <cstring>
#include <optional>

#include "platform/registry/TRegistry.h"
#include "shared/RegistryCalls/RegCodec.h"

namespace RegistryCallsEx {

namespace reg = platform::registry;

namespace {

TRegVariant Default(TRegKindEx kind) {
    switch (kind) {
        case TRegKindEx::Integer:
            return int32_t{0};
        case TRegKindEx::Float:
            return 0.0;
        case TRegKindEx::DateTime:
            return TDateTime{0};
        case TRegKindEx::Boolean:
            return false;
        case TRegKindEx::String:
            return std::string();
    }
    return {};
}

// Opening with full access: the key must exist and the hive must be writable.
bool OpensForWrite(RootKey root, std::string_view key) {
    return reg::HiveWritable(root) && reg::KeyExists(root, key);
}

}  // namespace

TRegVariant GetRegistryValue(RootKey root, std::string_view key, TRegKindEx kind,
                             std::string_view name) {
    if (reg::HiveWritable(root)) {
        if (auto v = reg::ReadValue(root, key, name)) {
            if (auto decoded = RegistryCalls::detail::Decode(*v, static_cast<int>(kind))) {
                return *decoded;
            }
        }
    }
    return Default(kind);
}

bool SetRegistryValue(RootKey root, std::string_view key, bool mayCreate, TRegKindEx kind,
                      std::string_view name, const TRegVariant& value) {
    if (!mayCreate && !reg::KeyExists(root, key)) return false;
    auto encoded = RegistryCalls::detail::Encode(value, static_cast<int>(kind));
    if (!encoded) return false;
    return reg::WriteValue(root, key, name, *encoded, mayCreate);
}

bool GetDataSize(RootKey root, std::string_view key, std::string_view name, int& size) {
    if (name.empty() || !OpensForWrite(root, key)) return false;
    auto v = reg::ReadValue(root, key, name);
    if (!v) return false;
    size = static_cast<int>(v->data.size());
    return true;
}

int ReadBinaryData(RootKey root, std::string_view key, std::string_view name, int bufSize,
                   void* buffer) {
    if (!OpensForWrite(root, key)) return -1;
    auto v = reg::ReadValue(root, key, name);
    if (!v) return 0;
    if ((v->type != reg::ValueType::Binary && v->type != reg::ValueType::None) ||
        static_cast<int>(v->data.size()) > bufSize) {
        throw reg::ERegistryException("Invalid data type for '" + std::string(name) + "'");
    }
    if (!v->data.empty()) std::memcpy(buffer, v->data.data(), v->data.size());
    return static_cast<int>(v->data.size());
}

bool WriteBinaryData(RootKey root, std::string_view key, bool mayCreate, std::string_view name,
                     const void* buffer, int size) {
    if (size < 0 || (size > 0 && !buffer)) return false;
    return reg::WriteValue(root, key, name, reg::Value::Binary(buffer, static_cast<size_t>(size)),
                           mayCreate);
}

}  // namespace RegistryCallsEx
