#include "shared/xqvUtils/Cipher.h"

#include <crypto++/blowfish.h>
#include <crypto++/hex.h>
#include <crypto++/ripemd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "shared/RegistryCalls/RegistryCalls.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnv.h"

namespace {

using testsupport::FilesIn;

using namespace xqvUtils;
namespace fs = std::filesystem;

const std::string kKey = "\\Zazareza\\Vozodoz\\Rorezudorive";

std::string Hex(const std::string& bytes) {
    std::string out;
    CryptoPP::StringSource source(bytes, true,
                                  new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), false));
    return out;
}

std::string Body(size_t size, uint32_t seed = 1) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// The construction written out from its definition, one block at a time with
// plain ECB calls, as an independent check of the in-place implementation.
std::string Reference(const std::string& plain, const std::string& keyText, bool encipher) {
    CryptoPP::byte key[32];
    CryptoPP::RIPEMD256().CalculateDigest(
        key, reinterpret_cast<const CryptoPP::byte*>(keyText.data()), keyText.size());
    CryptoPP::Blowfish::Encryption e(key, 32);
    CryptoPP::Blowfish::Decryption d(key, 32);
    CryptoPP::byte f[8], t[8];
    std::memset(t, 0xFF, 8);
    e.ProcessBlock(t, f);
    std::string out = plain;
    auto* b = reinterpret_cast<CryptoPP::byte*>(out.data());
    size_t i = 0;
    for (; i + 8 <= out.size(); i += 8) {
        if (encipher) {
            for (int k = 0; k < 8; ++k) t[k] = b[i + k] ^ f[k];
            e.ProcessBlock(t, b + i);
            for (int k = 0; k < 8; ++k) f[k] ^= b[i + k];
        } else {
            CryptoPP::byte c[8];
            std::memcpy(c, b + i, 8);
            d.ProcessBlock(c, t);
            for (int k = 0; k < 8; ++k) b[i + k] = t[k] ^ f[k];
            for (int k = 0; k < 8; ++k) f[k] ^= c[k];
        }
    }
    if (i < out.size()) {
        e.ProcessBlock(f, t);
        for (size_t k = 0; i + k < out.size(); ++k) b[i + k] ^= t[k];
    }
    return out;
}

TEST(CipherBuildingBlocks, PublicVectors) {
    auto ripemd = [](const std::string& text) {
        std::string d(32, '\0');
        CryptoPP::RIPEMD256().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(d.data()),
                                              reinterpret_cast<const CryptoPP::byte*>(text.data()),
                                              text.size());
        return Hex(d);
    };
    EXPECT_EQ(ripemd("abc"), "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
    EXPECT_EQ(ripemd(""), "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d");

    CryptoPP::byte key[8] = {0}, block[8] = {0}, out[8];
    CryptoPP::Blowfish::Encryption(key, 8).ProcessBlock(block, out);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 8)), "4ef997456198dd78");
}

TEST(CipherMode, MatchesTheConstructionAndRoundTrips) {
    for (size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 4095, 4096, 4097, 8193}) {
        SCOPED_TRACE(size);
        std::string plain = Body(size, static_cast<uint32_t>(size) + 7);
        std::string s = plain;
        ASSERT_TRUE(CipherStream(&s, true, kKey));
        EXPECT_EQ(s.size(), plain.size());
        EXPECT_EQ(s, Reference(plain, kKey, true));
        if (size > 0) {
            EXPECT_NE(s, plain);
        }
        ASSERT_TRUE(CipherStream(&s, false, kKey));
        EXPECT_EQ(s, plain);
    }
}

TEST(CipherMode, ShortBodyIsXoredWithTheEncipheredFeedback) {
    // Seven zero bytes come out as the first seven bytes of E(V).
    CryptoPP::byte key[32], ones[8], v[8], ev[8];
    CryptoPP::RIPEMD256().CalculateDigest(key, reinterpret_cast<const CryptoPP::byte*>(kKey.data()),
                                          kKey.size());
    CryptoPP::Blowfish::Encryption e(key, 32);
    std::memset(ones, 0xFF, 8);
    e.ProcessBlock(ones, v);
    e.ProcessBlock(v, ev);
    std::string s(7, '\0');
    ASSERT_TRUE(CipherStream(&s, true, kKey));
    EXPECT_EQ(s, std::string(reinterpret_cast<char*>(ev), 7));
}

