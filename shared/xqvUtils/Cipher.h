// The cipher of stored message bodies. Every body the quarantine and the
// delivery log keep on disk is enciphered with Blowfish keyed by the RIPEMD-256
// digest of the key text, chained in the stored-body feedback mode; the stored
// bytes are exactly as long as the plain body, with no header, padding or check.
// Deciphering never fails: a wrongly keyed body just comes out as noise.
//
// Threads: any thread may call CipherStream and CipherFile; each call makes its
// own cipher manager and shares nothing. A TCipherManager belongs to one thread.
//
// The key text is a secret: it is read from the options key at each call and
// is never logged or shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/ReadFile.h"
#include "shared/RegistrySchema/RegistrySchema.h"

namespace xqvUtils {

// Registry place of the key text (HKEY_CURRENT_USER, string value); an empty or
// missing value means the built-in default.
inline constexpr std::string_view kCipherOptionsKey = RegistrySchema::kCipherKeyText.Key;
inline constexpr std::string_view kCipherKeyTextValue = RegistrySchema::kCipherKeyText.Name;

// The key text in force: the setting, or the default when it is empty or missing.
std::string CipherKeyText();

// One body's cipher state. Keyed once; Encode/Decode process a body in chunks,
// carrying the feedback from one chunk to the next. Every chunk but the last
// must be a whole number of 8-byte blocks: a partial block ends the body (a
// further call after one throws std::logic_error). Reset starts a new body.
class TCipherManager {
  public:
    explicit TCipherManager(std::string_view keyText);
    ~TCipherManager();
    TCipherManager(const TCipherManager&) = delete;
    TCipherManager& operator=(const TCipherManager&) = delete;

    // In place; size may be 0.
    void Encode(uint8_t* data, size_t size);
    void Decode(uint8_t* data, size_t size);
    void Reset();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Enciphers (encipher true) or deciphers the whole memory stream in place; the
// text is a byte buffer of any content. False for a null stream or when any
// step fails, and the stream is then unchanged. Reads the key setting.
bool CipherStream(std::string* stream, bool encipher);

// Enciphers or deciphers the file in place. The result goes to a temporary
// file in the same folder ("<path>.tmp-XXXXXX", see platform/files/AtomicFile),
// is flushed and renamed over the original, so the file is either wholly old
// or wholly new. False when the file does not exist, is a symbolic link or
// anything else than a regular file, or any step fails; the original then
// stays as it was and no temporary file is left. Reads the key setting.
bool CipherFile(const std::string& path, bool encipher);

// Same, with the key text given (tests, tools that hold the key already).
bool CipherStream(std::string* stream, bool encipher, std::string_view keyText);
bool CipherFile(const std::string& path, bool encipher, std::string_view keyText);

// Enciphers or deciphers the file at from into the file at to, block by block
// whatever its size; to is replaced whole or not at all (see
// platform/files/AtomicFile) and gets mode (unset: the mode of from). The two
// may be one file (CipherFile does so). Anything but a regular file at from
// is refused unread, a symbolic link too unless links follows it. False when
// any step fails; to is then as it was and no temporary file is left.
bool CipherCopy(const std::string& from, const std::string& to, bool encipher,
                std::string_view keyText, std::optional<unsigned> mode = 0600,
                platform::files::TLinks links = platform::files::TLinks::Follow);

}  // namespace xqvUtils
