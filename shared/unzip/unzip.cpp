#include "shared/unzip/unzip.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "platform/files/Folders.h"
#include "platform/files/ReadFile.h"
#include "shared/unzip/Decoders.h"
#include "shared/unzip/ExtractTo.h"
#include "shared/unzip/OutputFile.h"
#include "shared/unzip/ZipBytes.h"
#include "shared/unzip/ZipExtract.h"
#include "shared/unzip/ZipRead.h"

namespace unzip {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSupportedMethods = 0x17F;  // 0 to 6 and 8
constexpr uint32_t kLocalHeaderSize = 30;
// The sizes a data-descriptor entry is given while its own are unknown.
constexpr uint32_t kUnknownSize = 2'147'483'547;
constexpr uint16_t kAbortPercent = 65535;
constexpr uint16_t kFolderAttribute = 16;
constexpr uint16_t kReadOnlyAttribute = 1;
constexpr auto kStaleBusy = std::chrono::seconds(30);

// Re-entry through a callback is what the busy flag guards against, so it is
// kept per thread; a flag left set by a run stuck in a callback for more than
// 30 s no longer blocks.
struct TBusyState {
    bool Busy = false;
    bool Pumped = false;
    Clock::time_point LastPump;
};
thread_local TBusyState busyState;

class TBusyGuard {
  public:
    TBusyGuard() : saved_(busyState) {}
    ~TBusyGuard() {
        if (entered_) busyState = saved_;
    }
    bool Enter() {
        if (busyState.Busy && !(busyState.Pumped && Clock::now() - busyState.LastPump > kStaleBusy))
            return false;
        busyState = TBusyState{true, false, {}};
        entered_ = true;
        return true;
    }

  private:
    TBusyState saved_;
    bool entered_ = false;
};

// The progress of one run.
class TProgressRun {
  public:
    TProgressRun(const TZipProgress* progress, uint16_t command, uint64_t compressedSize)
        : progress_(progress), command_(command), compressedSize_(compressedSize) {}

    void Pump() {
        busyState.Pumped = true;
        busyState.LastPump = Clock::now();
        if (progress_ != nullptr && progress_->Pump) progress_->Pump();
    }
    // Sends a percentage; false when the receiver asked to abort.
    bool Report(uint16_t percent) {
        if (progress_ == nullptr || !progress_->Report) return true;
        progress_->Report(command_, percent);
        if (percent == kAbortPercent) aborted_ = true;
        return !aborted_;
    }
    // Pump, then the percentage of the input read when it changed; false to abort.
    bool Step(uint64_t bytesRead) {
        Pump();
        if (compressedSize_ == 0) return !aborted_;
        const uint16_t percent =
            static_cast<uint16_t>(std::min<uint64_t>(100, bytesRead * 100 / compressedSize_));
        if (percent == last_) return !aborted_;
        last_ = percent;
        if (progress_ != nullptr && progress_->Report) return Report(percent);
        if (command_ != 0 && progress_ != nullptr && progress_->KeyDown &&
            progress_->KeyDown(command_))
            aborted_ = true;
        return !aborted_;
    }
    static bool Hook(void* self, uint64_t bytesRead) {
        return static_cast<TProgressRun*>(self)->Step(bytesRead);
    }
    bool Aborted() const { return aborted_; }

  private:
    const TZipProgress* progress_;
    uint16_t command_;
    uint64_t compressedSize_;
    uint16_t last_ = 0;
    bool aborted_ = false;
};

time_t DosTimeToLocal(uint32_t dos) {
    std::tm tm{};
    tm.tm_year = 80 + static_cast<int>(dos >> 25);
    tm.tm_mon = static_cast<int>((dos >> 21) & 15) - 1;
    tm.tm_mday = static_cast<int>((dos >> 16) & 31);
    tm.tm_hour = static_cast<int>((dos >> 11) & 31);
    tm.tm_min = static_cast<int>((dos >> 5) & 63);
    tm.tm_sec = static_cast<int>(dos & 31) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The descriptor after the data: CRC-32, compressed and uncompressed size,
// with or without its signature in front. The form whose sizes agree with what
// was actually read and written is taken, which also settles a CRC that
// happens to look like the signature.
bool ReadDescriptor(const platform::files::TReadOnlyFile& archive, uint64_t at, uint64_t compressed,
                    uint64_t written, uint32_t& crc) {
    uint8_t d[16];
    const ssize_t got = archive.ReadAt(at, d, sizeof d);
    const auto agrees = [&](const uint8_t* p) {
        return Le32(p + 4) == compressed && Le32(p + 8) == written;
    };
    if (got >= 16 && Le32(d) == kDescriptorSignature && agrees(d + 4)) {
        crc = Le32(d + 4);
        return true;
    }
    if (got >= 12 && agrees(d)) {
        crc = Le32(d);
        return true;
    }
    return false;
}

int CopyStored(const platform::files::TReadOnlyFile& archive, uint64_t start, uint64_t size,
               detail::TOutput& out, TProgressRun& run) {
    uint64_t copied = 0;
    while (copied < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(out.FreeSize(), size - copied));
        if (!archive.ReadExactlyAt(start + copied, out.Free(), want)) return kZipTruncated;
        if (!out.Commit(want)) return out.WriteFailed() ? kZipCannotWrite : kZipBadData;
        copied += want;
        if (!run.Step(copied)) return kZipAborted;
    }
    return kZipDone;
}

}  // namespace

