// The ZIP reader and extraction on any archive: extract-all writes nothing
// outside its target folder (an unsafe name is refused and reported), makes
// only folders and plain files there, and leaves no partial file behind; each
// entry unpacked on its own yields at most its declared size, or nothing.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "shared/unzip/ZipExtract.h"
#include "shared/unzip/ZipRead.h"
#include "shared/unzip/unzip.h"

namespace {

namespace fs = std::filesystem;

// A name that could lead out of the target: absolute, a drive, a ".." part or a NUL.
bool UnsafeName(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '\\' || name[0] == '/') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    if (name.find('\0') != std::string::npos) return true;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find_first_of("\\/", at);
        if (end == std::string::npos) end = name.size();
        if (name.compare(at, end - at, "..") == 0) return true;
        at = end + 1;
    }
    return false;
}

// Every path below folder; fails on anything but folders and plain files.
std::vector<fs::path> Walk(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status();
        FUZZ_CHECK(
            fs::is_directory(status) || fs::is_regular_file(status),
            "extraction made something other than a folder or a file: " + it->path().string());
        found.push_back(it->path());
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string base = fuzzsupport::FreshFolder("zip");
    const std::string archive = base + "/archive.zip";
    fuzzsupport::WriteFile(archive, fuzzsupport::AsText(data, size));
    // A folder beside the target that a name leading out would reach first.
    fs::create_directories(base + "/beside");

    std::vector<unzip::TZipListItem> items;
    unzip::ListZipEntries(archive, items);
    std::vector<unzip::TZipEntry> entries;
    {
        unzip::TZipDirEntry record;
        for (int rc = unzip::FirstZipEntry(archive, record);
             rc == unzip::kZipEntryRead && entries.size() < 256; rc = unzip::NextZipEntry(record)) {
            entries.push_back(record);
        }
    }

    std::vector<unzip::TZipFailure> failures;
    const bool all = unzip::ExtractAllFromZip(archive, base + "/out", &failures);
    FUZZ_CHECK(!all || failures.empty(), "extract-all succeeded with failures reported");

    // Only the archive, the target and the folder beside it, which stays empty.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(base)) top.insert(e.path().filename());
    FUZZ_CHECK(top == (std::set<std::string>{"archive.zip", "beside", "out"}),
               "extract-all wrote beside its target folder");
    FUZZ_CHECK(fs::is_empty(base + "/beside"), "extract-all wrote beside its target folder");
    Walk(base + "/out");

    std::set<std::string> refused;
    for (const auto& f : failures)
        if (f.Code == unzip::kZipUnsafeName) refused.insert(f.Name);
    if (items.size() == entries.size() && items.size() <= 256) {
        for (const auto& entry : entries) {
            if (UnsafeName(entry.Name) || entry.NameCut) {
                FUZZ_CHECK(refused.count(entry.Name),
                           "an unsafe name was not refused: " + entry.Name);
            }
        }
    }

    // Each entry on its own, as the rules update unpacks: at most its size.
    const std::string one = fuzzsupport::FreshFolder("zip-one");
    for (size_t i = 0; i < entries.size() && i < 16; ++i) {
        const std::string out = one + "/entry";
        const int rc = unzip::ExtractZipEntry(archive, out, 0, entries[i].HeaderOffset);
        std::error_code ec;
        const auto status = fs::symlink_status(out, ec);
        if (rc == unzip::kZipDone) {
            // The standalone call has only the local header: its size bounds the output.
            const uint32_t at = entries[i].HeaderOffset;
            if (fs::is_regular_file(status) && size_t{at} + 26 <= size) {
                const uint32_t declared = data[at + 22] | data[at + 23] << 8 | data[at + 24] << 16 |
                                          uint32_t{data[at + 25]} << 24;
                const bool descriptor = (data[at + 6] & 8) != 0;
                FUZZ_CHECK(descriptor || fs::file_size(out) <= declared,
                           "an entry unpacked past its declared size");
            }
        } else {
            FUZZ_CHECK(!fs::exists(status),
                       "a failed extraction left a file (code " + std::to_string(rc) + ")");
        }
        for (const auto& e : fs::directory_iterator(one)) {
            FUZZ_CHECK(e.path() == out,
                       "an extraction left " + e.path().string() + " beside its output");
        }
        fs::remove_all(out, ec);
    }
    return 0;
}
