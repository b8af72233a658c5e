// The listing commands: LIST, STAT, UIDL, DELE, TOP and RSET, answered from
// the session's message table, and the purge of black-listed mail at STAT.
#include <algorithm>
#include <stdexcept>

#include "core/xqvListener/xqvListener.h"
#include "core/xqvXMLStorage/MessageFolder.h"

namespace xqvListener {

using platform::net::kMaxCommandLine;

namespace {

constexpr const char* kUnknownNumber = "-ERR Unknown message number";
constexpr const char* kCheckingCaption = "Checking message headers...";

std::string Num(uint64_t n) { return std::to_string(n); }

}  // namespace

bool TListener::ReadServerListing(const char* logText, std::string& status,
                                  std::vector<TListingLine>& lines) {
    auto deadline = ReplyDeadline();
    status = AskServer("LIST", logText);
    if (IsErr(status)) return false;
    lines.clear();
    for (uint32_t count = 1;; ++count) {
        const std::string line = ReadServerLine(kMaxCommandLine);
        Log(kKindServer, line);
        if (line == ".") return true;
        // The server's own number, so that later gaps never shift a message.
        const auto number = ParseMessageNumber(LineField(line, 0));
        lines.push_back(
            {number.value_or(count), static_cast<uint64_t>(Whole32OrZero(LineField(line, 1)))});
    }
}

void TListener::FillTable(const std::vector<TListingLine>& lines) {
    TMsgArray entries = TMessageTable::ServerEntries(lines, sessionOptions_.Scan);
    main_.Call(
        [&] { main_.Options()->GetQuarantine().GetDeliveryList(settings_.AccountUID, entries); });
    table_.Fill(std::move(entries));
}

void TListener::FetchServerList() {
    std::string status;
    std::vector<TListingLine> lines;
    if (ReadServerListing("LIST(SERVER)", status, lines)) FillTable(lines);
}

bool TListener::EnsureTable() {
    if (!table_.Filled()) FetchServerList();
    return table_.Filled();
}

TListener::TNext TListener::HandleRset(const std::string& line) {
    const std::string reply = AskServer(line, LoggedClientLine(line));
    if (IsOk(reply)) {
        // The server has undone the purge too; black-listed mail must still go.
        for (const uint32_t number : table_.Restore()) {
            if (IsOk(AskServer("DELE " + Num(number), "DELE " + Num(number) + "\r\n"))) {
                table_.DeletedOnServer(number);
            }
        }
    }
    WriteClient(reply);
    return TNext::Continue;
}

TListener::TNext TListener::HandleList(const std::string& /*line*/) {
    std::string status;
    std::vector<TListingLine> lines;
    if (!ReadServerListing("LIST", status, lines)) {
        WriteClient(status);
        return TNext::Continue;
    }
    if (!table_.Filled()) FillTable(lines);
    // The server's current listing says which of its messages are left; the
    // numbers the client sees stay those of the table.
    TMessageTable::TListing listing = table_.List(lines);
    Reply(listing.Status);
    listing.Lines.push_back(".");
    WriteClientLines(listing.Lines);
    return TNext::Continue;
}

TListener::TNext TListener::AnswerOne(const std::string& line, const char* command) {
    Log(kKindClient, LoggedClientLine(line));
    std::string reply = kUnknownNumber;
    const TMessageData* entry = EnsureTable() ? table_.Entry(LineField(line, 1)) : nullptr;
    if (entry && !table_.IsDeleted(*entry)) {
        const std::string n = Num(table_.ClientNumber(*entry));
        if (entry->Released) {
            // Released messages are ours: their size or id comes from the table.
            reply = "+OK " + n + " " +
                    (std::string_view(command) == "LIST" ? Num(entry->Size) : entry->FileName);
        } else {
            WriteServer(std::string(command) + " " + Num(entry->Number));
            reply = ReadServerLine();
            if (IsOk(reply)) reply = "+OK " + n + " " + std::string(LineField(reply, 2));
        }
    }
    Reply(reply);
    return TNext::Continue;
}

TListener::TNext TListener::HandleListN(const std::string& line) { return AnswerOne(line, "LIST"); }

TListener::TNext TListener::HandleUidlN(const std::string& line) { return AnswerOne(line, "UIDL"); }

bool TListener::ServerHasTop() {
    auto deadline = ReplyDeadline();
    const std::string status = AskServer("CAPA");
    if (IsErr(status)) return false;
    bool top = status == "TOP";
    for (;;) {
        const std::string line = ReadServerLine();
        Log(kKindServer, line);
        if (line == "." || line.empty()) return top;
        if (line == "TOP") top = true;
    }
}

TListMatch TListener::CheckHeaders(uint32_t serverNumber) {
    auto deadline = ReplyDeadline();
    const std::string top = "TOP " + Num(serverNumber) + " 0";
    if (IsErr(AskServer(top, top + "\r\n"))) return TListMatch::None;
    // One byte over the reader's limit tells it that the header was cut.
    constexpr size_t kKept = xqvMessage::kMaxHeaderBytes + 1;
    std::string header;
    uint64_t lineLength = 0;
    ReadReplyBody([&](std::string_view text, bool starts, bool ends) {
        lineLength += text.size();
        if (ends) {
            log_.Dots(kKindServer, lineLength);
            lineLength = 0;
        }
        if (header.size() >= kKept) return;
        header.append(starts ? UnstuffLine(text) : text);
        if (ends) header.append("\r\n");
        if (header.size() > kKept) header.resize(kKept);
    });
    Log(kKindServer, ".");
    const std::string from = xqvMessage::ParseMessageHeader(header).FromAddress;
    return from.empty() ? TListMatch::None : classifier_.MatchSender(from);
}

void TListener::PurgeBlacklisted() {
    try {
        auto checkOne = [&](uint32_t serverNumber, int32_t current, int32_t total) {
            if (!main_.SendProgress({sessionKey_, kCheckingCaption, total, current})) {
                throw std::runtime_error("The listener is stopping");
            }
            if (CheckHeaders(serverNumber) != TListMatch::BlackList) return;
            const std::string dele = "DELE " + Num(serverNumber);
            if (IsOk(AskServer(dele, dele + "\r\n"))) table_.Purged(serverNumber);
        };
        if (!table_.Filled() && !table_.ServerHasGaps()) {
            // Nothing is deleted yet, so the server numbers its messages 1 to count;
            // the table made after the purge then has no gaps.
            const std::string reply = AskServer("STAT");
            const auto count = ParseWhole(LineField(reply, 1));
            const int32_t total = IsErr(reply) || !count || *count < 1 || *count > INT32_MAX
                                      ? 0
                                      : static_cast<int32_t>(*count);
            for (int32_t i = 1; i <= total; ++i) checkOne(static_cast<uint32_t>(i), i, total);
            return;
        }
        if (!EnsureTable()) return;
        const std::vector<uint32_t> numbers = table_.ServerNumbersLeft();
        const auto total = static_cast<int32_t>(std::min<size_t>(numbers.size(), INT32_MAX));
        for (int32_t i = 0; i < total; ++i) checkOne(numbers[static_cast<size_t>(i)], i + 1, total);
    } catch (const std::exception& e) {
        Log(kKindDebug, std::string("688: ") + e.what());
    }
}

TListener::TNext TListener::HandleStat(const std::string& line) {
    if (sessionOptions_.DeleteBlacklisted && ServerHasTop()) PurgeBlacklisted();
    std::string reply = AskServer(line, LoggedClientLine(line));
    const auto count = ParseWhole(LineField(reply, 1));
    if (!IsErr(reply) && count) {
        int64_t messages = *count;
        uint64_t octets = static_cast<uint64_t>(Whole32OrZero(LineField(reply, 2)));
        if (table_.Filled()) {
            // The released messages this session's table offers.
            const TMessageTable::TCount released = table_.ReleasedLeft();
            messages += released.Messages;
            octets += released.Octets;
        } else {
            main_.Call([&] {
                messages +=
                    main_.Options()->GetQuarantine().CountDeliveries(settings_.AccountUID, octets);
            });
        }
        reply = "+OK " + std::to_string(messages) + " " + Num(octets);
    }
    Reply(reply);
    return TNext::Continue;
}

TListener::TNext TListener::HandleDele(const std::string& line) {
    std::string reply = kUnknownNumber;
    const TMessageData* entry = EnsureTable() ? table_.Entry(LineField(line, 1)) : nullptr;
    if (entry && entry->Released) {
        // Only acknowledged: the row stays released until it is retrieved.
        reply = "+OK";
        table_.Deleted(*entry);
    } else {
        Log(kKindClient, LoggedClientLine(line));
        if (entry) {
            WriteServer("DELE " + Num(entry->Number));
            reply = ReadServerLine();
            if (IsOk(reply)) table_.Deleted(*entry);
        }
    }
    Reply(reply);
    return TNext::Continue;
}

TListener::TNext TListener::HandleUidl(const std::string& line) {
    if (!table_.Filled()) {
        try {
            FetchServerList();
        } catch (const std::exception& e) {
            Log(kKindDebug, std::string("581: ") + e.what());
        }
    }
    auto deadline = ReplyDeadline();
    std::string status = AskServer(line, LoggedClientLine(line));
    if (IsErr(status)) {
        WriteClient(status);
        return TNext::Continue;
    }
    std::vector<std::string> lines;
    for (;;) {
        const std::string l = ReadServerLine();
        Log(kKindServer, l);
        if (l == "." || l.empty()) break;
        // The server's number becomes the client's; a message the client's
        // table does not hold is not the client's to see.
        if (auto translated = table_.ClientUidlLine(l)) lines.push_back(std::move(*translated));
    }
    const std::vector<std::string> released = table_.ReleasedUidlLines();
    lines.insert(lines.end(), released.begin(), released.end());
    if (!released.empty()) status = "+OK " + Num(lines.size()) + " messages";
    lines.insert(lines.begin(), status);
    lines.push_back(".");
    WriteClientLines(lines);
    return TNext::Continue;
}

TListener::TNext TListener::HandleTop(const std::string& line) {
    Log(kKindClient, LoggedClientLine(line));
    const TMessageData* entry = EnsureTable() ? table_.Entry(LineField(line, 1)) : nullptr;
    const std::string_view bodyLines = LineField(line, 2);
    if (!entry || table_.IsDeleted(*entry) || !ParseWhole(bodyLines) ||
        *ParseWhole(bodyLines) < 0) {
        Reply(kUnknownNumber);
        return TNext::Continue;
    }
    if (entry->Released) {
        TopOfReleased(*entry, bodyLines);
        return TNext::Continue;
    }
    const TMessageData chosen = *entry;
    return TopOfServer(chosen, static_cast<uint64_t>(*ParseWhole(bodyLines)));
}

}  // namespace xqvListener
