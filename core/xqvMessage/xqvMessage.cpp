#include "core/xqvMessage/xqvMessage.h"

#include <gmime/gmime.h>

#include <fstream>
#include <mutex>

namespace xqvMessage {

namespace {

// Releases a GObject reference when the scope ends.
template <typename T>
struct TRef {
    T* ptr = nullptr;
    explicit TRef(T* p) : ptr(p) {}
    ~TRef() {
        if (ptr != nullptr) g_object_unref(ptr);
    }
    TRef(const TRef&) = delete;
    TRef& operator=(const TRef&) = delete;
};

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// The mailboxes of a list in order, the members of groups included.
void CollectMailboxes(InternetAddressList* list, std::vector<InternetAddressMailbox*>& out) {
    if (list == nullptr) return;
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            out.push_back(INTERNET_ADDRESS_MAILBOX(address));
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            CollectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)),
                             out);
        }
    }
}

// Where the header block ends: after the first empty line, or the whole text.
size_t HeaderEnd(std::string_view text) {
    if (text.starts_with("\n")) return 1;
    if (text.starts_with("\r\n")) return 2;
    for (size_t pos = text.find('\n'); pos != std::string_view::npos;
         pos = text.find('\n', pos + 1)) {
        const std::string_view rest = text.substr(pos + 1);
        if (rest.starts_with("\n")) return pos + 2;
        if (rest.starts_with("\r\n")) return pos + 3;
    }
    return text.size();
}

// A line that starts a header field: a name of visible characters, then a
// colon (blanks before the colon are old syntax, still read).
bool IsFieldLine(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

// The header block with what the parser would stumble on left out, so that
// one bad line never hides the others: lines that start no field ("X Junk: v",
// a name without a colon), folded lines with no field before them, and a last
// line that the size cut left without its end (cut is set).
std::string UsableFields(std::string_view block, bool cut) {
    if (cut) {
        const size_t lastEnd = block.rfind('\n');
        block =
            lastEnd == std::string_view::npos ? std::string_view() : block.substr(0, lastEnd + 1);
    }
    std::string out;
    out.reserve(block.size() + 2);
    bool inField = false;
    while (!block.empty()) {
        const size_t lf = block.find('\n');
        const size_t length = lf == std::string_view::npos ? block.size() : lf + 1;
        const std::string_view line = block.substr(0, length);
        block.remove_prefix(length);
        if (line.front() == ' ' || line.front() == '\t') {
            if (inField) out.append(line);
            continue;
        }
        std::string_view text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        if (text.empty()) break;  // the end of the header block
        inField = IsFieldLine(text);
        if (inField) out.append(line);
    }
    if (!out.empty() && out.back() != '\n') out.append("\r\n");
    return out;
}

std::string Trimmed(const char* raw) {
    std::string value = Text(raw);
    size_t start = 0;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
    size_t end = value.size();
    while (end > start && (value[end - 1] == '\n' || value[end - 1] == '\r')) --end;
    return value.substr(start, end - start);
}

}  // namespace

void EnsureGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

TMessageHeader ParseMessageHeader(std::string_view message) {
    EnsureGMime();
    TMessageHeader header;
    std::string_view block = message.substr(0, HeaderEnd(message));
    const bool cut = block.size() > kMaxHeaderBytes;
    if (cut) block = block.substr(0, kMaxHeaderBytes);
    const std::string fields = UsableFields(block, cut);
    if (fields.empty()) return header;

    TRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(fields.data(), fields.size()));
    TRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
    g_mime_parser_set_format(parser.ptr, GMIME_FORMAT_MESSAGE);
    TRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.ptr, nullptr));
    if (msg.ptr == nullptr) return header;

    std::vector<InternetAddressMailbox*> from;
    CollectMailboxes(g_mime_message_get_from(msg.ptr), from);
    if (!from.empty()) {
        header.FromName = Text(internet_address_get_name(INTERNET_ADDRESS(from.front())));
        header.FromAddress = Text(internet_address_mailbox_get_addr(from.front()));
        header.FromText = header.FromName.empty()
                              ? header.FromAddress
                              : header.FromName + " <" + header.FromAddress + ">";
    }
    std::vector<InternetAddressMailbox*> replyTo;
    CollectMailboxes(g_mime_message_get_reply_to(msg.ptr), replyTo);
    for (InternetAddressMailbox* mailbox : replyTo) {
        std::string address = Text(internet_address_mailbox_get_addr(mailbox));
        if (!address.empty()) header.ReplyTo.push_back(std::move(address));
    }
    header.Subject = Text(g_mime_message_get_subject(msg.ptr));
    header.To = Text(g_mime_object_get_header(GMIME_OBJECT(msg.ptr), "To"));
    // Owned by the message.
    if (GDateTime* date = g_mime_message_get_date(msg.ptr))
        header.DateSeconds = g_date_time_to_unix(date);

    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(msg.ptr));
    const int count = list != nullptr ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        header.Lines.push_back({Text(g_mime_header_get_name(h)),
                                Trimmed(g_mime_header_get_raw_value(h)),
                                Text(g_mime_header_get_value(h))});
    }
    return header;
}

bool ReadMessageHeader(const std::string& path, TMessageHeader& header) {
    header = TMessageHeader{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Read only as far as the header block goes, and never past the limit.
    std::string text;
    char chunk[16384];
    // One byte past the limit tells the parser that the header was cut there.
    while (text.size() <= kMaxHeaderBytes) {
        in.read(chunk, sizeof chunk);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
        if (HeaderEnd(text) < text.size()) break;
        if (!in) break;
    }
    if (in.bad()) return false;
    header = ParseMessageHeader(text);
    return true;
}

std::string ParseAddress(std::string_view text) {
    EnsureGMime();
    const std::string copy(text);
    InternetAddressList* list = internet_address_list_parse(nullptr, copy.c_str());
    if (list == nullptr) return {};
    TRef<InternetAddressList> hold(list);
    std::vector<InternetAddressMailbox*> mailboxes;
    CollectMailboxes(list, mailboxes);
    for (InternetAddressMailbox* mailbox : mailboxes) {
        std::string address = Text(internet_address_mailbox_get_addr(mailbox));
        if (!address.empty()) return address;
    }
    return {};
}

}  // namespace xqvMessage
