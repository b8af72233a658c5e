// Reading and writing one value of the schema by its row, below
// HKEY_CURRENT_USER at the row's key (rows of TScope::Key). A missing value
// reads as the row's default; a value stored as another type reads as the
// reader's failure value (false, -1). Writers create the key and ignore write
// failures.
//
// Threads: any; every call goes to the registry, nothing is cached.
#pragma once

#include <cstdint>

#include "shared/RegistrySchema/RegistrySchema.h"

namespace RegistrySchema {

bool ReadBool(const TValueRow& row);
int32_t ReadInteger(const TValueRow& row);
void WriteBool(const TValueRow& row, bool value);
void WriteInteger(const TValueRow& row, int32_t value);

}  // namespace RegistrySchema
