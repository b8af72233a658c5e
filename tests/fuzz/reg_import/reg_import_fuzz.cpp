// The registry text import on any text, into empty hives: whatever it applied
// exports to a text that imports without error, and the second export is the
// first one byte for byte (names, types and value bytes all kept).
#include <string>

#include "FuzzSupport.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"

namespace {

namespace reg = platform::registry;

constexpr reg::RootKey kRoots[] = {reg::RootKey::CurrentUser, reg::RootKey::LocalMachine,
                                   reg::RootKey::ClassesRoot};

void ClearHives() {
    for (const reg::RootKey root : kRoots) {
        if (const auto keys = reg::SubKeyNames(root, ""))
            for (const std::string& key : *keys) reg::DeleteKey(root, key);
        if (const auto names = reg::ValueNames(root, ""))
            for (const std::string& name : *names) reg::DeleteValue(root, "", name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::RunFolder();
    ClearHives();
    std::string error;
    reg::ImportRegText(fuzzsupport::AsText(data, size), &error);

    std::string first[3];
    for (int i = 0; i < 3; ++i) first[i] = reg::ExportRegText(kRoots[i], "");
    ClearHives();
    for (int i = 0; i < 3; ++i) {
        if (first[i].empty()) continue;
        FUZZ_CHECK(reg::ImportRegText(first[i], &error),
                   "an exported text does not import: " + error + "\n" + first[i]);
    }
    for (int i = 0; i < 3; ++i) {
        const std::string second = reg::ExportRegText(kRoots[i], "");
        FUZZ_CHECK(second == first[i], "export, import, export changed the text:\n" + first[i] +
                                           "\n---- became ----\n" + second);
    }
    return 0;
}
