// RETR: a released message is served from the quarantine, a message over the
// scan limit is relayed unexamined, and every other one is fetched into a
// private temporary file, classified, and delivered or replaced (Delivery.h).
// The client always gets a complete reply. TOP is fetched the same way: a
// reply that holds the whole message is one more way of retrieving it
// (clients fetch whole messages with TOP n and a huge n, or with the very
// count of the message's lines), told by asking the server for one line more.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/xqvListener/xqvListener.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/files/ReadFile.h"
#include "platform/files/TempFiles.h"
#include "platform/log/ProgramLog.h"
#include "shared/xqvUtils/Cipher.h"

namespace xqvListener {

using platform::files::TTempFile;
using xqvMessage::TMessageHeader;

namespace {

constexpr const char* kUnknownNumber = "-ERR Unknown message number";
// The most bytes of a body relayed at once, unlogged.
constexpr size_t kRelayBlock = 1 << 18;
// The most bytes of a TOP reply held in memory (and sent in one write).
constexpr uint64_t kTopInOneWrite = 1 << 16;

// The body lines TOP asks the server for: one more than the client's count,
// so that a reply without it is known to hold the whole message. A count at
// the top of what a server may read as a number is asked as it is: a message
// of that many lines is beyond any mailbox.
uint64_t TopCountOfServer(uint64_t bodyLines) {
    constexpr uint64_t kMostCountAskedPast = INT32_MAX;
    return bodyLines < kMostCountAskedPast ? bodyLines + 1 : bodyLines;
}

// Whether the header and that many body lines are all of a message file:
// TOP of it then answers as RETR does.
bool TopHoldsWholeFile(const std::string& path, uint64_t bodyLines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("The message file cannot be opened");
    TDotStuffer stuffer(bodyLines);
    std::vector<char> block(1 << 16);
    std::string ignored;
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())), in.gcount() > 0) {
        ignored.clear();
        if (!stuffer.Feed(std::string_view(block.data(), static_cast<size_t>(in.gcount())),
                          ignored))
            return false;
    }
    if (in.bad()) throw std::runtime_error("The message file cannot be read");
    return true;
}

// A temporary message file, removed when it goes; throws when none can be made.
TTempFile NewMessageFile(std::string_view prefix) {
    TTempFile file(prefix);
    if (!file.Made()) throw std::runtime_error("No temporary file could be made");
    return file;
}

class TMessageFileWriter {
  public:
    // cap: the most bytes worth keeping; past it the file is given up.
    explicit TMessageFileWriter(const std::string& path, std::optional<uint64_t> cap = std::nullopt)
        : out_(path, std::ios::binary | std::ios::trunc), cap_(cap) {
        if (!out_) throw std::runtime_error("The message file cannot be written");
    }
    // One piece of a line from the server, its dot stuffing removed.
    void Piece(std::string_view text, bool starts, bool ends) {
        lines_.Piece(text, starts, ends);
        if (starts) text = UnstuffLine(text);
        if (over_) return;
        written_ += text.size() + (ends ? 2 : 0);
        if (cap_ && written_ > *cap_) {
            over_ = true;
            out_.close();
            return;
        }
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (ends) out_.write("\r\n", 2);
    }
    // A block of the body as the server sent it (stuffed, CR LF kept).
    void Block(std::string_view block) {
        size_t from = 0;
        while (from < block.size() && !over_) {
            const size_t lf = block.find('\n', from);
            const size_t to = lf == std::string_view::npos ? block.size() : lf + 1;
            std::string_view part = block.substr(from, to - from);
            if (lineStart_ && part.starts_with('.')) part.remove_prefix(1);
            lineStart_ = lf != std::string_view::npos && lf > 0 && block[lf - 1] == '\r';
            written_ += part.size();
            if (cap_ && written_ > *cap_) {
                over_ = true;
                out_.close();
                return;
            }
            out_.write(part.data(), static_cast<std::streamsize>(part.size()));
            from = to;
        }
    }
    void Finish() {
        if (over_) return;
        out_.flush();
        if (!out_) throw std::runtime_error("The message file cannot be written");
    }
    // More came than the cap: the file holds only a part.
    bool Over() const { return over_; }
    // The body lines of what came through Piece.
    uint64_t BodyLines() const { return lines_.Count(); }

