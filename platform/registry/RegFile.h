// Registry text files in the "Windows Registry Editor Version 5.00" format:
// the loader for fixtures and imports, and the exporter. Strings ("..."),
// dword:, hex:, hex(N): (with continuation lines), @ for the default value,
// "name"=- to delete a value and [-KEY] to delete a key tree. Files may be
// UTF-8 or UTF-16LE with a byte-order mark.
//
// Export and import keep every name and value byte for byte. What a line of
// text cannot carry is escaped inside quoted texts: \n, \r and \xHH for line
// breaks, other control characters and bytes that are not UTF-8 (besides the
// editor's \\ and \"); a key path holding such bytes is written quoted,
// ["HKEY_CURRENT_USER\\Software\\..."]; a string-typed value that is not
// UTF-8 is written str(N):"..." with its type N. Everything else is written
// as the registry editor writes it.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

namespace platform::registry {

// Applies the file's changes in order. On a syntax error stops and says which
// line in *error; what came before it stays applied.
bool ImportRegText(std::string_view raw, std::string* error);
bool ImportRegFile(const std::string& path, std::string* error);
// The key and everything below it, as a complete file; empty when the key is missing.
std::string ExportRegText(RootKey root, std::string_view key);

}  // namespace platform::registry
