// The message-header reader on any bytes: it must never fail on content, the
// file reader must see what the in-memory one sees, and every header line it
// reports must be one the message holds.
#include <string>

#include "FuzzSupport.h"
#include "core/xqvMessage/xqvMessage.h"

namespace {

// Both headers must match field by field and line by line.
void SameHeader(const xqvMessage::TMessageHeader& a, const xqvMessage::TMessageHeader& b) {
    FUZZ_CHECK(a.FromName == b.FromName && a.FromAddress == b.FromAddress &&
                   a.FromText == b.FromText && a.ReplyTo == b.ReplyTo && a.To == b.To &&
                   a.Subject == b.Subject && a.DateSeconds == b.DateSeconds,
               "the file reader and the memory reader disagree on a field");
    // The sizes are compared first, so the loop below indexes b.Lines only within range.
    FUZZ_CHECK(a.Lines.size() == b.Lines.size(),
               "the file reader and the memory reader see different header lines");
    for (size_t i = 0; i < a.Lines.size(); ++i) {
        FUZZ_CHECK(a.Lines[i].Name == b.Lines[i].Name &&
                       a.Lines[i].RawValue == b.Lines[i].RawValue &&
                       a.Lines[i].Value == b.Lines[i].Value,
                   "header line " + std::to_string(i) + " differs between the readers");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view message = fuzzsupport::AsText(data, size);
    const auto header = xqvMessage::ParseMessageHeader(message);
    for (const auto& line : header.Lines) {
        FUZZ_CHECK(!line.Name.empty(), "a header line without a name");
        // This only checks that the text occurs somewhere in the message, not where it occurs.
        FUZZ_CHECK(message.find(line.Name) != std::string_view::npos,
                   "a header name the message does not hold: " + line.Name);
        FUZZ_CHECK(message.find(line.RawValue) != std::string_view::npos,
                   "a raw header value the message does not hold: " + line.RawValue);
    }
    // The results are discarded: the address parser runs on the From text and on the first raw
    // line only to catch crashes.
    xqvMessage::ParseAddress(header.FromText);
    xqvMessage::ParseAddress(message.substr(0, message.find('\n')));

    // Built once, so every input overwrites the same file in the run's folder.
    static const std::string file = fuzzsupport::RunFolder() + "/message.eml";
    fuzzsupport::WriteFile(file, message);
    xqvMessage::TMessageHeader fromFile;
    // The file reader fills fromFile and reports success, which must hold for any bytes.
    FUZZ_CHECK(xqvMessage::ReadMessageHeader(file, fromFile), "a written message cannot be read");
    SameHeader(header, fromFile);
    return 0;
}
