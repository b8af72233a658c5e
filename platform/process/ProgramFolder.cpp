#include "platform/process/ProgramFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform::process {

std::string ProgramFolder() {
    std::string folder;
    if (const char* dir = std::getenv("QUILLON_PROGRAM_DIR"); dir && *dir) {
        folder = dir;
    } else {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return {};
        folder = exe.parent_path().string();
    }
    if (folder.empty()) return {};
    if (folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace platform::process