TEST(CipherMode, StoredFormatIsStable) {
    // Bodies already on disk depend on these bytes; any change to the mode,
    // key derivation or default key shows up here.
    std::string s = "Subject: hello\r\n\r\nA body of some length.\r\n";
    ASSERT_TRUE(CipherStream(&s, true, kKey));
    EXPECT_EQ(
        Hex(s),
        "dfe0b9ed55115fffcb7fbc8f658c8bc52b636d3c3861896b872711ab8c1705dd26da4ff0a476a73ff7e5");
}

TEST(CipherMode, EachBodyStartsAfreshAndChunkingDoesNotMatter) {
    std::string a = std::string(16, 'x') + "first tail";
    std::string b = std::string(16, 'x') + "another, longer tail";
    ASSERT_TRUE(CipherStream(&a, true, kKey));
    ASSERT_TRUE(CipherStream(&b, true, kKey));
    EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
    EXPECT_NE(a.substr(16, 8), b.substr(16, 8));

    std::string plain = Body(1003, 3), whole = plain;
    ASSERT_TRUE(CipherStream(&whole, true, kKey));
    TCipherManager m(kKey);
    std::string pieces = plain;
    auto* p = reinterpret_cast<uint8_t*>(pieces.data());
    m.Encode(p, 8);
    m.Encode(p + 8, 64);
    m.Encode(p + 72, 931);  // ends with a partial block
    EXPECT_EQ(pieces, whole);
    EXPECT_THROW(m.Encode(p, 8), std::logic_error);
    m.Reset();
    m.Decode(p, pieces.size());
    EXPECT_EQ(pieces, plain);
}

TEST(CipherMode, TwiceIsNotOnceAndWrongKeyGivesNoise) {
    std::string plain = Body(100), once = plain, twice = plain;
    ASSERT_TRUE(CipherStream(&once, true, kKey));
    ASSERT_TRUE(CipherStream(&twice, true, kKey));
    ASSERT_TRUE(CipherStream(&twice, true, kKey));
    EXPECT_NE(once, twice);
    std::string wrong = once;
    ASSERT_TRUE(CipherStream(&wrong, false, "another key"));
    EXPECT_NE(wrong, plain);
    EXPECT_FALSE(CipherStream(nullptr, true, kKey));
    EXPECT_FALSE(CipherStream(nullptr, true));
}

TEST(CipherSetting, KeyComesFromTheOptionsKeyWithTheDefault) {
    testsupport::TestEnv env;
    std::string plain = Body(50), byDefault = plain;
    ASSERT_TRUE(CipherStream(&byDefault, true));
    EXPECT_EQ(byDefault, Reference(plain, kKey, true));

    ASSERT_TRUE(RegistryCalls::SetRegistryValue(RegistryCalls::HKEY_CURRENT_USER, kCipherOptionsKey,
                                                true, RegistryCalls::TRegKind::String,
                                                kCipherKeyTextValue, std::string("")));
    std::string empty = plain;
    ASSERT_TRUE(CipherStream(&empty, true));
    EXPECT_EQ(empty, byDefault);

    ASSERT_TRUE(RegistryCalls::SetRegistryValue(RegistryCalls::HKEY_CURRENT_USER, kCipherOptionsKey,
                                                true, RegistryCalls::TRegKind::String,
                                                kCipherKeyTextValue, std::string("site key")));
    std::string custom = plain;
    ASSERT_TRUE(CipherStream(&custom, true));
    EXPECT_EQ(custom, Reference(plain, "site key", true));
}