uint32_t GetSupportedZipMethods() { return kSupportedMethods; }

namespace detail {

int ExtractEntryTo(std::string_view archive, const TOutputPlace& place, uint16_t attributes,
                   uint32_t headerOffset, const TZipProgress* progress, uint16_t command,
                   const TZipEntry* directory, uint64_t sizeLimit, uint64_t* written) {
    TBusyGuard busy;
    if (!busy.Enter()) return kZipBusy;

    platform::files::TReadOnlyFile zip;
    if (zip.Open(std::string(archive)) != platform::files::TReadResult::Read) return kZipTruncated;
    uint8_t h[kLocalHeaderSize];
    if (!zip.ReadExactlyAt(headerOffset, h, sizeof h) || Le32(h) != kLocalSignature)
        return kZipBadData;

    const uint16_t flags = Le16(h + 6);
    const uint16_t method = Le16(h + 8);
    const uint32_t dosTime = Le32(h + 10);
    uint32_t expectedCRC = Le32(h + 14);
    uint64_t compressedSize = Le32(h + 18);
    uint64_t size = Le32(h + 22);
    const bool descriptor = (flags & 8) != 0;
    bool sizeUnknown = false;
    if (descriptor && directory != nullptr) {
        // Such an entry may leave its sizes out of the local header; the
        // central directory always has them.
        compressedSize = directory->CompressedSize;
        size = directory->Size;
    } else if (descriptor && method != 0 && compressedSize == 0) {
        compressedSize = size = kUnknownSize;
        expectedCRC = 0;
        sizeUnknown = true;
    }
    if (method > 15 || (kSupportedMethods & (1u << method)) == 0) return kZipBadMethod;
    if (flags & 1) return kZipEncrypted;
    // Only deflate marks its own end; the other methods stop at the size.
    if (sizeUnknown && method != 8) return kZipBadData;
    if (method == 0 && compressedSize != size) return kZipBadData;
    const uint64_t dataStart =
        uint64_t{headerOffset} + kLocalHeaderSize + Le16(h + 26) + Le16(h + 28);
    // The output never passes the size the entry announces.
    if (size > sizeLimit) return kZipTooLarge;

    platform::files::TFolder folder;
    const int placed = OpenPlace(place, folder);
    if (placed != kZipDone) return placed;
    if (place.File.empty()) return kZipDone;
    platform::files::TNewFile file;
    if (!file.Create(folder, place.File)) return kZipCannotWrite;

    TProgressRun run(progress, command, compressedSize);
    run.Pump();
    if (!run.Report(0)) return kZipAborted;

    // The window is large for a stack, so it lives on the heap for the call.
    const auto window = std::make_unique<TOutput>(file, size);
    TOutput& out = *window;
    TInput in(zip, dataStart, compressedSize, &TProgressRun::Hook, &run);
    uint64_t consumed = compressedSize;
    int result;
    switch (method) {
        case 0:
            result = CopyStored(zip, dataStart, compressedSize, out, run);
            break;
        case 1:
            result = Unshrink(in, out, size);
            break;
        case 6:
            result = Explode(in, out, size, (flags & 2) != 0, (flags & 4) != 0);
            break;
        case 8:
            result = Inflate(in, out, consumed);
            break;
        default:
            result = Unreduce(in, out, size, method - 1);
            break;
    }
    // In this order: an overflow outranks a failed final flush.
    if (run.Aborted() || in.Aborted())
        result = kZipAborted;
    else if (out.WriteFailed())
        result = kZipCannotWrite;  // NOLINT(bugprone-branch-clone)
    else if (out.Overflowed())
        result = kZipBadData;
    else if (result == kZipDone && !out.Flush())
        result = kZipCannotWrite;
    if (result != kZipDone) return result;

    if (descriptor &&
        !ReadDescriptor(zip, dataStart + consumed, consumed, out.Total(), expectedCRC))
        return kZipBadCRC;
    if (out.CRC() != expectedCRC || (!sizeUnknown && out.Total() != size)) return kZipBadCRC;
    if (!run.Report(100)) return kZipAborted;
    if (!file.Commit(DosTimeToLocal(dosTime), (attributes & kReadOnlyAttribute) != 0))
        return kZipCannotWrite;
    if (written != nullptr) *written = out.Total();
    return kZipDone;
}

}  // namespace detail

int ExtractZipEntry(std::string_view archive, std::string_view outputPath, uint16_t attributes,
                    uint32_t headerOffset, const TZipProgress* progress, uint16_t command) {
    std::string path(outputPath);
    if ((attributes & kFolderAttribute) != 0 && (path.empty() || path.back() != '/')) path += '/';
    detail::TOutputPlace place;
    const size_t slash = path.rfind('/');
    place.Base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    place.File = slash == std::string::npos ? path : path.substr(slash + 1);
    return detail::ExtractEntryTo(archive, place, attributes, headerOffset, progress, command,
                                  nullptr);
}

}  // namespace unzip
