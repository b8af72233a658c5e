// Archives written by the old PKZIP for DOS: every method they use unpacks to
// the CRC-32 and size their directories give, and entries that hold the same
// file under different methods (one of them stored, a plain copy) unpack to
// the same bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "shared/unzip/ZipExtract.h"
#include "shared/unzip/ZipRead.h"
#include "shared/unzip/unzip.h"
#include "support/TestEnv.h"
#include "support/ZipBuilder.h"

using namespace unzip;

namespace {

// In the tree, beside this test (fixtures/README.md says where each came from).
const std::string kFixtures = std::string(QUILLON_SOURCE_DIR) + "/tests/shared/unzip/fixtures/";

struct TFixtureEntry {
    const char* Archive;
    const char* Name;  // as listed
    uint16_t Method;
    uint16_t Flags;
    uint32_t Size;
    uint32_t CRC;
};

const TFixtureEntry kEntries[] = {
    {"commons-compress-SHRUNK.ZIP", "TEST1.XML", 1, 0, 76, 0x393a497a},
    {"commons-compress-SHRUNK.ZIP", "TEST2.XML", 1, 0, 81, 0xd19abf92},
    {"zip2-shrink.zip", "FIRST.TXT", 1, 0, 1092, 0x22957a6e},
    {"sharpcompress-Zip.reduce1.zip", "TECT.TXT", 1, 0, 15498, 0x9bd160fa},
    {"sharpcompress-Zip.reduce1.zip", "TEST.EXE", 2, 0, 45056, 0xcfb109c8},
    {"sharpcompress-Zip.reduce1.zip", "TEST.JPG", 2, 0, 40372, 0x088814e3},
    {"sharpcompress-Zip.reduce2.zip", "TECT.TXT", 1, 0, 15498, 0x9bd160fa},
    {"sharpcompress-Zip.reduce2.zip", "TEST.EXE", 3, 0, 45056, 0xcfb109c8},
    {"sharpcompress-Zip.reduce2.zip", "TEST.JPG", 3, 0, 40372, 0x088814e3},
    {"sharpcompress-Zip.reduce3.zip", "TECT.TXT", 1, 0, 15498, 0x9bd160fa},
    {"sharpcompress-Zip.reduce3.zip", "TEST.EXE", 4, 0, 45056, 0xcfb109c8},
    {"sharpcompress-Zip.reduce3.zip", "TEST.JPG", 4, 0, 40372, 0x088814e3},
    {"zip2-reduce.zip", "first.txt", 5, 0, 1092, 0x22957a6e},
    {"commons-compress-imploding-4Kdict-2trees.zip", "HEADER.TXT", 6, 0, 818, 0x3222d8c7},
    {"commons-compress-imploding-8Kdict-3trees.zip", "LICENSE.TXT", 6, 6, 11560, 0x495fc599},
    {"zip2-implode.zip", "first.txt", 6, 6, 1092, 0x22957a6e},
    // Partial clears in a shrink stream, a 4K implode far longer than its window.
    {"extra/sharpcompress-Zip.shrink.zip", "TECT.TXT", 1, 0, 15498, 0x9bd160fa},
    {"extra/sharpcompress-Zip.shrink.zip", "TEST.EXE", 1, 0, 45056, 0xcfb109c8},
    {"extra/sharpcompress-Zip.shrink.zip", "TEST.JPG", 0, 0, 40372, 0x088814e3},
    {"extra/sharpcompress-Zip.implode.zip", "EXE\\TEST.EXE", 6, 0, 45056, 0xcfb109c8},
    {"extra/sharpcompress-Zip.implode.zip", "JPG\\TEST.JPG", 0, 0, 40372, 0x088814e3},
    {"extra/sharpcompress-Zip.implode.zip", "\xe2\xa5\xe1\xe2.txt", 6, 6, 15498, 0x9bd160fa},
};

std::string OutputName(const std::string& listed) {
    std::string name = listed;
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

TEST(ZipFixtures, ArePresent) {
    struct stat st;
    ASSERT_EQ(::stat(kFixtures.c_str(), &st), 0) << "the ZIP fixtures are missing at " << kFixtures;
}

TEST(ZipFixtures, EveryMethodUnpacksToItsCRC) {
    testsupport::TestEnv env;
    std::map<std::string, std::vector<const TFixtureEntry*>> byArchive;
    for (const TFixtureEntry& e : kEntries) byArchive[e.Archive].push_back(&e);
    // The same file under every method it was packed with, by CRC.
    std::map<uint32_t, std::string> contents;

    for (const auto& [archive, expected] : byArchive) {
        SCOPED_TRACE(archive);
        const std::string path = kFixtures + archive;
        ASSERT_TRUE(IsZipFile(path));

        TZipDirEntry record;
        size_t n = 0;
        for (int code = FirstZipEntry(path, record); code == kZipEntryRead;
             code = NextZipEntry(record), ++n) {
            ASSERT_LT(n, expected.size());
            EXPECT_EQ(record.Name, expected[n]->Name);
            EXPECT_EQ(record.Method, expected[n]->Method);
            EXPECT_EQ(record.Flags, expected[n]->Flags);
            EXPECT_EQ(record.CRC, expected[n]->CRC);
        }
        EXPECT_EQ(n, expected.size());
        EXPECT_TRUE(record.ReachedEnd);

        const std::string target =
            env.Path(std::to_string(contents.size()) + "-" + std::to_string(n)) + "/";
        std::vector<TZipFailure> failures;
        EXPECT_TRUE(ExtractAllFromZip(path, target, &failures));
        EXPECT_TRUE(failures.empty());
        for (const TFixtureEntry* e : expected) {
            SCOPED_TRACE(e->Name);
            const std::string data = testsupport::ReadFile(target + OutputName(e->Name));
            EXPECT_EQ(data.size(), e->Size);
            EXPECT_EQ(ziptest::Crc32(data), e->CRC);
            auto [it, fresh] = contents.emplace(e->CRC, data);
            if (!fresh) {
                EXPECT_TRUE(it->second == data)
                    << "differs from the same file under another method";
            }
        }
    }
    // Eight distinct files: the two XML files, the zip2 text, the 4K and 8K
    // implode texts, and the sharpcompress text, program and picture.
    EXPECT_EQ(contents.size(), 8u);
    // The zip2 text has LF line ends only.
    EXPECT_EQ(contents[0x22957a6e].find('\r'), std::string::npos);
}

// Damaged data of the old methods is caught by the decoder or by the CRC and
// never gives a file.
TEST(ZipFixtures, DamagedDataNeverGivesAFile) {
    testsupport::TestEnv env;
    const char* const archives[] = {"commons-compress-SHRUNK.ZIP",
                                    "zip2-shrink.zip",
                                    "sharpcompress-Zip.reduce1.zip",
                                    "zip2-reduce.zip",
                                    "commons-compress-imploding-4Kdict-2trees.zip",
                                    "commons-compress-imploding-8Kdict-3trees.zip"};
    for (const char* name : archives) {
        const std::string original = testsupport::ReadFile(kFixtures + name);
        ASSERT_GT(original.size(), 30u) << name;
        const auto le16 = [&](size_t at) {
            return static_cast<uint8_t>(original[at]) | static_cast<uint8_t>(original[at + 1]) << 8;
        };
        const size_t dataStart = 30 + le16(26) + le16(28);
        TZipDirEntry first;
        ASSERT_EQ(FirstZipEntry(kFixtures + name, first), kZipEntryRead);
        const size_t dataSize = first.CompressedSize;
        for (size_t at :
             {size_t{0}, size_t{1}, dataSize / 7, dataSize / 3, dataSize / 2, dataSize - 1}) {
            SCOPED_TRACE(::testing::Message() << name << " at " << at);
            std::string bytes = original;
            bytes[dataStart + at] = static_cast<char>(bytes[dataStart + at] ^ 0x5A);
            testsupport::WriteFile(env.Path("bad.zip"), bytes);
            const int code = ExtractZipEntry(env.Path("bad.zip"), env.Path("out"), 0, 0);
            if (code == kZipDone) {
                // Bits past the last code are never read: the output is right.
                EXPECT_EQ(ziptest::Crc32(testsupport::ReadFile(env.Path("out"))), first.CRC);
                ::unlink(env.Path("out").c_str());
                continue;
            }
            EXPECT_TRUE(code == kZipBadCRC || code == kZipTruncated || code == kZipBadData) << code;
            struct stat st;
            EXPECT_NE(::lstat(env.Path("out").c_str(), &st), 0);
        }
    }
}

}  // namespace
