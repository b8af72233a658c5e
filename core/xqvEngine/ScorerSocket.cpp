#include "core/xqvEngine/ScorerSocket.h"

#include <sys/un.h>

#include <cstdio>
#include <filesystem>

#include "platform/shell/Xdg.h"
#include "shared/EvalCRCAsm/EvalCRCAsm.h"

namespace xqvEngine {

std::string ScorerSocketPath(const std::string& rulesFolder) {
    const std::string runtime = platform::shell::RuntimeFolder();
    if (runtime.empty() || rulesFolder.empty()) return {};
    std::error_code ec;
    std::string rules = std::filesystem::absolute(rulesFolder, ec).lexically_normal().string();
    if (ec) return {};
    while (rules.size() > 1 && rules.back() == '/') rules.pop_back();
    const uint32_t crc = ~EvalCRCAsm::UpdateCRC32(~0u, rules.data(), rules.size());
    char name[32];
    std::snprintf(name, sizeof name, "/scorer-%08x.sock", crc);
    std::string path = runtime + "/Farlake" + name;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
    return path;
}

}  // namespace xqvEngine