TEST(CipherFileTest, SameBytesAsTheStreamAndRoundTrips) {
    testsupport::TestEnv env;
    for (size_t size : {0, 7, 8, 9, 4096, 8193}) {
        SCOPED_TRACE(size);
        std::string path = env.Path("body" + std::to_string(size));
        std::string plain = Body(size, static_cast<uint32_t>(size));
        testsupport::WriteFile(path, plain);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(CipherFile(path, true));
        std::string viaStream = plain;
        ASSERT_TRUE(CipherStream(&viaStream, true));
        EXPECT_EQ(testsupport::ReadFile(path), viaStream);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(CipherFile(path, false));
        EXPECT_EQ(testsupport::ReadFile(path), plain);
    }
    // Only the bodies: no ".bck" or temporary files stay behind.
    for (const auto& name : FilesIn(env.Root())) {
        if (name.rfind("body", 0) != 0) continue;
        EXPECT_EQ(name.find('.'), std::string::npos) << name;
    }
}

TEST(CipherFileTest, MissingOrUnusablePathsGiveFalseAndLeaveNothing) {
    testsupport::TestEnv env;
    fs::create_directories(env.Path("box/folder"));
    auto before = FilesIn(env.Path("box"));
    EXPECT_FALSE(CipherFile(env.Path("box/missing"), true));
    EXPECT_FALSE(CipherFile(env.Path("box/folder"), true));
    EXPECT_FALSE(CipherFile(env.Path("nofolder/missing"), false));
    EXPECT_EQ(FilesIn(env.Path("box")), before);
    EXPECT_TRUE(fs::is_directory(env.Path("box/folder")));
}

TEST(CipherFileTest, ASymbolicLinkIsRefusedAndStaysALink) {
    testsupport::TestEnv env;
    const std::string target = env.Path("body");
    testsupport::WriteFile(target, "plain body");
    const std::string link = env.Path("link");
    fs::create_symlink(target, link);
    EXPECT_FALSE(CipherFile(link, true, kKey));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testsupport::ReadFile(target), "plain body");
    EXPECT_EQ(FilesIn(env.Root()),
              (std::vector<std::string>{"body", "home", "link", "run", "tmp"}));
}

TEST(CipherFileTest, FailureHalfwayLeavesTheOriginalIntact) {
    testsupport::TestEnv env;
    fs::create_directories(env.Path("box"));
    std::string path = env.Path("box/body");
    std::string plain = Body(20000);
    testsupport::WriteFile(path, plain);
    {
        testsupport::FileSizeLimit limit(5000);
        EXPECT_FALSE(CipherFile(path, true, kKey));
    }
    EXPECT_EQ(testsupport::ReadFile(path), plain);
    EXPECT_EQ(FilesIn(env.Path("box")), std::vector<std::string>{"body"});
}

// The copy the stores and the listener use: the stream's bytes in another
// file, mode 0600 unless told, and the target untouched on failure.
TEST(CipherCopyTest, IntoAnotherFileWithItsOwnMode) {
    testsupport::TestEnv env;
    const std::string from = env.Path("plain"), to = env.Path("stored");
    const std::string plain = Body(70000, 3);  // more than one block of the copy
    testsupport::WriteFile(from, plain);
    fs::permissions(from, fs::perms::all);
    ASSERT_TRUE(CipherCopy(from, to, true, kKey));
    std::string viaStream = plain;
    ASSERT_TRUE(CipherStream(&viaStream, true, kKey));
    EXPECT_EQ(testsupport::ReadFile(to), viaStream);
    EXPECT_EQ(fs::status(to).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(testsupport::ReadFile(from), plain);

    const std::string back = env.Path("back");
    ASSERT_TRUE(CipherCopy(to, back, false, kKey));
    EXPECT_EQ(testsupport::ReadFile(back), plain);

    fs::create_symlink(to, env.Path("link"));
    EXPECT_TRUE(CipherCopy(env.Path("link"), env.Path("viaLink"), false, kKey));
    EXPECT_FALSE(
        CipherCopy(env.Path("link"), back, true, kKey, 0600, platform::files::TLinks::Refuse));
    EXPECT_FALSE(CipherCopy(env.Path("missing"), back, true, kKey));
    EXPECT_EQ(testsupport::ReadFile(back), plain);
}

}  // namespace
