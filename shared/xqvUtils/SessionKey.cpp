#include "shared/xqvUtils/SessionKey.h"

#include <atomic>

namespace xqvUtils {

TSessionKey NewSessionKey() {
    static std::atomic<TSessionKey> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace xqvUtils
