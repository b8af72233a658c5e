#include "platform/text/SystemError.h"

#include <string.h>

namespace platform::text {

std::string SystemErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r: returns the text, in buffer or in static storage.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform::text