  private:
    std::ofstream out_;
    std::optional<uint64_t> cap_;
    uint64_t written_ = 0;
    bool over_ = false;
    bool lineStart_ = true;  // of Block's input
    TBodyLines lines_;
};

}  // namespace

TListener::TNext TListener::HandleRetr(const std::string& line) {
    const std::string_view field = LineField(line, 1);
    const auto n = ParseWhole(field);
    if (!n) {
        Log(kKindDebug, "498: '" + std::string(field) + "' is not a message number");
        Reply(kUnknownNumber);
        return TNext::Continue;
    }
    Log(kKindDebug, "RETR " + std::to_string(*n));
    const TMessageData* entry = EnsureTable() ? table_.Entry(field) : nullptr;
    if (!entry || table_.IsDeleted(*entry)) {
        Reply(kUnknownNumber);
        return TNext::Continue;
    }
    SendRetrievalProgress(*entry);
    // A copy: the steps below may call the main thread, never the table's owner.
    const TMessageData chosen = *entry;
    if (chosen.Released) {
        Log(kKindDebug, "DELIVERING CLEARED...");
        const TNext next = DeliverReleased(chosen);
        Log(kKindDebug, "CLEARED DELIVERED!");
        return next;
    }
    if (chosen.Examine) return ProcessMessage(chosen);
    return PassThrough(chosen);
}

void TListener::SendRetrievalProgress(const TMessageData& entry) {
    const uint64_t sum = table_.TotalSize();
    TProgressRecord progress{sessionKey_, kReceivingCaption, 0, 0};
    if (sum > 0) {
        progress.Total = static_cast<int32_t>(static_cast<uint32_t>(sum));
        progress.Current = static_cast<int32_t>(static_cast<uint32_t>(entry.Size));
    } else {
        progress.Total = static_cast<int32_t>(table_.Size());
        progress.Current = 1;
    }
    main_.PostProgress(progress);
}

TListener::TNext TListener::ProcessMessage(const TMessageData& entry) {
    TTempFile file = NewMessageFile("inco");
    Log(kKindDebug, "READY TO GET MESSAGE");
    const TFetch fetched = FetchToFile(entry, file.Path());
    if (fetched != TFetch::Fetched) {
        Log(kKindDebug, "UNABLE TO GET MESSAGE FROM SERVER");
        Reply("-ERR Unable to fetch message");
        // After a broken transfer the server's next lines would be taken for
        // replies to other commands.
        return fetched == TFetch::Broken ? TNext::End : TNext::Continue;
    }
    Log(kKindDebug, "MESSAGE RECEIVED");
    // A client that has gone gets nothing: nothing is judged, stored or counted.
    EnsureClientThere();
    return JudgeAndDeliver(std::move(file));
}

TListener::TNext TListener::JudgeAndDeliver(TTempFile file) {
    TMessageHeader header;
    if (!xqvMessage::ReadMessageHeader(file.Path(), header)) {
        // Never let one message block the mailbox: it goes through as good mail.
        Log(kKindDebug, "UNREADABLE MESSAGE HEADER: DELIVERED UNCHECKED");
        main_.CountMail(1, 0);
        delivery_->Deliver(file.Path());
        delivery_->StoreLater(std::move(file), header);
        return TNext::Continue;
    }

    const TVerdict verdict = classifier_.Classify(file.Path(), header);
    if (WasScored(verdict)) EnsureClientThere();  // scoring takes a while
    switch (verdict) {
        case TVerdict::Blacklisted:
            main_.CountMail(0, 1);
            Log(kKindDebug, "MESSAGE BLACKLISTED. DELETING");
            delivery_->Replace(file.Path(), header, kReasonBlacklisted, !DeleteBlacklistedOn());
            break;
        case TVerdict::Whitelisted:
            Log(kKindDebug, "MESSAGE WHITELISTED");
            main_.CountMail(1, 0);
            delivery_->Deliver(file.Path());
            delivery_->StoreLater(std::move(file), header);
            break;
        case TVerdict::OpenRelay:
            Log(kKindDebug, "OPEN-RELAY MESSAGE!");
            delivery_->Replace(file.Path(), header, kReasonOpenRelay, !QuarantineOff());
            main_.CountMail(0, 1);
            break;
        case TVerdict::Spam:
            Log(kKindDebug, "MESSAGE IS SPAM");
            main_.CountMail(0, 1);
            delivery_->Replace(file.Path(), header, kReasonSpam, !QuarantineOff());
            break;
        case TVerdict::Ham:
            Log(kKindDebug, "MESSAGE IS HAM");
            main_.CountMail(1, 0);
            Log(kKindDebug, "DELIVERING TO CLIENT");
            delivery_->Deliver(file.Path());
            Log(kKindDebug, "DELIVERED!");
            delivery_->StoreLater(std::move(file), header);
            break;
    }
    return TNext::Continue;
}

