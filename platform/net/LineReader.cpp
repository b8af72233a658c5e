#include "platform/net/LineReader.h"

namespace platform::net {

std::size_t LineReader::FindLineEnd(std::size_t from, std::size_t& endLength) const {
    for (std::size_t i = from; i < buf_.size(); ++i) {
        const std::size_t at = buf_.find('\n', i);
        if (at == std::string::npos) return std::string::npos;
        if (at > start_ && buf_[at - 1] == '\r') {
            endLength = 2;
            return at - 1;
        }
        if (ends_ == LineEnds::CrLfOrLf) {
            endLength = 1;
            return at;
        }
        i = at;  // a bare LF is data
    }
    return std::string::npos;
}

void LineReader::Fill(Millis timeout, std::size_t want) {
    if (start_ > 0 && start_ * 2 > buf_.size()) {
        buf_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t had = buf_.size();
    buf_.resize(had + want);
    std::size_t n = 0;
    try {
        n = conn_.ReadSome(buf_.data() + had, want, timeout);
    } catch (...) {
        buf_.resize(had);
        throw;
    }
    buf_.resize(had + n);
}

bool LineReader::ReadBodyBlock(Millis timeout, std::size_t maxBlock, bool atBodyStart,
                               std::string& block) {
    static constexpr std::string_view kEnd = "\r\n.\r\n";
    if (maxBlock < 8) maxBlock = 8;
    block.clear();
    for (;;) {
        const std::string_view have(buf_.data() + start_, Buffered());
        if (atBodyStart) {
            if (have.starts_with(".\r\n")) {
                start_ += 3;
                return true;
            }
            // ".", ".\r": the end may be on its way.
            if (have.empty() || (have.size() < 3 && kEnd.substr(2).starts_with(have))) {
                Fill(timeout, maxBlock);
                continue;
            }
        }
        // The end within reach: what comes before it, with its line's CR LF.
        const std::string_view window = have.substr(0, maxBlock + kEnd.size());
        const std::size_t end = window.find(kEnd);
        if (end != std::string_view::npos && end + 2 <= maxBlock) {
            block.assign(have.substr(0, end + 2));
            start_ += end + kEnd.size();
            if (start_ == buf_.size()) {
                buf_.clear();
                start_ = 0;
            }
            return true;
        }
        std::string_view out = have.substr(0, maxBlock);
        // A tail that may begin the end stays for the next block.
        for (std::size_t keep = std::min(kEnd.size() - 1, out.size()); keep > 0; --keep) {
            if (kEnd.starts_with(out.substr(out.size() - keep))) {
                out.remove_suffix(keep);
                break;
            }
        }
        const std::size_t lastLine = out.rfind("\r\n");
        if (lastLine != std::string_view::npos) {
            out = out.substr(0, lastLine + 2);
        } else if (out.size() < maxBlock - (kEnd.size() - 1)) {
            out = {};  // part of a line: wait for its end or a full block
        }
        if (!out.empty()) {
            block.assign(out);
            start_ += out.size();
            return false;
        }
        Fill(timeout, maxBlock);
    }
}

std::string LineReader::ReadLine(Millis timeout, std::size_t maxLength) {
    // Offset from start_ where the search for a line end goes on: a CR that
    // ended the bytes so far may be the start of the line end.
    std::size_t scanned = 0;
    for (;;) {
        std::size_t endLength = 0;
        const std::size_t end = FindLineEnd(start_ + scanned, endLength);
        if (end != std::string::npos) {
            if (maxLength != kUnlimitedLine && end - start_ > maxLength) {
                throw NetError(NetErrorKind::LineTooLong, "Line too long");
            }
            std::string line = buf_.substr(start_, end - start_);
            start_ = end + endLength;
            if (start_ == buf_.size()) {
                buf_.clear();
                start_ = 0;
            }
            return line;
        }
        scanned = Buffered() > 0 ? Buffered() - 1 : 0;
        // One more byte than the limit may be the CR of the line end.
        if (maxLength != kUnlimitedLine && Buffered() > maxLength + 1) {
            throw NetError(NetErrorKind::LineTooLong, "Line too long");
        }
        Fill(timeout);
    }
}

bool LineReader::ReadPiece(Millis timeout, std::size_t maxPiece, std::string& piece) {
    if (maxPiece < 2) maxPiece = 2;
    piece.clear();
    std::size_t scanned = 0;
    for (;;) {
        std::size_t endLength = 0;
        const std::size_t end = FindLineEnd(start_ + scanned, endLength);
        if (end != std::string::npos && end - start_ <= maxPiece) {
            piece.assign(buf_, start_, end - start_);
            start_ = end + endLength;
            if (start_ == buf_.size()) {
                buf_.clear();
                start_ = 0;
            }
            return true;
        }
        // With the byte past the piece in hand, no line end starts inside the
        // piece, unless that byte is a CR whose LF has not come yet.
        const bool maybeEndNext = Buffered() == maxPiece + 1 && buf_[start_ + maxPiece] == '\r';
        if (Buffered() > maxPiece && !maybeEndNext) {
            piece.assign(buf_, start_, maxPiece);
            start_ += maxPiece;
            return false;
        }
        scanned = Buffered() > 0 ? Buffered() - 1 : 0;
        Fill(timeout);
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
