// The version of the installed rules (FLQNEV under the options key), read and
// stored through the registry as the options store does: a missing value reads
// as its default (100), a value of another type as -1.
//
// Threads: any; nothing is cached.
#pragma once

#include <cstdint>

namespace xqvRules {

int32_t StoredRulesVersion();
// Creates the key when needed; write failures are ignored.
void StoreRulesVersion(int32_t version);

}  // namespace xqvRules
