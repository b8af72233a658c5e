#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "shared/EvalCRCAsm/EvalCRCAsm.h"
#include "support/TestEnv.h"

using namespace EvalCRCAsm;

namespace {

uint32_t Crc(std::string_view s) { return ~UpdateCRC32(0xFFFFFFFFu, s.data(), s.size()); }

TEST(CRC32, KnownVectors) {
    EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc("abc"), 0x352441C2u);
    EXPECT_EQ(Crc(""), 0u);
    EXPECT_EQ(UpdateCRC32(0x12345678u, "x", 0), 0x12345678u);
}

TEST(CRC32, PiecesEqualTheWhole) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    for (size_t cut : {size_t{0}, size_t{1}, size_t{17}, text.size()}) {
        uint32_t reg = UpdateCRC32(0xFFFFFFFFu, text.data(), cut);
        reg = UpdateCRC32(reg, text.data() + cut, text.size() - cut);
        EXPECT_EQ(~reg, Crc(text)) << cut;
    }
}

TEST(CRC32, Files) {
    testsupport::TestEnv env;
    uint32_t sum = 1;
    EXPECT_FALSE(FileCRC32("", sum));
    EXPECT_FALSE(FileCRC32(env.Path("missing"), sum));

    testsupport::WriteFile(env.Path("empty"), "");
    ASSERT_TRUE(FileCRC32(env.Path("empty"), sum));
    EXPECT_EQ(sum, 0u);

    testsupport::WriteFile(env.Path("nine"), "123456789");
    ASSERT_TRUE(FileCRC32(env.Path("nine"), sum));
    EXPECT_EQ(sum, 0xCBF43926u);

    // Larger than any single read and than the old 10,000,000-byte ceiling.
    std::string big(10'000'001, '\0');  // NOLINT(bugprone-string-constructor): large on purpose
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
    testsupport::WriteFile(env.Path("big"), big);
    ASSERT_TRUE(FileCRC32(env.Path("big"), sum));
    EXPECT_EQ(sum, Crc(big));
}

}  // namespace
