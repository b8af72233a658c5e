// The extraction of one entry with its output place split up, for the
// extract-all routine. Internal to shared/unzip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/unzip/OutputFile.h"
#include "shared/unzip/ZipRead.h"
#include "shared/unzip/unzip.h"

namespace unzip::detail {

// ExtractZipEntry for a split place and, optionally, the central directory's
// record of the entry, which supplies the sizes that an entry with a data
// descriptor leaves out of its local header (and so bounds its output). An
// entry announcing more than sizeLimit bytes is refused with kZipTooLarge
// before its file is made; written (when given) receives the bytes unpacked.
int ExtractEntryTo(std::string_view archive, const TOutputPlace& place, uint16_t attributes,
                   uint32_t headerOffset, const TZipProgress* progress, uint16_t command,
                   const TZipEntry* directory, uint64_t sizeLimit = UINT64_MAX,
                   uint64_t* written = nullptr);

}  // namespace unzip::detail
