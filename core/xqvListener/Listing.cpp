// The listing commands: LIST, STAT, UIDL, DELE, TOP and RSET, answered from
// the session's message table, and the purge of black-listed mail at STAT.
// A listing is read line by line into the table and the client's lines are
// made from it, so that a mailbox of millions of messages is never held as text.
#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/xqvListener/xqvListener.h"
#include "core/xqvXMLStorage/MessageFolder.h"

namespace xqvListener {

using platform::net::kMaxCommandLine;

namespace {

constexpr const char* kUnknownNumber = "-ERR Unknown message number";
constexpr const char* kCheckingCaption = "Checking message headers...";

std::string Num(uint64_t n) { return std::to_string(n); }

// A listing beyond the table's bound: the client has had its -ERR, and the
// server's reply, read only in part, leaves the session nothing to go on with.
class TListingRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The lines of a multi-line reply to the client: each logged, and sent in
// blocks rather than a write a line.
class TClientLines {
  public:
    TClientLines(TListener& listener, platform::net::LineStream& client,
                 std::chrono::milliseconds timeout)
        : listener_(listener), client_(client), timeout_(timeout) {}
    void Add(const std::string& line) {
        listener_.Log(kKindServer, line);
        block_.append(line).append("\r\n");
        if (block_.size() >= platform::net::kLinePiece) Flush();
    }
    void Flush() {
        if (block_.empty()) return;
        client_.WriteAll(block_, timeout_);
        block_.clear();
    }

  private:
    TListener& listener_;
    platform::net::LineStream& client_;
    std::chrono::milliseconds timeout_;
    std::string block_;
};

}  // namespace

bool TListener::ReadServerListing(const char* logText, std::string& status,
                                  TMessageTable::TServerListing* current) {
    auto deadline = ReplyDeadline();
    status = AskServer("LIST", logText);
    if (IsErr(status)) return false;
    if (!current) table_.BeginFill(sessionOptions_.Scan);
    for (uint32_t count = 1;; ++count) {
        const std::string line = ReadServerLine(kMaxCommandLine);
        Log(kKindServer, line);
        if (line == ".") break;
        // The server's own number, so that later gaps never shift a message.
        const uint32_t number = ParseMessageNumber(LineField(line, 0)).value_or(count);
        const auto size = static_cast<uint32_t>(Whole32OrZero(LineField(line, 1)));
        if (current) {
            current->Listed(number, size);
        } else if (!table_.AddServerEntry(number, size)) {
            table_.Clear();
            const std::string refusal =
                "-ERR The mailbox lists more than " + Num(kMaxListedMessages) + " messages";
            Reply(refusal);
            throw TListingRefused(refusal);
        }
    }
    if (!current) {
        TMsgArray released;
        main_.Call([&] { main_.Port()->ReleasedList(settings_.AccountUID, released); });
        table_.FinishFill(std::move(released));
    }
    return true;
}

void TListener::FetchServerList() {
    std::string status;
    ReadServerListing("LIST(SERVER)", status, nullptr);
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
    // Once the table is filled, the server's current listing says which of
    // its messages are left; the numbers the client sees stay the table's.
    std::optional<TMessageTable::TServerListing> current;
    if (table_.Filled()) current.emplace(table_);
    if (!ReadServerListing("LIST", status, current ? &*current : nullptr)) {
        WriteClient(status);
        return TNext::Continue;
    }
    TClientLines out(*this, *client_, settings_.ReadTimeout);
    table_.List(current ? &*current : nullptr, [&](const std::string& l) { out.Add(l); });
    out.Add(".");
    out.Flush();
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
            if (!main_.PostProgress({sessionKey_, kCheckingCaption, total, current})) {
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
    } catch (const TListingRefused&) {
        throw;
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
            main_.Call(
                [&] { messages += main_.Port()->CountReleased(settings_.AccountUID, octets); });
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
        } catch (const TListingRefused&) {
            throw;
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
    // The server's lines go on to the client as they come, the released
    // entries after them; with any, the status line counts the table's entries.
    const std::vector<std::string> released = table_.ReleasedUidlLines();
    if (!released.empty()) status = "+OK " + Num(table_.EntriesLeft()) + " messages";
    TClientLines out(*this, *client_, settings_.ReadTimeout);
    out.Add(status);
    for (;;) {
        // What has come so far goes out before the proxy waits for more.
        if (!server_->HasUnread()) out.Flush();
        const std::string l = ReadServerLine();
        Log(kKindServer, l);
        if (l == "." || l.empty()) break;
        // The server's number becomes the client's; a message the client's
        // table does not hold is not the client's to see.
        if (const auto translated = table_.ClientUidlLine(l)) out.Add(*translated);
    }
    for (const std::string& r : released) out.Add(r);
    out.Add(".");
    out.Flush();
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
    const TMessageData chosen = *entry;
    const auto count = static_cast<uint64_t>(*ParseWhole(bodyLines));
    if (chosen.Released) return TopOfReleased(chosen, count);
    return TopOfServer(chosen, count);
}

}  // namespace xqvListener