std::string TListener::AskServerRetr(const TMessageData& entry) {
    return AskServer("RETR " + std::to_string(entry.Number));
}

TListener::TFetch TListener::FetchToFile(const TMessageData& entry, const std::string& path) {
    try {
        TMessageFileWriter out(path);
        auto deadline = ReplyDeadline();
        if (IsErr(AskServerRetr(entry))) return TFetch::Refused;
        ReadReplyBody(
            [&](std::string_view text, bool starts, bool ends) { out.Piece(text, starts, ends); });
        out.Finish();
        return TFetch::Fetched;
    } catch (const std::exception& e) {
        Log(kKindDebug, std::string("Err 1604: ") + e.what());
        return TFetch::Broken;
    }
}

TListener::TNext TListener::TopOfServer(const TMessageData& entry, uint64_t bodyLines) {
    if (!entry.Examine) return RelayTop(entry, bodyLines);
    // The reply is held until its end tells whether it is the whole message:
    // in memory while it is small (a header preview), else in a file.
    std::string held;
    TTempFile file;
    std::ofstream spill;
    uint64_t spilled = 0;  // the bytes in the file
    uint64_t lineBytes = 0;
    TBodyLines lines;
    // The bytes of the reply up to the end of the client's own count, and up
    // to the line that ends at the size the server listed for the message.
    std::optional<uint64_t> countEnd, sizeEnd;
    bool blankPastSize = true;  // every line past sizeEnd is empty
    const auto spillHeld = [&] {
        file = NewMessageFile("inco");
        spill.open(file.Path(), std::ios::binary | std::ios::trunc);
        spill.write(held.data(), static_cast<std::streamsize>(held.size()));
        if (!spill) throw std::runtime_error("The message file cannot be written");
        spilled = held.size();
        held.clear();
    };
    const auto finishFile = [&] {
        if (!file.Made()) spillHeld();
        spill.write(held.data(), static_cast<std::streamsize>(held.size()));
        spilled += held.size();
        held.clear();
        spill.flush();
        if (!spill) throw std::runtime_error("The message file cannot be written");
        spill.close();
    };
    const uint64_t asked = TopCountOfServer(bodyLines);
    std::string status;
    {
        auto deadline = ReplyDeadline();
        WriteServer("TOP " + std::to_string(entry.Number) + " " + std::to_string(asked));
        status = ReadServerLine();
        Log(kKindServer, std::string(status.size(), '.'));
        if (IsErr(status)) {
            WriteClient(status);
            return TNext::Continue;
        }
        try {
            ReadReplyBody([&](std::string_view text, bool starts, bool ends) {
                // Logged as dots of the line as the server sent it.
                if (starts) lineBytes = 0;
                lineBytes += text.size();
                lines.Piece(text, starts, ends);
                held.append(starts ? UnstuffLine(text) : text);
                if (ends) {
                    held.append("\r\n");
                    log_.Dots(kKindServer, lineBytes);
                    const uint64_t at = spilled + held.size();
                    if (!countEnd && lines.InBody() && lines.Count() == bodyLines) countEnd = at;
                    if (sizeEnd)
                        blankPastSize = blankPastSize && lineBytes == 0;
                    else if (at == entry.Size)
                        sizeEnd = at;
                }
                if (!file.Made() && held.size() > kTopInOneWrite) spillHeld();
                if (file.Made() && held.size() >= platform::net::kLinePiece) {
                    spill.write(held.data(), static_cast<std::streamsize>(held.size()));
                    spilled += held.size();
                    held.clear();
                }
            });
            if (file.Made()) finishFile();
        } catch (const std::exception& e) {
            // A reply that never ended may be a whole spam cut just before
            // its end: as for RETR, none of it goes out, and the session ends
            // with its server out of step.
            Log(kKindDebug, std::string("Err 1604: ") + e.what());
            Log(kKindDebug, "UNABLE TO GET MESSAGE FROM SERVER");
            Reply("-ERR Unable to fetch message");
            return TNext::End;
        }
    }
    Log(kKindServer, ".");
    // A server may pad its reply past the message's end with empty lines:
    // what comes after the size it listed, when that is all there is.
    const bool padded = sizeEnd && blankPastSize && spilled + held.size() > *sizeEnd;
    // The whole message: fewer lines came than were asked for, or the
    // client's count covers the message up to its listed size and only
    // padding came after.
    if (lines.Count() < asked || (padded && countEnd && *countEnd >= *sizeEnd)) {
        Log(kKindDebug, "TOP " + std::to_string(entry.Number) + " IS THE WHOLE MESSAGE");
        if (padded && held.size() > *sizeEnd) held.resize(*sizeEnd);
        if (!file.Made()) finishFile();
        // The padding is none of the message: it gets what RETR would.
        if (padded && spilled > *sizeEnd) std::filesystem::resize_file(file.Path(), *sizeEnd);
        SendRetrievalProgress(entry);
        EnsureClientThere();
        return JudgeAndDeliver(std::move(file));
    }
    // Only part of the body: nothing to judge; the client gets the server's
    // reply to its own count, without the line asked for beyond it.
    if (!file.Made()) {
        // A header preview goes out in one write, as it came in.
        std::string reply = status + "\r\n";
        TDotStuffer stuffer(bodyLines);
        stuffer.Feed(held, reply);
        stuffer.Finish(reply);
        reply += ".\r\n";
        client_->WriteAll(reply, settings_.ReadTimeout);
        return TNext::Continue;
    }
    std::ifstream in(file.Path(), std::ios::binary);
    if (!in) throw std::runtime_error("The message file cannot be opened");
    WriteClient(status);
    delivery_->SendMessageFile(in, bodyLines);
    return TNext::Continue;
}

