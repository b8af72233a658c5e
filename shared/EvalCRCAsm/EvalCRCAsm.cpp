#include "shared/EvalCRCAsm/EvalCRCAsm.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <vector>

namespace EvalCRCAsm {

uint32_t UpdateCRC32(uint32_t reg, const void* buffer, size_t length) {
    if (length == 0) return reg;
    // zlib complements the register on the way in and out; undo both so that
    // this is the bare table update.
    return ~static_cast<uint32_t>(
        crc32_z(~reg & 0xFFFFFFFFu, static_cast<const Bytef*>(buffer), length));
}

bool FileCRC32(std::string_view path, uint32_t& checksum) {
    if (path.empty()) return false;
    std::string p(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<unsigned char> block(1 << 16);
    uint32_t reg = 0xFFFFFFFFu;
    bool ok = true;
    while (true) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        reg = UpdateCRC32(reg, block.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    if (ok) checksum = ~reg;
    return ok;
}

}  // namespace EvalCRCAsm
