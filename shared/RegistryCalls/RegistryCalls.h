// One-call registry helpers: each opens its key, does one thing and closes it
// again. They return a default or false instead of throwing, apart from
// CreateRegistryKey when the subkey cannot be created. Any thread may call them;
// they keep no state between calls.
//
// Key paths are written with a leading backslash and taken from the root, for
// example "\Software\Farlake\Quillon\FLQNFS".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"
#include "shared/RegistryCalls/RegVariant.h"

namespace RegistryCalls {

using platform::registry::HKEY_CLASSES_ROOT;
using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;
using platform::registry::RootKey;

// The kinds this unit handles; the numbers are the automation variant types.
enum class TRegKind {
    Integer = 3,   // REG_DWORD; default -1
    DateTime = 7,  // 8-byte REG_BINARY double; default 0
    Boolean = 11,  // REG_DWORD 1/0, read as not 0; default false
    String = 256,  // REG_SZ, read also from REG_EXPAND_SZ unexpanded; default ""
};

// Opens parent (creating it) and creates subkey below it. Throws
// platform::registry::ERegistryException "Failed to create key <path>" when it
// cannot be created.
bool CreateRegistryKey(RootKey root, std::string_view parent, std::string_view subkey);
// Deletes key\subkey with all below it; false when missing or on any error.
bool DeleteRegistryKey(RootKey root, std::string_view key, std::string_view subkey);
bool DeleteRegistryValue(RootKey root, std::string_view key, std::string_view name);
bool RegistryKeyExists(RootKey root, std::string_view key);
bool RegistryValueExists(RootKey root, std::string_view key, std::string_view name);
// The value read by kind, or the kind's default (see TRegKind).
TRegVariant GetRegistryValue(RootKey root, std::string_view key, TRegKind kind,
                             std::string_view name);
// Converts value to the kind and writes it; false when the key cannot be opened
// (created only when mayCreate) or the value does not convert.
bool SetRegistryValue(RootKey root, std::string_view key, bool mayCreate, TRegKind kind,
                      std::string_view name, const TRegVariant& value);
// Names of the key's direct subkeys; false (list empty) when the key is missing.
bool GetKeyNames(RootKey root, std::string_view key, std::vector<std::string>& names);

// Typed shorthands over GetRegistryValue with this unit's defaults.
int32_t GetRegistryInteger(RootKey root, std::string_view key, std::string_view name);
bool GetRegistryBool(RootKey root, std::string_view key, std::string_view name);
std::string GetRegistryString(RootKey root, std::string_view key, std::string_view name);
TDateTime GetRegistryDateTime(RootKey root, std::string_view key, std::string_view name);

}  // namespace RegistryCalls