TListener::TNext TListener::RelayTop(const TMessageData& entry, uint64_t bodyLines) {
    // As PassThrough: relayed as it comes, kept for the delivery log when it
    // turns out to be the whole message.
    const bool keep = delivery_->KeepsInDeliveryLog(entry.Size);
    TTempFile file = keep ? NewMessageFile("incocl") : TTempFile();
    std::optional<TMessageFileWriter> out;
    if (keep) out.emplace(file.Path(), delivery_->DeliveryLogLimit());
    const uint64_t asked = TopCountOfServer(bodyLines);
    {
        auto deadline = ReplyDeadline();
        WriteServer("TOP " + std::to_string(entry.Number) + " " + std::to_string(asked));
        const std::string status = ReadServerLine();
        Log(kKindServer, std::string(status.size(), '.'));
        WriteClient(status);
        if (IsErr(status)) return TNext::Continue;
        if (out) {
            RelayMessageBody([&](std::string_view text, bool starts,
                                 bool ends) { out->Piece(text, starts, ends); },
                             bodyLines);
        } else {
            RelayMessageBody({}, bodyLines);
        }
    }
    if (!out) return TNext::Continue;
    out->Finish();
    if (out->Over() || out->BodyLines() >= asked) return TNext::Continue;
    EnsureClientThere();
    TMessageHeader header;
    xqvMessage::ReadMessageHeader(file.Path(), header);
    delivery_->StoreLater(std::move(file), header);
    return TNext::Continue;
}

TListener::TNext TListener::PassThrough(const TMessageData& entry) {
    // A message the delivery log would not keep goes straight through.
    const bool keep = delivery_->KeepsInDeliveryLog(entry.Size);
    TTempFile file = keep ? NewMessageFile("incocl") : TTempFile();
    bool kept = false;
    if (RelayMessage(entry, file.Path(), kept) == TFetch::Refused) return TNext::Continue;
    // What went out to a client that has gone was never received.
    EnsureClientThere();
    if (!kept) return TNext::Continue;
    // Recorded as delivered; never classified nor counted.
    TMessageHeader header;
    xqvMessage::ReadMessageHeader(file.Path(), header);
    delivery_->StoreLater(std::move(file), header);
    return TNext::Continue;
}

