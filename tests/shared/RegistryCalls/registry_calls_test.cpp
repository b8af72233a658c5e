/*
 * Checks the RegistryCalls and RegistryCallsEx readers and writers against the registry that each
 * test's TestEnv sets up, filled from .reg text or by the calls themselves. Values are read by
 * kind into TRegVariant, and a value that is missing or of another type gives a default. The two
 * readers differ in the integer default and in the Float kind. Raw contents are checked through
 * platform::registry::ReadValue.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/registry/Registry.h"
#include "platform/registry/TRegistry.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/RegistryCalls/RegistryCallsEx.h"
#include "support/TestEnv.h"

using namespace RegistryCalls;
namespace reg = platform::registry;
using testsupport::TestEnv;

namespace {

// Paths start with a backslash and lie below HKEY_CURRENT_USER; kFixture fills this key.
const char* const kKey = "\\Software\\Farlake\\Quillon\\FLQNFS";

// Stored values of every type, read by every kind through both readers.
struct ReadCase {
    const char* stored;  // value name in the fixture
    // TRegKind as a number, cast for each reader. The expected variants show that 3, 11, 256 and 7
    // read as integer, boolean, string and date-time.
    int kind;
    // The readers differ only in the default for an integer that is missing or stored as another
    // type: -1 here, 0 for ex.
    TRegVariant plain;  // RegistryCalls
    TRegVariant ex;     // RegistryCallsEx
};

// Gives ImportReg one value of each registry type that a kind may meet.
const char* const kFixture =
    "Windows Registry Editor Version 5.00\n"
    "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n"
    "\"int\"=dword:0000002a\n"
    "\"neg\"=dword:ffffffff\n"
    "\"two\"=dword:00000002\n"
    "\"zero\"=dword:00000000\n"
    "\"text\"=\"12\"\n"
    "\"emptytext\"=\"\"\n"
    "\"expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\n"
    "\"date\"=hex:00,00,00,00,00,40,e6,40\n"
    "\"bin4\"=hex:01,02,03,04\n"
    "\"qword\"=hex(b):01,00,00,00,00,00,00,00\n";

TEST(RegistryCalls, ReadsByKindWithTheirDefaults) {
    TestEnv env;
    env.ImportReg(kFixture);
    const TDateTime zero{0};
    const TDateTime date{45568.0};  // 0x40E6400000000000
    // A kind reads only its own registry type. A dword of 2 reads as true, a string or qword read
    // as an integer gives the default, an integer read as a string gives "", and an expandable
    // string comes back as stored.
    const ReadCase cases[] = {
        {"int", 3, int32_t{42}, int32_t{42}},
        {"neg", 3, int32_t{-1}, int32_t{-1}},
        {"text", 3, int32_t{-1}, int32_t{0}},  // an integer stored as text
        {"qword", 3, int32_t{-1}, int32_t{0}},
        {"missing", 3, int32_t{-1}, int32_t{0}},
        {"two", 11, true, true},
        {"zero", 11, false, false},
        {"text", 11, false, false},
        {"missing", 11, false, false},
        {"text", 256, std::string("12"), std::string("12")},
        {"emptytext", 256, std::string(""), std::string("")},
        {"expand", 256, std::string("%TEMP%"), std::string("%TEMP%")},  // never expanded
        {"int", 256, std::string(""), std::string("")},
        {"missing", 256, std::string(""), std::string("")},
        {"date", 7, date, date},
        {"bin4", 7, zero, zero},  // 4 bytes are no date-time
        {"int", 7, zero, zero},
        {"missing", 7, zero, zero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " as kind " + std::to_string(c.kind));
        EXPECT_EQ(
            GetRegistryValue(HKEY_CURRENT_USER, kKey, static_cast<TRegKind>(c.kind), c.stored),
            c.plain);
        EXPECT_EQ(RegistryCallsEx::GetRegistryValue(
                      HKEY_CURRENT_USER, kKey, static_cast<RegistryCallsEx::TRegKindEx>(c.kind),
                      c.stored),
                  c.ex);
    }
    // Kind 5 is the second reader's alone.
    EXPECT_EQ(RegistryCallsEx::GetRegistryValue(HKEY_CURRENT_USER, kKey,
                                                RegistryCallsEx::TRegKindEx::Float, "date"),
              TRegVariant(45568.0));
    // Float gives 0.0 for the 4-byte binary, as the date-time kind gives zero.
    EXPECT_EQ(RegistryCallsEx::GetRegistryValue(HKEY_CURRENT_USER, kKey,
                                                RegistryCallsEx::TRegKindEx::Float, "bin4"),
              TRegVariant(0.0));
    // A missing key gives the defaults too.
    EXPECT_EQ(GetRegistryInteger(HKEY_CURRENT_USER, "\\Nowhere", "int"), -1);
}

// Writes convert to the kind's registry type. Text under Integer must parse as a number, a boolean
// becomes dword 1 or 0, an integer under String becomes its decimal text, and a date-time becomes
// a binary that reads back equal.
TEST(RegistryCalls, WritesConvertToTheKind) {
    TestEnv env;
    // Creation not allowed: nothing is written to a missing key.
    EXPECT_FALSE(SetRegistryValue(HKEY_CURRENT_USER, kKey, false, TRegKind::Integer, "a", 1));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kKey));
    EXPECT_FALSE(RegistryCallsEx::SetRegistryValue(HKEY_CURRENT_USER, kKey, false,
                                                   RegistryCallsEx::TRegKindEx::Float, "f", 1.5));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kKey));

    // Only this first write needs to create the key.
    EXPECT_TRUE(SetRegistryValue(HKEY_CURRENT_USER, kKey, true, TRegKind::Integer, "a", 7));
    EXPECT_TRUE(SetRegistryValue(HKEY_CURRENT_USER, kKey, false, TRegKind::Integer, "b",
                                 std::string("123")));
    // Text that is no number fails the write and stores nothing.
    EXPECT_FALSE(SetRegistryValue(HKEY_CURRENT_USER, kKey, false, TRegKind::Integer, "c",
                                  std::string("no number")));
    EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, kKey, "c"));
    EXPECT_TRUE(SetRegistryValue(HKEY_CURRENT_USER, kKey, false, TRegKind::Boolean, "f", false));
    EXPECT_TRUE(SetRegistryValue(HKEY_CURRENT_USER, kKey, false, TRegKind::Boolean, "t", true));
    EXPECT_TRUE(SetRegistryValue(HKEY_CURRENT_USER, kKey, false, TRegKind::String, "s", 5));
    EXPECT_TRUE(
        SetRegistryValue(HKEY_CURRENT_USER, kKey, false, TRegKind::DateTime, "d", TDateTime{1.25}));
    EXPECT_TRUE(RegistryCallsEx::SetRegistryValue(HKEY_CURRENT_USER, kKey, false,
                                                  RegistryCallsEx::TRegKindEx::Float, "x", 0.5));

    // raw dereferences ReadValue's result, so it is used only for names written above.
    auto raw = [](const char* name) { return *reg::ReadValue(HKEY_CURRENT_USER, kKey, name); };
    EXPECT_EQ(raw("a"), reg::Value::Dword(7));
    EXPECT_EQ(raw("b"), reg::Value::Dword(123));
    EXPECT_EQ(raw("f"), reg::Value::Dword(0));  // booleans are stored as 1 and 0
    EXPECT_EQ(raw("t"), reg::Value::Dword(1));
    EXPECT_EQ(raw("s"), reg::Value::String("5"));
    EXPECT_EQ(raw("d").type, reg::REG_BINARY);
    EXPECT_EQ(GetRegistryDateTime(HKEY_CURRENT_USER, kKey, "d"), TDateTime{1.25});
    EXPECT_EQ(RegistryCallsEx::GetRegistryValue(HKEY_CURRENT_USER, kKey,
                                                RegistryCallsEx::TRegKindEx::Float, "x"),
              TRegVariant(0.5));
}

// A write with creation allowed makes every missing key on its path. Deleting a key takes its
// subkeys with it and leaves the parent.
TEST(RegistryCalls, KeysAndValues) {
    TestEnv env;
    EXPECT_TRUE(CreateRegistryKey(HKEY_CURRENT_USER, "\\Software\\Farlake", "Quillon"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, "\\Software\\Farlake\\Quillon"));
    EXPECT_FALSE(RegistryValueExists(HKEY_CURRENT_USER, "\\Missing", "x"));
    EXPECT_FALSE(DeleteRegistryValue(HKEY_CURRENT_USER, "\\Missing", "x"));

    ASSERT_TRUE(SetRegistryValue(HKEY_CURRENT_USER, "\\Software\\Farlake\\Quillon\\A\\B", true,
                                 TRegKind::Integer, "x", 1));
    // The stale entry shows that GetKeyNames replaces the list: it holds only direct subkeys, A
    // but not B, and is emptied for a missing key.
    std::vector<std::string> names{"stale"};
    EXPECT_TRUE(GetKeyNames(HKEY_CURRENT_USER, "\\Software\\Farlake\\Quillon", names));
    EXPECT_EQ(names, std::vector<std::string>{"A"});
    EXPECT_FALSE(GetKeyNames(HKEY_CURRENT_USER, "\\Missing", names));
    EXPECT_TRUE(names.empty());

    EXPECT_TRUE(DeleteRegistryKey(HKEY_CURRENT_USER, "\\Software\\Farlake", "Quillon"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, "\\Software\\Farlake\\Quillon\\A\\B"));
    EXPECT_FALSE(DeleteRegistryKey(HKEY_CURRENT_USER, "\\Software\\Farlake", "Quillon"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, "\\Software\\Farlake"));
}

// ReadBinaryData gives -1 for a missing key, 0 for a missing value and the byte count when the
// buffer fits. It throws ERegistryException for a buffer too small or a value that is not binary.
TEST(RegistryCallsEx, RawBytes) {
    TestEnv env;
    const char* key = "\\Software\\Farlake\\Quillon\\FLQNAS\\Outlook";
    int size = -7;
    EXPECT_FALSE(RegistryCallsEx::GetDataSize(HKEY_CURRENT_USER, key, "blob", size));
    EXPECT_EQ(RegistryCallsEx::ReadBinaryData(HKEY_CURRENT_USER, key, "blob", 4, nullptr), -1);

    // The zero byte shows that the size comes from the stored length.
    const unsigned char bytes[5] = {1, 2, 0, 4, 5};
    ASSERT_TRUE(RegistryCallsEx::WriteBinaryData(HKEY_CURRENT_USER, key, true, "blob", bytes, 5));
    ASSERT_TRUE(RegistryCallsEx::WriteBinaryData(HKEY_CURRENT_USER, key, true, "", bytes, 5));
    EXPECT_FALSE(RegistryCallsEx::GetDataSize(HKEY_CURRENT_USER, key, "", size))
        << "an empty name is refused even with a default value";
    ASSERT_TRUE(RegistryCallsEx::GetDataSize(HKEY_CURRENT_USER, key, "blob", size));
    EXPECT_EQ(size, 5);
    unsigned char back[8] = {};
    EXPECT_EQ(RegistryCallsEx::ReadBinaryData(HKEY_CURRENT_USER, key, "blob", 8, back), 5);
    EXPECT_EQ(std::memcmp(back, bytes, 5), 0);
    EXPECT_EQ(RegistryCallsEx::ReadBinaryData(HKEY_CURRENT_USER, key, "missing", 8, back), 0);
    EXPECT_THROW(RegistryCallsEx::ReadBinaryData(HKEY_CURRENT_USER, key, "blob", 4, back),
                 reg::ERegistryException);
    ASSERT_TRUE(SetRegistryValue(HKEY_CURRENT_USER, key, false, TRegKind::String, "s", "x"));
    EXPECT_THROW(RegistryCallsEx::ReadBinaryData(HKEY_CURRENT_USER, key, "s", 8, back),
                 reg::ERegistryException);
}

}  // namespace
