// UTF-8 text and UTF-16 little-endian code units as registry data and
// registry files carry them. Pure functions; any thread; never throw beyond
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// The code units of text, two bytes each, without a terminator. A byte that
// does not start a well-formed UTF-8 sequence becomes U+FFFD.
std::vector<uint8_t> Utf8ToUtf16Le(std::string_view text);
// n bytes of code units at p as UTF-8 (an odd last byte is ignored); an unpaired
// surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(const uint8_t* p, size_t n);

}  // namespace platform::registry
