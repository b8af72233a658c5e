// Costs of the message folder's table at 10,000 rows: one atomic save beside a
// plain write and fsync of the same number of bytes (the ratio is the figure
// to watch), the time to open the folder, and one whole add at that size.
// Then one add at 1,000, 10,000 and 50,000 rows whose bodies are all there,
// with the age purge on, and a batch of 1,000 adds, each beside a plain
// append and flush of the bytes it wrote: an add must not cost more as the
// folder grows.
// Then 2,000 addresses put into the black list one by one (a save and a size
// notice each) beside one batch add, as an address import would, and the
// Delivery Log page's Clear Log of 1,000 entries row by row beside at once.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "GrownFolder.h"
#include "core/xqvXMLStorage/MessageFolder.h"

using namespace xqvXMLStorage;
namespace fs = std::filesystem;

namespace {

constexpr size_t kRows = 10000;
constexpr int kRuns = 7;

double MedianMs(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Writes data to path, opened with the flags, then flushes it.
void PlainWriteOut(const std::string& path, const std::string& data, int flags, int (*flush)(int)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    flush(fd);
    ::close(fd);
}

void PlainWrite(const std::string& path, const std::string& data) {
    PlainWriteOut(path, data, O_TRUNC, ::fsync);
}

// Appends data to path and flushes it, as the change record does.
void PlainAppend(const std::string& path, const std::string& data) {
    PlainWriteOut(path, data, O_APPEND, ::fdatasync);
}

uint64_t FileBytes(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

double Ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A delivery log of rows whose bodies exist, with the age purge on. One row
// added (its body already made, as a session's queue makes it) beside a plain
// append and flush of the bytes the add wrote; with batch, 1,000 rows in one
// add beside one append of their bytes. The add's ms.
double AddAtSize(const std::string& root, size_t rows, size_t batch = 1) {
    const std::string data = root + "/grown-" + std::to_string(rows) + "-" + std::to_string(batch);
    benchsupport::WriteGrownFolder(data + "/FLQNDF/FLQNDLF", rows, TDateTime{46000.0});
    double now = 46000.5;
    TFolderHooks hooks;
    hooks.Now = [&] { return TDateTime{now}; };
    hooks.AgeLimit = [] { return TAgeLimit{true, 30}; };
    TXMLFolder folder(TXMLFolder::kDeliveryLog, data, hooks);
    const std::string message = root + "/grown.eml";
    PlainWrite(message, "From: a@example.com\r\nSubject: s\r\n\r\n" + std::string(4000, 'b'));
    const std::string journal = folder.Storage().JournalName();
    const std::string plain = root + "/plain-append-" + std::to_string(rows);
    std::vector<double> adds, appends;
    const int runs = batch > 1 ? 3 : 3 * kRuns;
    for (int run = 0; run < runs; ++run) {
        std::vector<TPreparedMessage> messages;
        for (size_t i = 0; i < batch; ++i) {
            now += 1.0 / 86400;  // a second between messages
            messages.push_back(
                {"Sender <a@example.com>", "me@example.org", "A typical subject line",
                 TDateTime{now},
                 TXMLFolder::PrepareBody(folder.GetContentsFolder(), message, folder.BodyKeyText()),
                 "4F1C2D3E-0000-4000-8000-00000000ACC1", ""});
        }
        const uint64_t before = FileBytes(journal);
        auto start = std::chrono::steady_clock::now();
        folder.AddPreparedMessages(messages);
        adds.push_back(Ms(start));
        const std::string same(FileBytes(journal) - before, 'x');
        start = std::chrono::steady_clock::now();
        PlainAppend(plain, same);
        appends.push_back(Ms(start));
    }
    std::sort(adds.begin(), adds.end());
    std::sort(appends.begin(), appends.end());
    const double addMs = adds[adds.size() / 2];
    const double appendMs = appends[appends.size() / 2];
    if (batch > 1) {
        std::printf(
            "%zu adds in one batch at %zu rows %7.2f ms, plain append %6.2f ms, "
            "batch / append %.2f\n",
            batch, rows, addMs, appendMs, addMs / appendMs);
    } else {
        std::printf(
            "one add at %6zu rows        %7.2f ms, plain append %6.2f ms, "
            "add / append %.2f\n",
            rows, addMs, appendMs, addMs / appendMs);
    }
    return addMs;
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    std::string root =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/storage-bench-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string data = root + "/data";
    const std::string folderPath = data + "/FLQNDF/FLQNDLF";
    fs::create_directories(folderPath + "/Contents");

    // Append the rows one by one, as the delivery log would fill, then save once.
    TDataPacketTable table(TXMLFolder::DefineFields());
    const auto appendStart = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kRows; ++i) {
        const size_t r = table.Append();
        table.Set(r, 1,
                  "Sender Number " + std::to_string(i) + " <sender" + std::to_string(i) +
                      "@example.com>");
        table.Set(r, 2, std::string("4F1C2D3E-0000-4000-8000-00000000ACC1"));
        table.Set(r, 3, std::string("Recipient <me@example.org>"));
        table.Set(r, 4, "A typical subject line of a message, number " + std::to_string(i));
        table.Set(r, 5, TDateTime{46000.0 + i / 1000.0});
        table.Set(r, 6, TDateTime{46000.0 + i / 1000.0});
        const std::string body = folderPath + "/Contents/" + "0C6F2B1A-1111-4A2B-9C3D-" +
                                 std::to_string(100000000000 + i);
        std::ofstream(body, std::ios::binary) << std::string(64, 'b');  // no flush: setup only
        table.Set(r, 7, body);
        table.Set(r, 8, std::string(""));
        table.Set(r, 9, false);
        table.Set(r, 10, false);
        table.Set(r, 11, false);
        table.Set(r, 12, int32_t{4096 + static_cast<int32_t>(i)});
    }
    const double appendAllMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - appendStart)
            .count();
    const std::string file = folderPath + "/Folder.nbx";
    const size_t bytes = table.SaveToString().size();

    const double saveMs = MedianMs([&] { table.SaveToFile(file); });
    const double serialiseMs = MedianMs([&] { (void)table.SaveToString(); });
    const std::string same(bytes, 'x');
    const double plainMs = MedianMs([&] { PlainWrite(root + "/plain.bin", same); });
    // Every row's body is there; the file is written again before each timed
    // open, so each opens the same table with no change record.
    std::vector<double> opens;
    for (int i = 0; i < kRuns; ++i) {
        table.SaveToFile(file);
        const auto start = std::chrono::steady_clock::now();
        auto folder = std::make_unique<TXMLFolder>(TXMLFolder::kDeliveryLog, data, TFolderHooks{});
        opens.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (folder->Count() != kRows)
            std::fprintf(stderr, "open found %zu rows\n", folder->Count());
    }
    std::sort(opens.begin(), opens.end());
    const double openMs = opens[opens.size() / 2];
    table.SaveToFile(file);

    // One whole add at 10,000 rows: the row, its body, the save and the size check.
    const std::string message = root + "/message.eml";
    PlainWrite(message, "From: a@example.com\r\nSubject: s\r\n\r\n" + std::string(4000, 'b'));
    TXMLFolder folder(TXMLFolder::kDeliveryLog, data, TFolderHooks{});
    const double addMs = MedianMs([&] {
        folder.AddMessage("a@example.com", "me@example.org", "s", TDateTime{46000}, message, "ACC1",
                          "");
    });

    // 2,000 addresses into an empty black list, one by one and as one batch.
    constexpr size_t kAddresses = 2000;
    std::vector<std::string> addresses;
    for (size_t i = 0; i < kAddresses; ++i)
        addresses.push_back("Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                            "@example.com>");
    size_t notices = 0;
    TStoreHooks hooks;
    hooks.DispatchProgramMessage = [&](uint32_t) { ++notices; };
    auto timeList = [&](const std::string& name, const std::function<void(TXMLList&)>& fill) {
        TXMLList list(TXMLList::kBlackList, root + "/" + name, hooks);
        const auto start = std::chrono::steady_clock::now();
        fill(list);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    notices = 0;
    const double singleMs = timeList("single", [&](TXMLList& list) {
        for (const auto& a : addresses) list.AddAddress(a);
    });
    const size_t singleNotices = notices;
    notices = 0;
    const double batchMs = timeList("batch", [&](TXMLList& list) { list.AddAddresses(addresses); });
    const size_t batchNotices = notices;

    // Clear Log of a delivery log of 1,000 entries with their bodies: the rows
    // deleted one by one (a save each) beside one deletion of them all.
    constexpr size_t kLogRows = 1000;
    auto timeClear = [&](const std::string& name, bool oneByOne) {
        TXMLFolder log(TXMLFolder::kDeliveryLog, root + "/" + name, TFolderHooks{});
        for (size_t i = 0; i < kLogRows; ++i)
            log.AddMessage("a@example.com", "me@example.org", "s", TDateTime{46000}, message,
                           "ACC1", "");
        std::vector<std::string> ids;
        for (const auto& row : log.GetRows()) ids.push_back(row.IdText());
        const auto start = std::chrono::steady_clock::now();
        if (oneByOne) {
            for (const auto& id : ids) log.DeleteById(id, false);
        } else {
            log.DeleteByIds(ids);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    const double clearOneByOneMs = timeClear("clear-single", true);
    const double clearBatchMs = timeClear("clear-batch", false);

    std::printf("rows                         %zu\n", kRows);
    std::printf("append one by one (in memory) %.1f ms\n", appendAllMs);
    std::printf("Folder.nbx size              %zu bytes\n", bytes);
    std::printf("one save                     %.2f ms\n", saveMs);
    std::printf("  of which serialising       %.2f ms\n", serialiseMs);
    std::printf("plain write + fsync          %.2f ms\n", plainMs);
    std::printf("save / plain write           %.2fx (aim: at most 3x)\n", saveMs / plainMs);
    std::printf("open                         %.2f ms\n", openMs);
    std::printf("one AddMessage               %.2f ms\n", addMs);
    std::printf("%zu addresses one by one   %.0f ms, %zu notices\n", kAddresses, singleMs,
                singleNotices);
    std::printf("%zu addresses as one batch %.1f ms, %zu notices\n", kAddresses, batchMs,
                batchNotices);
    std::printf("one by one / batch           %.0fx\n", singleMs / batchMs);
    std::printf("clear %zu log entries one by one  %.0f ms\n", kLogRows, clearOneByOneMs);
    std::printf("clear %zu log entries at once     %.1f ms\n", kLogRows, clearBatchMs);
    std::printf("one by one / at once         %.0fx\n", clearOneByOneMs / clearBatchMs);
    std::vector<double> grownMs;
    for (const size_t rows : {size_t{1000}, size_t{10000}, size_t{50000}})
        grownMs.push_back(AddAtSize(root, rows));
    std::printf("one add at 50,000 / at 1,000 rows %.2f (aim: at most 1.2)\n",
                grownMs[2] / grownMs[0]);
    AddAtSize(root, 10000, 1000);

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
