#include "core/xqvListener/Delivery.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "core/xqvListener/Pop3Text.h"
#include "core/xqvListener/Replacement.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/clock/LocalClock.h"
#include "platform/files/StorageProblem.h"
#include "platform/files/TempFiles.h"
#include "platform/log/ProgramLog.h"

namespace xqvListener {

namespace fs = std::filesystem;
using xqvMessage::TMessageHeader;

namespace {

// Bytes collected before a write to the client.
constexpr size_t kSendChunk = 1 << 16;

}  // namespace

void TDelivery::Deliver(const std::string& path, bool released) {
    log_.Write(kKindDebug, "DELIVERING...");
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    log_.Write(kKindDebug, "OPENING MESSAGE");
    std::ifstream in(path, std::ios::binary);
    const uintmax_t size = fs::file_size(path, ec);
    if (!in || ec) throw std::runtime_error("The message file cannot be opened");
    const std::string sizeText = std::to_string(size);
    if (released) {
        const std::string status = "+OK " + sizeText + " octets";
        log_.Write(kKindServer, status);
        client_.WriteLine(status, timeout_);
    } else {
        log_.Write(kKindServer, "+OK " + sizeText);
        client_.WriteLine("+OK  " + sizeText, timeout_);
    }
    log_.Write(kKindServer, "-------");
    log_.Write(kKindServer, "******* MESSAGE *******");
    log_.Write(kKindServer, "-------");
    try {
        SendMessageFile(in, std::nullopt);
    } catch (...) {
        log_.Write(kKindDebug, "MESSAGE DELIVERED!");
        throw;
    }
    log_.Write(kKindDebug, "MESSAGE DELIVERED!");
}

void TDelivery::SendMessageFile(std::istream& in, std::optional<uint64_t> bodyLines) {
    // The file holds the message lines as the sender wrote them: stuffing and
    // the terminator are added here, on the way out, block by block whatever
    // the length of a line.
    TDotStuffer stuffer(bodyLines);
    std::vector<char> block(kSendChunk);
    std::string out;
    out.reserve(kSendChunk + kSendChunk / 2);
    for (bool more = true; more && in;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        more = stuffer.Feed(std::string_view(block.data(), static_cast<size_t>(in.gcount())), out);
        if (out.size() >= kSendChunk) {
            client_.WriteAll(out, timeout_);
            out.clear();
        }
    }
    if (in.bad()) throw std::runtime_error("The message file cannot be read");
    // Every line goes out with CR LF, a last line without its end too.
    stuffer.Finish(out);
    out += ".\r\n";
    client_.WriteAll(out, timeout_);
}

void TDelivery::Replace(const std::string& path, const TMessageHeader& header,
                        const std::string& reason, bool store) {
    if (store) {
        bool kept = false;
        try {
            kept = Store(TStoreIn::Quarantine, path, header, reason);
        } catch (const std::exception& e) {
            log_.Write(kKindDebug, std::string("QUARANTINE STORE FAILED: ") + e.what());
        }
        if (!kept) {
            // The replacement would be all that is left of it.
            log_.Write(kKindDebug, "NOT QUARANTINED: DELIVERED UNCHANGED");
            std::string folder;
            try {
                main_.Call([&] { folder = main_.Port()->StoreFolder(TStoreIn::Quarantine); });
            } catch (...) {
                platform::log::LogCurrentException("xqvListener", "TDelivery::Replace");
            }
            platform::files::ReportStorageProblem(
                folder.empty() ? std::string("the quarantine") : folder,
                "spam protection could not quarantine suspected spam here, so it was delivered "
                "unchanged");
            Deliver(path);
            return;
        }
    }
    const std::string sender = ReplacementSender(main_.AnyThreadPort().ReadReplacementSender());
    const platform::files::TTempFile file("qrtn");
    if (!file.Made()) throw std::runtime_error("No temporary file could be made");
    {
        std::ofstream out(file.Path(), std::ios::binary | std::ios::trunc);
        out << MakeReplacementMessage(std::time(nullptr), sender);
        out.flush();
        if (!out) throw std::runtime_error("The replacement message cannot be written");
    }
    Deliver(file.Path());
}

const TStoreTarget& TDelivery::Target(TStoreIn where) {
    std::optional<TStoreTarget>& known =
        where == TStoreIn::Quarantine ? quarantineTarget_ : deliveryLogTarget_;
    if (!known) {
        TStoreTarget target;
        main_.Call([&] { target = main_.Port()->StoreTarget(where); });
        known = std::move(target);
    }
    return *known;
}

bool TDelivery::Store(TStoreIn where, const std::string& path, const TMessageHeader& header,
                      const std::string& reason) {
    const TStoreTarget& target = Target(where);
    const std::string& contents = target.ContentsFolder;
    const std::string& key = target.KeyText;
    // A message of many megabytes must not hold up the main thread; the body
    // is removed unless the folder adopts it.
    const std::string prepared = xqvXMLStorage::TXMLFolder::PrepareBody(contents, path, key);
    if (prepared.empty()) return false;
    auto body = platform::files::TTempFile::Adopt(prepared);
    bool kept = false;
    main_.Call([&] {
        // True only once the row and its body are on disk.
        kept = main_.Port()->StorePrepared(
            where, {header.FromText, header.To, header.Subject,
                    xqvXMLStorage::TDateTime{platform::clock::LocalNowDays()}, body.Path(),
                    accountUID_, reason});
        body.Release();  // the folder owns it now
    });
    return kept;
}

void TDelivery::StoreLater(platform::files::TTempFile file, const TMessageHeader& header,
                           const std::string& released) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file.Path(), ec);
    if (ec) return;
    if (!KeepsInDeliveryLog(size)) {
        log_.Write(kKindDebug, "NOT STORED IN DELIVERY LOG: " + std::to_string(size) +
                                   " BYTES ARE OVER THE LIMIT");
        return;
    }
    const TStoreTarget& target = Target(TStoreIn::DeliveryLog);
    TStoreJob job;
    job.File = std::move(file);
    job.Header = header;
    job.Date = xqvXMLStorage::TDateTime{platform::clock::LocalNowDays()};
    job.ContentsFolder = target.ContentsFolder;
    job.KeyText = target.KeyText;
    job.Released = released;
    queue_.Push(std::move(job));
}

