// The second set of registry helpers: the reader opens the key with full access
// (a key the user may only read yields the default), knows floating-point
// values and has zero defaults; the writers flush on close. Raw-bytes helpers
// serve the Outlook add-in. No state between calls; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/RegistryCalls/RegistryCalls.h"

namespace RegistryCallsEx {

using RegistryCalls::RootKey;
using RegistryCalls::TDateTime;
using RegistryCalls::TRegVariant;

enum class TRegKindEx {
    Integer = 3,   // default 0
    Float = 5,     // 8-byte REG_BINARY double; default 0
    DateTime = 7,  // default 0
    Boolean = 11,  // default false
    String = 256,  // default ""
};

TRegVariant GetRegistryValue(RootKey root, std::string_view key, TRegKindEx kind,
                             std::string_view name);
// False without writing when the key is missing and mayCreate is not set.
bool SetRegistryValue(RootKey root, std::string_view key, bool mayCreate, TRegKindEx kind,
                      std::string_view name, const TRegVariant& value);
// False for an empty name, a missing key or a missing value.
bool GetDataSize(RootKey root, std::string_view key, std::string_view name, int& size);
// -1 when the key is missing, 0 when the value is; throws
// platform::registry::ERegistryException for a value that is neither binary nor
// none, or larger than the buffer.
int ReadBinaryData(RootKey root, std::string_view key, std::string_view name, int bufSize,
                   void* buffer);
bool WriteBinaryData(RootKey root, std::string_view key, bool mayCreate, std::string_view name,
                     const void* buffer, int size);

}  // namespace RegistryCallsEx
