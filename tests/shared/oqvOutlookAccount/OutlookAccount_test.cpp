// Outlook account records: the version classes, the raw-byte texts, the
// values of each class in Outlook's key and in the mirror, and writes that
// are made whole or not at all.
#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/registry/TRegistry.h"
#include "shared/oqvOutlookAccount/oqvOutlookAccount.h"
#include "support/RefusedWrite.h"
#include "support/TestEnv.h"

namespace {

using namespace oqvOutlookAccount;
namespace reg = platform::registry;

const std::string kKey = std::string(kProfileAccountsKey) + "\\00000001";

std::optional<reg::Value> Raw(const std::string& key, const std::string& name) {
    return reg::ReadValue(reg::HKEY_CURRENT_USER, key, name);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

TEST(VersionClass, FollowsTheMajorVersion) {
    struct Case {
        const char* version;
        uint8_t current;
        uint8_t expected;
    } cases[] = {
        {"11.0.8169", 0, vcOutlook2003},
        {"10.0.6515", 0, vcOutlookXP},
        {"9.0.0.2711", 0, vcOutlook2000},
        {"8.5", 2, 2},  // 7 and 8 keep the class
        {"7.0", 0, 0},
        {"12.0.4518", 0, vcOther},
        {"6.0", 0, vcOther},
        {"x.1", 0, vcOther},    // not a number counts as 0
        {"11a.0", 0, vcOther},  // nor does a number with a tail
        {"11", 1, 1},           // one part keeps the class
        {"11..", 1, 1},         // empty parts do not count
        {"..10..2", 0, vcOutlookXP},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, VersionClassOf(c.version, c.current)) << c.version;
    }
}

TEST(RawText, IsUtf16WithAZeroUnitAndPaddedToTwiceTheBytes) {
    // 127.0.0.1: nine characters as UTF-16 and one zero unit, 20 bytes.
    EXPECT_EQ(Bytes({'1', 0, '2', 0, '7', 0, '.', 0, '0', 0, '.', 0, '0', 0, '.', 0, '1', 0, 0, 0}),
              EncodeRawText("127.0.0.1"));
    // "é" is two bytes of UTF-8 but one code unit: 2n + 2 = 6 bytes.
    EXPECT_EQ(Bytes({0xE9, 0, 0, 0, 0, 0}), EncodeRawText("\xC3\xA9"));
    EXPECT_EQ(Bytes({0, 0}), EncodeRawText(""));

    const auto stops = Bytes({'a', 0, 'b', 0, 0, 0, 'c', 0});
    EXPECT_EQ("ab", DecodeRawText(stops.data(), stops.size()));
    const auto noZero = Bytes({'a', 0, 'b', 0, 'c'});  // an odd last byte is no unit
    EXPECT_EQ("ab", DecodeRawText(noZero.data(), noZero.size()));
    const auto pair = Bytes({0x3D, 0xD8, 0x00, 0xDE, 0, 0});  // U+1F600
    EXPECT_EQ("\xF0\x9F\x98\x80", DecodeRawText(pair.data(), pair.size()));
}

class AccountRecord : public ::testing::Test {
  protected:
    testsupport::TestEnv env;
};

TEST_F(AccountRecord, RawTextClassesReadAndWriteBinaryValues) {
    env.ImportReg("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" + kKey +
                  "]\n"
                  "\"Account Name\"=hex:57,00,6f,00,72,00,6b,00,00,00,ff,ff\n"
                  "\"Display Name\"=hex:41,00,6c,00,69,00,63,00,65,00\n"
                  "\"Email\"=hex:61,00,40,00,62,00,00,00\n"
                  "\"POP3 Server\"=hex:70,00,6f,00,70,00,00,00\n"
                  "\"POP3 Port\"=dword:00000000\n");
    for (uint8_t vc : {vcOutlook2003, vcOutlookXP}) {
        TOutlookAccount a(kKey, vc);
        EXPECT_EQ("Work", a.GetAccountName());   // up to the zero unit
        EXPECT_EQ("Alice", a.GetDisplayName());  // to the end without one
        EXPECT_EQ("a@b", a.GetEmail());
        EXPECT_EQ("pop", a.GetPOP3Server());
        EXPECT_EQ(110, a.GetPOP3Port());  // 0 reads as 110
    }
    TOutlookAccount a(kKey, vcOutlookXP);
    ASSERT_TRUE(a.SetPOP3ServerAndPort("127.0.0.1", 50123));
    auto server = Raw(kKey, "POP3 Server");
    ASSERT_TRUE(server);
    EXPECT_EQ(reg::REG_BINARY, server->type);
    EXPECT_EQ(EncodeRawText("127.0.0.1"), server->data);
    EXPECT_EQ(reg::Value::Dword(50123), Raw(kKey, "POP3 Port"));
    EXPECT_EQ(50123, a.GetPOP3Port());

    ASSERT_TRUE(a.SetMirror("pop.example.org", 995, "Work"));
    const std::string mirror = std::string(kProductKey) + kKey;
    EXPECT_EQ(mirror, a.MirrorKey());
    EXPECT_EQ(EncodeRawText("pop.example.org"), Raw(mirror, "POP3 Server")->data);
    EXPECT_EQ(EncodeRawText("Work"), Raw(mirror, "Account Name")->data);
    EXPECT_EQ("pop.example.org", a.GetMirrorPOP3Server());
    EXPECT_EQ("pop.example.org", a.GetMirrorPOP3ServerOrig());
    EXPECT_EQ(995, a.GetMirrorPOP3Port());
    EXPECT_EQ(995, a.GetMirrorPOP3PortOrig());
}

TEST_F(AccountRecord, AStringWhereBytesBelongFailsTheRead) {
    env.ImportReg("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" + kKey +
                  "]\n\"POP3 Server\"=\"pop.example.org\"\n\"POP3 Port\"=\"995\"\n");
    TOutlookAccount a(kKey, vcOutlook2003);
    EXPECT_THROW(a.GetPOP3Server(), reg::ERegistryException);
    EXPECT_EQ("", a.GetAccountName());  // missing reads empty
    EXPECT_EQ(110, a.GetPOP3Port());    // an integer of another type reads 0, so 110
}

TEST_F(AccountRecord, Outlook2000UsesStringsInBothKeys) {
    const std::string key = std::string(kAccountManagerAccountsKey) + "\\00000002";
    env.ImportReg("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" + key +
                  "]\n"
                  "\"Account Name\"=\"Home\"\n"
                  "\"SMTP Display Name\"=\"Bob\"\n"
                  "\"SMTP Email\"=\"bob@example.org\"\n"
                  "\"Display Name\"=hex:41,00\n"
                  "\"POP3 Server\"=\"mail.example.org\"\n"
                  "\"POP3 Port\"=dword:0000006e\n");
    TOutlookAccount a(key, vcOutlook2000);
    EXPECT_EQ("Home", a.GetAccountName());
    EXPECT_EQ("Bob", a.GetDisplayName());
    EXPECT_EQ("bob@example.org", a.GetEmail());
    EXPECT_EQ("mail.example.org", a.GetPOP3Server());
    ASSERT_TRUE(a.SetPOP3Server("127.0.0.1"));
    EXPECT_EQ(reg::Value::String("127.0.0.1"), Raw(key, "POP3 Server"));
    ASSERT_TRUE(a.SetMirror("mail.example.org", 110, "Home"));
    EXPECT_EQ(reg::Value::String("mail.example.org"), Raw(a.MirrorKey(), "POP3 Server"));
    EXPECT_EQ(reg::Value::String("Home"), Raw(a.MirrorKey(), "Account Name"));
    EXPECT_EQ(reg::Value::Dword(110), Raw(a.MirrorKey(), "POP3 Port Orig"));
}

TEST_F(AccountRecord, OtherVersionsReadNoTextsAndWriteOnlyPorts) {
    env.ImportReg("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" + kKey +
                  "]\n\"POP3 Server\"=\"pop.example.org\"\n\"POP3 Port\"=dword:000003e3\n");
    TOutlookAccount a(kKey, vcOther);
    EXPECT_EQ("", a.GetPOP3Server());
    EXPECT_EQ(110, a.GetPOP3Port());
    ASSERT_TRUE(a.SetPOP3ServerAndPort("127.0.0.1", 40000));
    EXPECT_EQ(reg::Value::String("pop.example.org"), Raw(kKey, "POP3 Server"));
    EXPECT_EQ(reg::Value::Dword(40000), Raw(kKey, "POP3 Port"));
    ASSERT_TRUE(a.SetMirror("x", 7, "y"));
    auto names = reg::ValueNames(reg::HKEY_CURRENT_USER, a.MirrorKey());
    ASSERT_TRUE(names);
    EXPECT_EQ((std::vector<std::string>{"POP3 Port", "POP3 Port Orig"}), *names);
}

TEST_F(AccountRecord, MirrorDefaultsAndWholeWrites) {
    TOutlookAccount a(kKey, vcOutlook2003);
    EXPECT_FALSE(a.MirrorExists());
    EXPECT_EQ("", a.GetMirrorPOP3Server());
    EXPECT_EQ(0, a.GetMirrorPOP3Port());
    EXPECT_EQ(110, a.GetMirrorPOP3PortOrig());

    // One refused value keeps every value of the same write out.
    {
        testsupport::RefusedWrite refused("POP3 Port Orig");
        EXPECT_FALSE(a.SetMirror("pop.example.org", 110, "Work"));
        EXPECT_FALSE(a.SetMirrorOrig("127.0.0.1", 4000));
    }
    EXPECT_FALSE(Raw(a.MirrorKey(), "POP3 Server"));
    EXPECT_FALSE(Raw(a.MirrorKey(), "POP3 Server Orig"));
    {
        testsupport::RefusedWrite refused("POP3 Port", testsupport::RefusedWrite::What::Value,
                                          reg::HKEY_CURRENT_USER, kKey);
        EXPECT_FALSE(a.SetPOP3ServerAndPort("127.0.0.1", 4000));
        EXPECT_TRUE(a.SetMirror("pop.example.org", 110, "Work"));  // other keys are written
    }
    EXPECT_FALSE(Raw(kKey, "POP3 Server"));
    EXPECT_EQ("pop.example.org", a.GetMirrorPOP3Server());
}

TEST(AccountList, CountsFromOneInTheOrderAdded) {
    TOutlookAccountList list;
    EXPECT_EQ(0, list.Count());
    list.AddAccount("\\a", 0).Redirected = true;
    list.AddAccount("\\b", 2);
    ASSERT_EQ(2, list.Count());
    EXPECT_EQ("\\a", list.GetAccount(1).RegKey());
    EXPECT_TRUE(list.GetAccount(1).Redirected);
    EXPECT_EQ(2, list.GetAccount(2).VersionClass());
    EXPECT_THROW(list.GetAccount(3), std::out_of_range);
}

}  // namespace
