// The registry: settings, accounts and mail-client data live in hives, one per
// root key, each an SQLite database in the registry folder ($QUILLON_REGISTRY_DIR,
// else $XDG_CONFIG_HOME/Farlake/registry). Several processes (the tray program,
// a plug-in inside a mail client, the installer) share the hives, so every call
// here is one transaction and nothing is cached between calls but the database
// connection of the calling thread.
//
// Key paths are backslash-separated and taken from the root ("\Software\X" and
// "Software\X" name the same key); any other character, "/" included, belongs
// to a name. Key and value names compare without regard
// to the case of a-z and keep the case they were created with. The default
// value of a key has the empty name.
//
// Every function may be called from any thread. None throws: a failure gives
// false or an empty result. A hive is checked once per process, before its
// first connection (after that the file is touched only through SQLite, whose
// locks keep the other processes' views in step). A hive the user may only
// read is opened read-only: reads work and writes fail. A hive file that is
// not a database, cannot be read or is found damaged (at that first check or
// by any later call) is left as it is: reads find nothing and writes fail.
// Each of these is reported once through platform/files/StorageProblem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::registry {

enum class RootKey { CurrentUser, LocalMachine, ClassesRoot };

inline constexpr RootKey HKEY_CURRENT_USER = RootKey::CurrentUser;
inline constexpr RootKey HKEY_LOCAL_MACHINE = RootKey::LocalMachine;
inline constexpr RootKey HKEY_CLASSES_ROOT = RootKey::ClassesRoot;

// Value types keep their Windows numbers, so fixtures and exports match.
enum class ValueType : uint32_t {
    None = 0,      // REG_NONE
    Sz = 1,        // REG_SZ, UTF-8 text without a terminator
    ExpandSz = 2,  // REG_EXPAND_SZ, kept unexpanded
    Binary = 3,    // REG_BINARY
    Dword = 4,     // REG_DWORD, 4 bytes little-endian
    MultiSz = 7,   // REG_MULTI_SZ, UTF-8 texts each followed by a NUL
    Qword = 11,    // REG_QWORD, 8 bytes little-endian
};

inline constexpr ValueType REG_NONE = ValueType::None;
inline constexpr ValueType REG_SZ = ValueType::Sz;
inline constexpr ValueType REG_EXPAND_SZ = ValueType::ExpandSz;
inline constexpr ValueType REG_BINARY = ValueType::Binary;
inline constexpr ValueType REG_DWORD = ValueType::Dword;
inline constexpr ValueType REG_MULTI_SZ = ValueType::MultiSz;
inline constexpr ValueType REG_QWORD = ValueType::Qword;

struct Value {
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;

    static Value String(std::string_view text, ValueType type = ValueType::Sz);
    static Value Dword(uint32_t x);
    static Value Qword(uint64_t x);
    static Value Binary(const void* bytes, size_t size);

    // Views of the raw bytes; they do not check the type.
    std::string AsText() const;
    uint32_t AsDword() const;  // 0 unless data holds exactly 4 bytes
    uint64_t AsQword() const;  // 0 unless data holds exactly 8 bytes

    bool operator==(const Value&) const = default;
};

struct NamedValue {
    std::string name;
    Value value;
};

struct KeyInfo {
    uint32_t subKeys = 0;
    uint32_t maxSubKeyLen = 0;
    uint32_t values = 0;
    uint32_t maxValueNameLen = 0;
    uint32_t maxValueLen = 0;
    int64_t lastWriteUnixMs = 0;
};

// Folder that holds the hive files (not created here).
std::string RegistryFolder();
// Name of a root key as .reg files spell it ("HKEY_CURRENT_USER").
std::string_view RootName(RootKey root);
// Parses "HKEY_CURRENT_USER" or "HKCU" (any case).
std::optional<RootKey> ParseRootName(std::string_view name);
// Joins and tidies a key path: backslashes only, no leading, trailing or doubled ones.
std::string NormalizeKeyPath(std::string_view path);

bool KeyExists(RootKey root, std::string_view key);
// Whether this process may change the hive at all (usable and not read-only).
bool HiveWritable(RootKey root);
// Creates the key and every missing key above it; true when it exists afterwards.
bool CreateKey(RootKey root, std::string_view key);
// Deletes the key with all its subkeys and values; false when it did not exist.
bool DeleteKey(RootKey root, std::string_view key);

// The value, or nothing when the key or the value is missing.
std::optional<Value> ReadValue(RootKey root, std::string_view key, std::string_view name);
bool ValueExists(RootKey root, std::string_view key, std::string_view name);
// Writes into an existing key (false when it is missing), or creates the key
// first when create is set.
bool WriteValue(RootKey root, std::string_view key, std::string_view name, const Value& value,
                bool create = false);
// Several values under one key in one transaction: all are written or none.
bool WriteValues(RootKey root, std::string_view key, const std::vector<NamedValue>& values,
                 bool create = false);
bool DeleteValue(RootKey root, std::string_view key, std::string_view name);

// Direct subkeys in case-insensitive order with their stored case; nothing when
// the key is missing.
std::optional<std::vector<std::string>> SubKeyNames(RootKey root, std::string_view key);
std::optional<std::vector<std::string>> ValueNames(RootKey root, std::string_view key);
// Every value of the key in case-insensitive name order.
std::optional<std::vector<NamedValue>> ReadValues(RootKey root, std::string_view key);
std::optional<KeyInfo> QueryKeyInfo(RootKey root, std::string_view key);

}  // namespace platform::registry