void TDelivery::FinishStores() {
    // The session's rows go in as one batch: one record write and one flush on
    // the main thread, however many messages the session kept.
    std::vector<xqvXMLStorage::TPreparedMessage> batch;
    std::vector<std::string> released;  // the released rows the batch keeps copies of
    for (TStoreJob& job : queue_.Finish()) {
        if (job.BodyPath.empty()) {
            log_.Write(kKindDebug, "THE DELIVERY LOG COPY COULD NOT BE MADE");
            // Delivered all the same; the user learns that the log misses it.
            platform::files::ReportStorageProblem(
                job.ContentsFolder,
                "a delivered message could not be copied into the delivery log");
            continue;
        }
        batch.push_back({job.Header.FromText,
                         job.Header.To,
                         job.Header.Subject,
                         job.Date,
                         job.BodyPath,
                         accountUID_,
                         {}});
        if (!job.Released.empty()) released.push_back(job.Released);
    }
    try {
        main_.Call([&] {
            // The lists' hits of this session reach the disk with it.
            ISessionPort& port = *main_.Port();
            port.FlushLists();
            if (!port.StoreInDeliveryLog(batch)) {
                platform::files::ReportStorageProblem(
                    port.StoreFolder(TStoreIn::DeliveryLog),
                    "delivered messages could not be recorded in the delivery log");
                return;
            }
            // A released message leaves the quarantine once the delivery
            // log keeps it.
            for (const std::string& name : released) port.RemoveReleased(name);
        });
    } catch (const std::exception& e) {
        // Kept in Contents: the folder makes them rows again at its next start.
        log_.Write(kKindDebug, std::string("DELIVERY LOG ROW NOT ADDED: ") + e.what());
    }
}

}  // namespace xqvListener