TListener::TFetch TListener::RelayMessage(const TMessageData& entry, const std::string& path,
                                          bool& kept) {
    kept = false;
    std::optional<TMessageFileWriter> out;
    if (!path.empty()) out.emplace(path, delivery_->DeliveryLogLimit());
    auto deadline = ReplyDeadline();
    const std::string status = AskServerRetr(entry);
    WriteClient(status);
    if (IsErr(status)) return TFetch::Refused;
    if (log_.Path().empty() && server_->ReadsBodyBlocks()) {
        // Nothing to log line by line: the body goes through in blocks.
        std::string block;
        for (bool atStart = true, ended = false; !ended; atStart = false) {
            ended = server_->ReadBodyBlock(settings_.ReadTimeout, kRelayBlock, atStart, block);
            if (ended) block.append(".\r\n");
            client_->WriteAll(block, settings_.ReadTimeout);
            if (out)
                out->Block(ended ? std::string_view(block).substr(0, block.size() - 3) : block);
        }
    } else if (out) {
        RelayMessageBody(
            [&](std::string_view text, bool starts, bool ends) { out->Piece(text, starts, ends); });
    } else {
        RelayMessageBody({});
    }
    if (out) {
        out->Finish();
        kept = !out->Over();
    }
    return TFetch::Fetched;
}

std::string TListener::DecipherReleased(const TMessageData& entry) {
    std::string stored, key;
    main_.Call([&] {
        stored = main_.Port()->ReleasedPath(settings_.AccountUID, entry.FileName);
        key = xqvUtils::CipherKeyText();
    });
    if (stored.empty() || !platform::files::IsRegularFile(stored)) return {};
    TTempFile plain = NewMessageFile("ivg");
    if (!xqvUtils::CipherCopy(stored, plain.Path(), false, key)) {
        throw std::runtime_error("The stored message cannot be deciphered");
    }
    return plain.Release();
}

void TListener::RemoveReleased(const std::string& fileName) {
    main_.Call([&] { main_.Port()->RemoveReleased(fileName); });
}

void TListener::RemoveSentReleased() {
    if (releasedSent_.empty()) return;
    main_.Call([&] {
        for (const std::string& name : releasedSent_) main_.Port()->RemoveReleased(name);
    });
    releasedSent_.clear();
}

TListener::TNext TListener::DeliverReleased(const TMessageData& entry) {
    std::string plain;
    try {
        plain = DecipherReleased(entry);
    } catch (const std::exception& e) {
        Log(kKindDebug, std::string("DECRYPTION ERROR: ") + e.what());
        Reply("-ERR Internal error");
        return TNext::Continue;
    }
    if (plain.empty()) {
        Reply("-ERR Protocol error - no message");
        RemoveReleased(entry.FileName);
        return TNext::Continue;
    }
    return SendReleased(entry, TTempFile::Adopt(plain));
}

TListener::TNext TListener::SendReleased(const TMessageData& entry, TTempFile file) {
    TMessageHeader header;
    xqvMessage::ReadMessageHeader(file.Path(), header);
    delivery_->Deliver(file.Path(), true);
    Log(kKindServer, "message contents...");
    // The quarantine keeps the only copy until the client has had it whole:
    // a client that went meanwhile gets it again at its next session.
    EnsureClientThere();
    // Sent twice in one session, it is kept in the delivery log once.
    if (releasedSent_.insert(entry.FileName).second)
        delivery_->StoreLater(std::move(file), header, entry.FileName);
    return TNext::Continue;
}

TListener::TNext TListener::TopOfReleased(const TMessageData& entry, uint64_t bodyLines) {
    const std::string plain = DecipherReleased(entry);
    if (plain.empty()) {
        Reply("-ERR Protocol error - no message");
        return TNext::Continue;
    }
    TTempFile file = TTempFile::Adopt(plain);
    if (TopHoldsWholeFile(file.Path(), bodyLines)) {
        Log(kKindDebug, "TOP " + std::to_string(entry.Number) + " IS THE WHOLE MESSAGE");
        SendRetrievalProgress(entry);
        return SendReleased(entry, std::move(file));
    }
    std::ifstream in(file.Path(), std::ios::binary);
    Reply("+OK");
    delivery_->SendMessageFile(in, bodyLines);
    Log(kKindServer, "message contents...");
    Log(kKindServer, ".");
    return TNext::Continue;
}

bool TListener::DeleteBlacklistedOn() { return main_.AnyThreadPort().ReadDeleteBlacklisted(); }

bool TListener::QuarantineOff() { return !main_.AnyThreadPort().ReadUseQuarantine(); }

}  // namespace xqvListener
