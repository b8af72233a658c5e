// What the fuzz targets share: a private folder for the whole run that the
// registry, home, XDG and temporary folders point into (set up once, before
// the first input), and the check that stops the run on a broken property.
//
// A target defines LLVMFuzzerTestOneInput; the same source is linked with
// libFuzzer in the fuzzing build and with SeedDriver.cpp in the ordinary one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzsupport {

// The run's private folder (no trailing '/'); made on first use, removed at exit.
const std::string& RunFolder();

// A fresh, empty folder below the run's folder for one input; the previous
// one of the same name goes first.
std::string FreshFolder(const std::string& name);

// Writes bytes to a file; aborts when it cannot.
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// A broken property: says what and where, then aborts (a crash to libFuzzer,
// a failed test to the seed driver).
[[noreturn]] void Fail(const char* file, int line, const std::string& what);

inline std::string_view AsText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzzsupport

#define FUZZ_CHECK(cond, what)                                    \
    do {                                                          \
        if (!(cond)) fuzzsupport::Fail(__FILE__, __LINE__, what); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
