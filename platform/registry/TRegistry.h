// A registry object in the manner of the class library's TRegistry: pick a root,
// open a key, read and write its values, close it. Reads of a missing value or
// of a value of the wrong type throw ERegistryException, as the class library
// does; the helpers above this layer catch it and return their defaults.
//
// One object belongs to one thread. It keeps only the open key's path; every
// operation is its own transaction on the hive, so an open key never blocks
// another process.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

namespace platform::registry {

class ERegistryException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class TRegistry {
  public:
    TRegistry() = default;
    virtual ~TRegistry() = default;
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    RootKey GetRootKey() const { return root_; }
    // Changing the root closes the open key.
    void SetRootKey(RootKey root);
    bool GetLazyWrite() const { return lazyWrite_; }
    // Every write reaches the database at once; the flag is kept for callers
    // that set it, and has no further effect.
    void SetLazyWrite(bool lazy) { lazyWrite_ = lazy; }

    // A path with a leading backslash is taken from the root; otherwise it is
    // relative to the open key, if any.
    bool OpenKey(std::string_view key, bool canCreate);
    bool OpenKeyReadOnly(std::string_view key);
    void CloseKey();
    bool HasOpenKey() const { return open_; }
    // The open key's path without a leading backslash.
    const std::string& CurrentPath() const { return path_; }

    bool KeyExists(std::string_view key) const;
    bool DeleteKey(std::string_view key);
    bool ValueExists(std::string_view name) const;
    bool DeleteValue(std::string_view name);
    // Size in bytes, or -1 when the value is missing.
    int GetDataSize(std::string_view name) const;
    TRegDataType GetDataType(std::string_view name) const;
    void GetKeyNames(std::vector<std::string>& names) const;
    void GetValueNames(std::vector<std::string>& names) const;
    bool HasSubKeys() const;
    bool GetKeyInfo(KeyInfo& info) const;

    // A missing value reads as an empty text; a value that is no text throws.
    std::string ReadString(std::string_view name) const;
    int32_t ReadInteger(std::string_view name) const;
    bool ReadBool(std::string_view name) const;
    double ReadFloat(std::string_view name) const;
    double ReadDateTime(std::string_view name) const;  // days since 30 December 1899
    // Copies at most bufSize bytes; a value of another type than binary or none,
    // or larger than the buffer, throws. Returns the number of bytes copied.
    int ReadBinaryData(std::string_view name, void* buffer, int bufSize) const;
    // The raw value; throws when it is missing.
    Value ReadRaw(std::string_view name) const;

    void WriteString(std::string_view name, std::string_view value);
    void WriteExpandString(std::string_view name, std::string_view value);
    void WriteInteger(std::string_view name, int32_t value);
    void WriteBool(std::string_view name, bool value);
    void WriteFloat(std::string_view name, double value);
    void WriteDateTime(std::string_view name, double value);
    void WriteBinaryData(std::string_view name, const void* buffer, int size);
    void WriteRaw(std::string_view name, const Value& value);

  protected:
    std::string Resolve(std::string_view key) const;

  private:
    Value Fetch(std::string_view name) const;
    void Store(std::string_view name, const Value& value);
    void RequireOpen() const;

    RootKey root_ = RootKey::CurrentUser;
    bool lazyWrite_ = true;
    bool open_ = false;
    bool readOnly_ = false;
    std::string path_;
};

}  // namespace platform::registry
