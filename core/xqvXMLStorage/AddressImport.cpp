#include "core/xqvXMLStorage/AddressImport.h"

#include <algorithm>

#include "core/xqvXMLStorage/AddressList.h"
#include "platform/files/ReadFile.h"
#include "shared/EudoraFiles/EudoraFiles.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvXMLStorage {

namespace {

// The tag bytes, the bytes taken after them and the leading bytes dropped.
constexpr char kTag0 = 0x03;
constexpr char kTag1 = 0x30;
constexpr size_t kCandidateBytes = 78;
constexpr size_t kSkippedBytes = 3;
// Zero bytes are removed from this many leading positions (UTF-16 high bytes).
constexpr size_t kZeroWalk = 48;
// The scan goes on while this many bytes are left.
constexpr size_t kMinLeft = 6;

// One byte per character, as the bytes stand for Latin-1 text.
std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// The address of one candidate's bytes; empty when there is none.
std::string Candidate(std::string text, bool wholeRead) {
    text.erase(0, std::min(text.size(), kSkippedBytes));
    const size_t end = text.find(std::string_view("\0\0\0", 3));
    if (end != std::string::npos)
        text.resize(end);
    else if (!wholeRead)
        return {};  // the file ends inside the text
    for (size_t i = 0; i < kZeroWalk && i < text.size(); ++i) {
        if (text[i] == '\0') text.erase(i, 1);
    }
    const auto low = std::find_if(text.begin(), text.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < '-'; });
    text.erase(low, text.end());
    if (text.find('@') == std::string::npos || text.find('.') == std::string::npos) return {};
    return Latin1ToUtf8(text);
}

}  // namespace

std::vector<std::string> ScanAddressBook(std::string_view bytes) {
    std::vector<std::string> found;
    const size_t n = bytes.size();
    size_t pos = 0;
    do {
        if (n - pos >= 2 && bytes[pos] == kTag0 && bytes[pos + 1] == kTag1) {
            pos += 2;
            const size_t take = std::min(kCandidateBytes, n - pos);
            std::string address =
                Candidate(std::string(bytes.substr(pos, take)), take == kCandidateBytes);
            pos += take;
            if (!address.empty()) found.push_back(std::move(address));
        } else {
            ++pos;
        }
    } while (pos <= n && n - pos >= kMinLeft);
    return found;
}

size_t TXMLList::ImportWAB() {
    using namespace RegistryCalls;
    if (!RegistryValueExists(HKEY_CURRENT_USER, kWabFileNameKey, "")) return 0;
    return ScanWABFile(GetRegistryString(HKEY_CURRENT_USER, kWabFileNameKey, ""));
}

size_t TXMLList::ScanWABFile(const std::string& path) {
    std::string bytes;
    if (path.empty() || platform::files::ReadRegularFile(path, bytes, kAddressBookLimit) !=
                            platform::files::TReadResult::Read)
        return 0;
    return AddAddresses(ScanAddressBook(bytes));
}

std::vector<std::string> NicknameAddresses(std::string_view text) {
    std::vector<std::string> addresses;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, 5) != "alias") continue;
        std::vector<std::string> parts;
        xqvUtils::SplitString(xqvUtils::ExtractField(line, ' ', 2), ',', &parts);
        for (std::string& part : parts) addresses.push_back(std::move(part));
    }
    return addresses;
}

size_t ImportEudoraAddressBook(TXMLList& list) {
    const std::string dataPath = RegistryCalls::GetRegistryString(
        RegistryCalls::HKEY_CURRENT_USER, EudoraFiles::kDataPathKey, EudoraFiles::kDataPathValue);
    // Without it the file would be looked for wherever the process happens to be.
    if (dataPath.empty() || dataPath.front() != '/') return 0;
    std::string file = xqvUtils::ParentFolder(dataPath);
    if (file.back() != '/') file += '/';
    file += kEudoraNicknameFile;
    std::string text;
    if (platform::files::ReadRegularFile(file, text, kAddressBookLimit) !=
        platform::files::TReadResult::Read)
        return 0;
    // A line that the limit cut off is not a whole line.
    if (text.size() == kAddressBookLimit) {
        const size_t lastEnd = text.rfind('\n');
        text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
    }
    return list.AddAddresses(NicknameAddresses(text));
}

}  // namespace xqvXMLStorage
