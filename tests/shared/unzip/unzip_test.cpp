// ExtractZipEntry: the methods zlib and this writer make (stored, deflate),
// every failure code and what it leaves behind, data descriptors, the output
// place, the progress protocol and the re-entry guard.
#include "shared/unzip/unzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TestEnv.h"
#include "support/ZipBuilder.h"

using namespace unzip;
using ziptest::BuildZip;
using ziptest::TDescriptor;
using ziptest::TEntrySpec;

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class ExtractZipEntryTest : public ::testing::Test {
  protected:
    // Writes an archive of one entry and returns its path.
    std::string Archive(const TEntrySpec& entry, const std::string& name = "a.zip") {
        std::string path = env.Path(name);
        testsupport::WriteFile(path, BuildZip({entry}).Bytes);
        return path;
    }

    testsupport::TestEnv env;
    const std::string text = ziptest::TextLikeData(200'000);
};

TEST_F(ExtractZipEntryTest, StoredAndDeflatedEntriesUnpackByteForByte) {
    EXPECT_EQ(GetSupportedZipMethods(), 383u);
    for (uint16_t method : {0, 8}) {
        SCOPED_TRACE(method);
        const std::string zip = Archive({.Name = "t.txt", .Data = text, .Method = method});
        const std::string out = env.Path("out-" + std::to_string(method) + ".txt");
        ASSERT_EQ(ExtractZipEntry(zip, out, 0, 0), kZipDone);
        EXPECT_TRUE(testsupport::ReadFile(out) == text);
    }
    // Empty entries of both kinds.
    for (uint16_t method : {0, 8}) {
        const std::string zip = Archive({.Name = "e", .Data = "", .Method = method});
        ASSERT_EQ(ExtractZipEntry(zip, env.Path("empty"), 0, 0), kZipDone);
        EXPECT_TRUE(Exists(env.Path("empty")));
        EXPECT_EQ(testsupport::ReadFile(env.Path("empty")), "");
    }
}

TEST_F(ExtractZipEntryTest, FailuresLeaveNoFileAndKeepAnOldOne) {
    const std::string deflated = ziptest::RawDeflate(text);
    const uint32_t half = static_cast<uint32_t>(deflated.size() / 2);
    struct Case {
        const char* What;
        TEntrySpec Entry;
        int Expected;
        uint32_t Offset = 0;
    };
    const std::vector<Case> cases = {
        {"unknown method", {.Name = "x", .Data = "abc", .Method = 9, .Raw = "abc"}, kZipBadMethod},
        {"encrypted", {.Name = "x", .Data = text, .Flags = 1}, kZipEncrypted},
        {"wrong CRC", {.Name = "x", .Data = text, .CRC = 0x12345678}, kZipBadCRC},
        {"stored, wrong CRC", {.Name = "x", .Data = text, .Method = 0, .CRC = 1}, kZipBadCRC},
        {"deflate cut short",
         {.Name = "x", .Data = text, .Raw = deflated.substr(0, half)},
         kZipTruncated},
        // A zip bomb: the data unpacks to far more than the header declares.
        {"more than declared", {.Name = "x", .Data = text, .Size = 1000}, kZipBadData},
        {"less than declared", {.Name = "x", .Data = text, .Size = 300'000}, kZipBadCRC},
        {"stored sizes differ", {.Name = "x", .Data = text, .Method = 0, .Size = 10}, kZipBadData},
        {"not a local header", {.Name = "x", .Data = text}, kZipBadData, 7},
        {"offset past the end", {.Name = "x", .Data = text}, kZipBadData, 10'000'000},
        {"descriptor CRC wrong",
         {.Name = "x", .Data = text, .Descriptor = TDescriptor::WithSignature, .CRC = 99},
         kZipBadCRC},
        // A dynamic block declaring 288 length codes (at most 286 exist).
        {"deflate header with too many codes",
         {.Name = "x", .Data = text, .Raw = std::string("\xfd\x00\x00\x00", 4)},
         kZipBadCRC},
        {"shrunk data ends early",
         {.Name = "x", .Data = "abcdef", .Method = 1, .Raw = std::string("\x61\xc4", 2)},
         kZipTruncated},
        {"reduce follower set too big",
         {.Name = "x", .Data = "abc", .Method = 2, .Raw = std::string("\x3f\xff", 2)},
         kZipBadData},
    };
    const std::string good = Archive({.Name = "g", .Data = "good"}, "good.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string zip = Archive(c.Entry);
        const std::string out = env.Path("out");
        testsupport::WriteFile(out, "old contents");
        EXPECT_EQ(ExtractZipEntry(zip, out, 0, c.Offset), c.Expected);
        EXPECT_EQ(testsupport::ReadFile(out), "old contents");
        ::unlink(out.c_str());
        EXPECT_EQ(ExtractZipEntry(zip, out, 0, c.Offset), c.Expected);
        EXPECT_FALSE(Exists(out));
        // Nothing is left behind in the folder, and the next call is not busy.
        EXPECT_EQ(ExtractZipEntry(good, env.Path("g"), 0, 0), kZipDone);
        ::unlink(env.Path("g").c_str());
    }
    // A truncated stored archive and a missing one.
    const std::string whole = BuildZip({{.Name = "s", .Data = text, .Method = 0}}).Bytes;
    testsupport::WriteFile(env.Path("cut.zip"), whole.substr(0, 50'000));
    EXPECT_EQ(ExtractZipEntry(env.Path("cut.zip"), env.Path("out"), 0, 0), kZipTruncated);
    EXPECT_EQ(ExtractZipEntry(env.Path("missing.zip"), env.Path("out"), 0, 0), kZipTruncated);
    EXPECT_FALSE(Exists(env.Path("out")));
    // No temporary file is left behind.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(env.Root()))
        if (e.path().filename().string()[0] == '.') left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(ExtractZipEntryTest, DamagedDeflateStreamNeverGivesAFile) {
    const ziptest::TArchive archive = BuildZip({{.Name = "x", .Data = text}});
    const size_t dataStart = 30 + 1;
    const size_t dataSize = archive.DirectoryOffset - dataStart;
    for (size_t at :
         {size_t{0}, size_t{1}, size_t{2}, size_t{5}, dataSize / 3, dataSize / 2, dataSize - 2}) {
        SCOPED_TRACE(at);
        std::string bytes = archive.Bytes;
        bytes[dataStart + at] = static_cast<char>(bytes[dataStart + at] ^ 0x55);
        testsupport::WriteFile(env.Path("bad.zip"), bytes);
        const int code = ExtractZipEntry(env.Path("bad.zip"), env.Path("out"), 0, 0);
        EXPECT_TRUE(code == kZipBadCRC || code == kZipTruncated || code == kZipBadData) << code;
        EXPECT_FALSE(Exists(env.Path("out")));
    }
}

TEST_F(ExtractZipEntryTest, DataDescriptorsWithAndWithoutSignature) {
    for (TDescriptor form : {TDescriptor::WithSignature, TDescriptor::WithoutSignature}) {
        for (bool zeroLocal : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "signature " << (form == TDescriptor::WithSignature)
                         << " zero local sizes " << zeroLocal);
            const std::string zip = Archive(
                {.Name = "d", .Data = text, .Descriptor = form, .ZeroLocalSizes = zeroLocal});
            ASSERT_EQ(ExtractZipEntry(zip, env.Path("d"), 0, 0), kZipDone);
            EXPECT_TRUE(testsupport::ReadFile(env.Path("d")) == text);
        }
    }
    // A descriptor whose sizes do not match what the stream held.
    const std::string zip = Archive(
        {.Name = "d", .Data = text, .Descriptor = TDescriptor::WithoutSignature, .Size = 5});
    EXPECT_EQ(ExtractZipEntry(zip, env.Path("d2"), 0, 0), kZipBadCRC);
    EXPECT_FALSE(Exists(env.Path("d2")));
    // A stored entry whose local header leaves its size out cannot be found
    // without the directory (extract-all has it).
    const std::string stored =
        Archive({.Name = "s", .Data = text, .Method = 0, .Descriptor = TDescriptor::WithSignature});
    EXPECT_EQ(ExtractZipEntry(stored, env.Path("s"), 0, 0), kZipBadCRC);
    EXPECT_FALSE(Exists(env.Path("s")));
}

TEST_F(ExtractZipEntryTest, OutputPlaceTimeAndAttributes) {
    const uint32_t when = ziptest::DosDateTime(2019, 7, 14, 23, 59, 58);
    const std::string zip = Archive({.Name = "f", .Data = "contents", .DosTime = when});

    // Missing folders are made.
    const std::string deep = env.Path("a/b/c/file.txt");
    ASSERT_EQ(ExtractZipEntry(zip, deep, 0, 0), kZipDone);
    EXPECT_EQ(testsupport::ReadFile(deep), "contents");

    // The modification time is the DOS time read as local time.
    struct stat st;
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    std::tm local{};
    const time_t mtime = st.st_mtime;
    ::localtime_r(&mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 2019);
    EXPECT_EQ(local.tm_mon + 1, 7);
    EXPECT_EQ(local.tm_mday, 14);
    EXPECT_EQ(local.tm_hour, 23);
    EXPECT_EQ(local.tm_min, 59);
    EXPECT_EQ(local.tm_sec, 58);
    EXPECT_NE(st.st_mode & 0200, 0u);

    // Attribute 1 makes it read-only.
    ASSERT_EQ(ExtractZipEntry(zip, env.Path("ro"), 1, 0), kZipDone);
    ASSERT_EQ(::stat(env.Path("ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);

    // The folder attribute, or a trailing "/", makes only folders.
    ASSERT_EQ(ExtractZipEntry(zip, env.Path("d1"), 16, 0), kZipDone);
    ASSERT_EQ(ExtractZipEntry(zip, env.Path("d2/x/"), 0, 0), kZipDone);
    for (const char* folder : {"d1", "d2/x"}) {
        ASSERT_EQ(::lstat(env.Path(folder).c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    }

    // An existing link at the output path is replaced; its target stays.
    testsupport::WriteFile(env.Path("elsewhere"), "precious");
    ASSERT_EQ(::symlink(env.Path("elsewhere").c_str(), env.Path("link").c_str()), 0);
    ASSERT_EQ(ExtractZipEntry(zip, env.Path("link"), 0, 0), kZipDone);
    EXPECT_EQ(testsupport::ReadFile(env.Path("elsewhere")), "precious");
    ASSERT_EQ(::lstat(env.Path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testsupport::ReadFile(env.Path("link")), "contents");

    // A folder in the way, or a file where a folder should be, cannot be written.
    EXPECT_EQ(ExtractZipEntry(zip, env.Path("d1"), 0, 0), kZipCannotWrite);
    EXPECT_EQ(ExtractZipEntry(zip, env.Path("elsewhere/x"), 0, 0), kZipCannotWrite);
}

TEST_F(ExtractZipEntryTest, ProgressIsReportedPerBlockAndCanAbort) {
    // 100,000 stored bytes are copied in four blocks of up to 32,768 bytes.
    const std::string data = text.substr(0, 100'000);
    const std::string zip = Archive({.Name = "s", .Data = data, .Method = 0});
    std::vector<int> seen;
    int pumps = 0;
    TZipProgress progress;
    progress.Report = [&](uint16_t command, uint16_t& percent) {
        EXPECT_EQ(command, 77);
        seen.push_back(percent);
    };
    progress.Pump = [&] { ++pumps; };
    ASSERT_EQ(ExtractZipEntry(zip, env.Path("s"), 0, 0, &progress, 77), kZipDone);
    EXPECT_EQ(seen, (std::vector<int>{0, 32, 65, 98, 100, 100}));
    EXPECT_EQ(pumps, 5);

    // Deflate input is read in 2048-byte blocks, more of them than there are
    // percentages: each percentage is reported once.
    std::string noise(400'000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 23);
    const std::string deflatedZip = Archive({.Name = "d", .Data = noise}, "d.zip");
    seen.clear();
    pumps = 0;
    ASSERT_EQ(ExtractZipEntry(deflatedZip, env.Path("d"), 0, 0, &progress, 77), kZipDone);
    const size_t blocks = (ziptest::RawDeflate(noise).size() + 2047) / 2048;
    ASSERT_GT(blocks, 150u);
    EXPECT_EQ(static_cast<size_t>(pumps), blocks + 1);
    ASSERT_GT(seen.size(), 90u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    for (size_t i = 0; i + 2 < seen.size(); ++i) EXPECT_LT(seen[i], seen[i + 1]) << i;

    // 65535 aborts, whenever it is answered; the file is not kept.
    for (int at : {0, 1, 3, 100}) {
        SCOPED_TRACE(at);
        int calls = 0;
        TZipProgress stop;
        stop.Report = [&](uint16_t, uint16_t& percent) {
            if ((at == 100 && percent == 100 && calls > 0) || (at != 100 && calls == at))
                percent = 65535;
            ++calls;
        };
        EXPECT_EQ(ExtractZipEntry(deflatedZip, env.Path("aborted"), 0, 0, &stop, 1), kZipAborted);
        EXPECT_FALSE(Exists(env.Path("aborted")));
    }

    // Without Report the command names an abort key.
    std::vector<uint16_t> asked;
    TZipProgress keys;
    keys.KeyDown = [&](uint16_t key) {
        asked.push_back(key);
        return asked.size() == 2;
    };
    EXPECT_EQ(ExtractZipEntry(deflatedZip, env.Path("key"), 0, 0, &keys, 27), kZipAborted);
    EXPECT_EQ(asked, (std::vector<uint16_t>{27, 27}));
    EXPECT_FALSE(Exists(env.Path("key")));
    asked.clear();
    EXPECT_EQ(ExtractZipEntry(deflatedZip, env.Path("key"), 0, 0, &keys, 0), kZipDone);
    EXPECT_TRUE(asked.empty());
}

TEST_F(ExtractZipEntryTest, ACallbackCannotStartAnotherExtraction) {
    const std::string zip = Archive({.Name = "d", .Data = text});
    std::vector<int> inner;
    TZipProgress progress;
    progress.Pump = [&] { inner.push_back(ExtractZipEntry(zip, env.Path("inner"), 0, 0)); };
    progress.Report = [&](uint16_t, uint16_t&) {
        inner.push_back(ExtractZipEntry(zip, env.Path("inner"), 0, 0));
    };
    ASSERT_EQ(ExtractZipEntry(zip, env.Path("outer"), 0, 0, &progress, 1), kZipDone);
    ASSERT_FALSE(inner.empty());
    for (int code : inner) EXPECT_EQ(code, kZipBusy);
    EXPECT_FALSE(Exists(env.Path("inner")));
    // Released afterwards.
    EXPECT_EQ(ExtractZipEntry(zip, env.Path("after"), 0, 0), kZipDone);
}

TEST_F(ExtractZipEntryTest, ExtractionsOnTwoThreadsShareNothing) {
    const std::string other = ziptest::TextLikeData(150'000, 7);
    const std::string a = Archive({.Name = "a", .Data = text}, "a.zip");
    const std::string b = Archive({.Name = "b", .Data = other}, "b.zip");
    auto run = [&](const std::string& zip, const std::string& out, const std::string& expected,
                   bool& ok) {
        ok = true;
        for (int i = 0; i < 20 && ok; ++i)
            ok = ExtractZipEntry(zip, out, 0, 0) == kZipDone &&
                 testsupport::ReadFile(out) == expected;
    };
    bool okA = false, okB = false;
    std::thread first(run, a, env.Path("ta"), text, std::ref(okA));
    std::thread second(run, b, env.Path("tb"), other, std::ref(okB));
    first.join();
    second.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

}  // namespace
