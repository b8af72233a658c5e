#include "platform/net/LineReader.h"

#include <cstring>

namespace platform::net {

std::string LineReader::ReadLine(Millis timeout, std::size_t maxLength) {
    std::size_t scanned = start_;
    for (;;) {
        const char* begin = buf_.data() + scanned;
        const void* lf = std::memchr(begin, '\n', buf_.size() - scanned);
        if (lf) {
            std::size_t end = static_cast<const char*>(lf) - buf_.data();
            std::size_t lineEnd = end;
            if (lineEnd > start_ && buf_[lineEnd - 1] == '\r') --lineEnd;
            if (maxLength != kUnlimitedLine && lineEnd - start_ > maxLength) {
                throw NetError(NetErrorKind::LineTooLong, "Line too long");
            }
            std::string line = buf_.substr(start_, lineEnd - start_);
            start_ = end + 1;
            if (start_ == buf_.size()) {
                buf_.clear();
                start_ = 0;
            }
            return line;
        }
        scanned = buf_.size();
        // One more byte than the limit may be the CR of the line end.
        if (maxLength != kUnlimitedLine && buf_.size() - start_ > maxLength + 1) {
            throw NetError(NetErrorKind::LineTooLong, "Line too long");
        }
        if (start_ > 0 && start_ * 2 > buf_.size()) {
            buf_.erase(0, start_);
            scanned -= start_;
            start_ = 0;
        }
        char chunk[16384];
        std::size_t n = conn_.ReadSome(chunk, sizeof chunk, timeout);
        buf_.append(chunk, n);
    }
}

void LineReader::WriteLine(std::string_view line, Millis timeout) {
    std::string out;
    out.reserve(line.size() + 2);
    out.append(line);
    out.append("\r\n");
    conn_.WriteAll(out, timeout);
}

}  // namespace platform::net
