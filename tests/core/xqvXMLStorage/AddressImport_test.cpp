#include "core/xqvXMLStorage/AddressImport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/xqvXMLStorage/AddressList.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "support/TestEnv.h"

using namespace xqvXMLStorage;
namespace fs = std::filesystem;

namespace {

// The e-mail property's tag and the three bytes the scan drops after it.
const std::string kTag = std::string("\x03\x30", 2) + "abc";

std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// An address book entry as the scan expects it: tag, three bytes, a zero
// byte, then the address as UTF-16 ending in a zero character.
std::string Entry(const std::string& address) {
    return kTag + std::string(1, '\0') + Utf16(address) + std::string(2, '\0');
}

// Filler that holds no tag.
std::string Filler(size_t n) { return std::string(n, '\x11'); }

// Entries far enough apart that each is read on its own: the scan goes on
// after the 78 bytes it took for a candidate.
std::string Entries(const std::vector<std::string>& addresses) {
    std::string out;
    for (const std::string& a : addresses) out += Entry(a) + Filler(80);
    return out;
}

class AddressImport : public ::testing::Test {
  protected:
    std::unique_ptr<TXMLList> White() {
        return std::make_unique<TXMLList>(TXMLList::kWhiteList, env.Path("data"));
    }
    std::vector<std::string> Addresses(const TXMLList& list) {
        std::vector<std::string> out;
        for (const auto& row : list.GetRows()) out.push_back(row.Addr);
        return out;
    }
    void SetDataPath(const std::string& path) {
        RegistryCalls::SetRegistryValue(RegistryCalls::HKEY_CURRENT_USER,
                                        "\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA", true,
                                        RegistryCalls::TRegKind::String, "DataPath", path);
    }
    testsupport::TestEnv env;
};

TEST(AddressBookScan, FindsTheAddressesAsTheirBytesLieInTheFile) {
    const std::string long45 = "a.very.long.name.of.somebody@example-mail.com";
    ASSERT_EQ(long45.size(), 45u);
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"one entry", Filler(7) + Entry("joe@example.com") + Filler(80), {"joe@example.com"}},
        {"longer than 37 characters is cut", Entry(long45) + Filler(10), {long45.substr(0, 37)}},
        {"cut at a blank", Entry("ann@example.org trailing") + Filler(10), {"ann@example.org"}},
        {"cut at a control character",
         Entry("bob@example.net\x01zz") + Filler(10),
         {"bob@example.net"}},
        {"no at sign or no full stop is skipped and the scan goes on",
         Entries({"nobody.example.com", "nobody@localhost", "ok@example.com"}),
         {"ok@example.com"}},
        {"a Latin-1 letter becomes UTF-8",
         Entry("zo\xEB@example.com") + Filler(10),
         {"zo\xC3\xAB@example.com"}},
        {"two entries, one twice",
         Entries({"a@example.com", "b@example.com", "a@example.com"}),
         {"a@example.com", "b@example.com", "a@example.com"}},
        {"the whole file is one entry ending in its zero character",
         Entry("end@example.com"),
         {"end@example.com"}},
        {"the end of the file cuts the entry short",
         Filler(20) + kTag + std::string(1, '\0') + Utf16("cut@example.c"),
         {}},
        {"a tag at the very end", Filler(20) + std::string("\x03\x30", 2), {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ScanAddressBook(c.bytes), c.found) << c.what;
}

TEST_F(AddressImport, TheAddressBookNamedInTheRegistryIsAddedOnce) {
    const std::string book = env.Path("book.wab");
    testsupport::WriteFile(
        book, Filler(5) + Entries({"joe@example.com", "ann@example.org", "JOE@example.com"}));
    auto list = White();
    EXPECT_EQ(list->ImportWAB(), 0u);  // no value yet
    env.ImportReg(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name]\r\n"
        "@=\"" +
        book + "\"\r\n");
    EXPECT_EQ(list->ImportWAB(), 2u);
    EXPECT_EQ(Addresses(*list), (std::vector<std::string>{"joe@example.com", "ann@example.org"}));
    EXPECT_EQ(list->ImportWAB(), 0u);
    EXPECT_EQ(list->Count(), 2u);
    // The batch reached the file.
    TDataPacketTable stored(TXMLList::DefineFields());
    ASSERT_EQ(TXMLList::ReadStored(list->GetFolder(), stored), TLoadResult::Loaded);
    EXPECT_NE(stored.SaveToString().find("ann@example.org"), std::string::npos);
}

TEST_F(AddressImport, OnlyRegularFilesAreScanned) {
    auto list = White();
    const std::string fifo = env.Path("fifo.wab");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(env.Path("folder.wab"));
    for (const std::string& path :
         {fifo, env.Path("folder.wab"), env.Path("missing.wab"), std::string()})
        EXPECT_EQ(list->ScanWABFile(path), 0u) << path;  // a FIFO would block a reader
    EXPECT_EQ(list->Count(), 0u);
}

TEST(NicknameFile, TakesTheAddressFieldOfAliasLines) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"alias joe joe@example.com,ann@example.org", {"joe@example.com", "ann@example.org"}},
        {"alias joe joe@example.com, ann@example.org", {"joe@example.com"}},
        {"alias joe joe@example.com,,ann@example.org\r", {"joe@example.com", "ann@example.org"}},
        {"Alias joe joe@example.com", {}},
        {" alias joe joe@example.com", {}},
        {"alias joe", {}},
        {"note joe <name:Joe Bloggs>", {}},
    };
    for (const auto& [line, addresses] : cases)
        EXPECT_EQ(NicknameAddresses(line), addresses) << line;
    EXPECT_EQ(NicknameAddresses("alias a a@example.com\r\nnote a x\r\nalias b b@example.com"),
              (std::vector<std::string>{"a@example.com", "b@example.com"}));
}

TEST_F(AddressImport, TheNicknameFileLiesBesideEudorasConfigurationFolder) {
    testsupport::WriteFile(env.Path("eudora/nndbase.txt"),
                           "alias joe joe@example.com\r\n"
                           "alias pals ann@example.org,bob@example.net\r\n"
                           "alias again JOE@example.com\r\n");
    fs::create_directories(env.Path("eudora/config"));
    SetDataPath(env.Path("eudora/config"));
    auto list = White();
    EXPECT_EQ(ImportEudoraAddressBook(*list), 3u);
    EXPECT_EQ(Addresses(*list),
              (std::vector<std::string>{"joe@example.com", "ann@example.org", "bob@example.net"}));
    EXPECT_EQ(ImportEudoraAddressBook(*list), 0u);
}

TEST_F(AddressImport, WithoutAUsableDataPathNothingIsRead) {
    // A nickname file where a path taken from the current folder would find one.
    fs::create_directories(env.Path("cwd/inner"));
    testsupport::WriteFile(env.Path("cwd/nndbase.txt"), "alias x stray@example.com\n");
    testsupport::WriteFile(env.Path("cwd/inner/nndbase.txt"), "alias x stray@example.com\n");
    const fs::path before = fs::current_path();
    fs::current_path(env.Path("cwd/inner"));
    auto list = White();
    EXPECT_EQ(ImportEudoraAddressBook(*list), 0u);  // no value
    for (const char* path : {"", "inner", "./inner/"}) {
        SetDataPath(path);
        EXPECT_EQ(ImportEudoraAddressBook(*list), 0u) << path;
    }
    fs::current_path(before);
    EXPECT_EQ(list->Count(), 0u);
}

}  // namespace
