/*
 * Checks TIniProfile, which parses profile text in memory, answers reads by section and key, and
 * rewrites only the lines an edit touches. Reads and edits use text given to the constructor or to
 * SetText. LoadFromFile and SaveToFile move whole files, and a save refuses a file the caller may
 * not write, as platform::files::MayReplace also reports.
 */
#include "shared/IniProfile/IniProfile.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "platform/files/AtomicFile.h"
#include "support/TestEnv.h"

namespace {

using IniProfile::TIniProfile;

// One CRLF text holding a comment, a line without '=', a key repeated in another letter case, a
// second section of the same name, a padded section name, and numbers in hex, negative, too large
// and malformed, so each read rule below has a line to hit; its last line has no line end.
const std::string kText =
    "; Eudora's settings\r\n"
    "[Settings]\r\n"
    "UsesPOP=1\r\n"
    "  POPAccount =  alice@example.org  \r\n"
    "POPServer=\"pop.example.org\"\r\n"
    "Quoted='it'\r\n"
    ";POPPort=1\r\n"
    "POPPort=0x6E\r\n"
    "Empty=\r\n"
    "not a key\r\n"
    "usespop=7\r\n"
    "\r\n"
    "[settings]\r\n"
    "Later=1\r\n"
    "[ Work ]\r\n"
    "POPPort=-110\r\n"
    "Big=4294967296\r\n"
    "Junk=12ab";

// Names match without regard to letter case, and values lose their surrounding blanks and one pair
// of double or single quotes. Only the first section and the first key of a name are seen, so
// usespop=7 and Later=1 are never read.
TEST(IniProfile, ReadsAsWindowsProfilesAreRead) {
    const TIniProfile ini(kText);
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    } strings[] = {
        {"SETTINGS", "usesPOP", "1"},  // letter case ignored; the first key wins
        {"Settings", "POPAccount", "alice@example.org"},
        {"Settings", "POPServer", "pop.example.org"},
        {"Settings", "Quoted", "it"},
        {"Settings", "Empty", ""},
        {"Settings", "Later", "default"},  // only the first section of a name counts
        {"Settings", ";POPPort", "default"},
        {"Settings", "not a key", "default"},
        {"work", "POPPort", "-110"},
        {"Missing", "POPPort", "default"},
    };
    for (const Case& c : strings)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected)
            << c.section << "/" << c.key;

    struct IntCase {
        const char* section;
        const char* key;
        int32_t expected;
    } integers[] = {
        {"Settings", "UsesPOP", 1},  {"Settings", "POPPort", 110},  {"Work", "POPPort", -110},
        {"Settings", "Empty", 42},   {"Work", "Big", 42},           {"Work", "Junk", 42},
        {"Settings", "Missing", 42}, {"Settings", "POPServer", 42},
    };
    // ReadInteger takes decimal with a sign or 0x hex, so 0x6E gives 110. An empty value, trailing
    // junk, plain text and 4294967296, which is 2^32 and beyond int32_t, all give the default 42.
    for (const IntCase& c : integers)
        EXPECT_EQ(ini.ReadInteger(c.section, c.key, 42), c.expected) << c.section << "/" << c.key;

    EXPECT_TRUE(ini.SectionExists("WORK"));
    EXPECT_TRUE(ini.ValueExists("settings", "EMPTY"));
    // Later lies in the second [settings], which lookups never reach.
    EXPECT_FALSE(ini.ValueExists("Settings", "Later"));
    // ReadSectionValues lists the key lines of the first section of that name in file order,
    // repeats included and spelled as written: seven entries, from UsesPOP to the later usespop,
    // without the ';' line and the line lacking '='.
    const auto values = ini.ReadSectionValues("Settings");
    ASSERT_EQ(values.size(), 7u);
    EXPECT_EQ(values[1], (std::pair<std::string, std::string>{"POPAccount", "alice@example.org"}));
    EXPECT_EQ(values[6].first, "usespop");
}

// A rewritten value keeps its blanks and quotes. A new key follows the section's last key, ahead
// of blank lines, and a new section goes at the end. Added lines take the text's own line end, or
// CRLF when the text is empty. A last line without an end gets one before a line is added after
// it, and the new last line is left without one.
TEST(IniProfile, EditsChangeOnlyTheirOwnBytesAndUseTheFilesLineEnd) {
    struct Case {
        const char* name;
        std::string text;
        std::string edited;
    } cases[] = {
        {"LF", "[Settings]\nUsesPOP=1\nPOPServer = \"pop\"\n\n[Other]\nA=1\n",
         "[Settings]\nUsesPOP=1\nPOPServer = \"127.0.0.1\"\nPOPServer_backup=pop\n\n[Other]\n"
         "A=1\n[Fresh]\nKey=v\n"},
        {"last line without end", "[Settings]\r\nPOPServer=pop",
         "[Settings]\r\nPOPServer=127.0.0.1\r\nPOPServer_backup=pop\r\n[Fresh]\r\nKey=v"},
        {"empty", "",
         "[Settings]\r\nPOPServer=127.0.0.1\r\nPOPServer_backup=\r\n[Fresh]\r\nKey=v\r\n"},
        {"second section of the name", "[A]\r\n[SETTINGS]\r\nPOPServer=pop\r\n[settings]\r\n",
         "[A]\r\n[SETTINGS]\r\nPOPServer=127.0.0.1\r\nPOPServer_backup=pop\r\n[settings]\r\n"
         "[Fresh]\r\nKey=v\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIniProfile ini(c.text);
        // Parsing alone leaves the text byte for byte as given.
        EXPECT_EQ(ini.Text(), c.text);
        const std::string server = ini.ReadString("Settings", "POPServer", "");
        ini.WriteString("Settings", "POPServer", "127.0.0.1");
        ini.WriteString("settings", "POPServer_backup", server);
        ini.WriteString("Fresh", "Key", "v");
        EXPECT_EQ(ini.Text(), c.edited);
        EXPECT_TRUE(ini.Modified());
    }
}

// DeleteKey removes the whole line WriteString added, line end included, so adding and then
// deleting restores the text exactly, even in a last section whose last line has no line end.
TEST(IniProfile, AKeyAddedAndDeletedLeavesTheFileAsItWas) {
    for (const std::string& text : {kText, std::string("[Settings]\r\nA=1\r\n\r\n[Work]\r\nC=2"),
                                    std::string("[Work]\nC=2\n[Settings]\nA=1")}) {
        TIniProfile ini(text);
        ini.WriteString("Settings", "Added", "x");
        ini.WriteString("work", "Added", "y");
        EXPECT_NE(ini.Text(), text);
        ini.DeleteKey("Settings", "Added");
        ini.DeleteKey("Work", "ADDED");
        EXPECT_EQ(ini.Text(), text);
    }
    // A key goes after the section's last line, before the blank lines that part sections.
    TIniProfile ini("[A]\r\nx=1\r\n\r\n[B]\r\n");
    ini.WriteString("a", "y", "2");
    EXPECT_EQ(ini.Text(), "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\n");
    // A rewritten value keeps its key's spelling, its blanks and its quotes.
    ini.SetText("[S]\r\n  Key =  \"old\"  \r\n");
    ini.WriteString("S", "KEY", "new");
    EXPECT_EQ(ini.Text(), "[S]\r\n  Key =  \"new\"  \r\n");
    ini.SetText("[S]\r\nKey=same\r\n");
    ini.WriteString("S", "Key", "same");
    // Writing the value a key already holds counts as no change.
    EXPECT_FALSE(ini.Modified());
}

// WriteString throws std::invalid_argument for a key that holds '=', starts with '[' or ';', or is
// empty; for a section name that holds ']' or is empty; and for a value with a line break or a NUL
// byte. The text stays as it was.
TEST(IniProfile, RefusesEntriesThatWouldBreakTheFile) {
    TIniProfile ini("[S]\r\nA=1\r\n");
    const std::pair<const char*, const char*> bad[] = {
        {"S", "B=x"}, {"S", "[B"}, {"S", ";B"}, {"S", ""}, {"S]", "B"}, {"", "B"},
    };
    for (const auto& [section, key] : bad)
        EXPECT_THROW(ini.WriteString(section, key, "v"), std::invalid_argument) << key;
    EXPECT_THROW(ini.WriteString("S", "A", "1\r\n[Evil]"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("S", "A", std::string("1\0", 2)), std::invalid_argument);
    EXPECT_EQ(ini.Text(), "[S]\r\nA=1\r\n");
}

// A missing file fails with the system's error text, and a folder fails as well. After a load
// Modified is false, and a save writes exactly what Text() returns.
TEST(IniProfile, LoadsAndSavesWholeFiles) {
    testsupport::TestEnv env;
    const std::string path = env.Path("eudora.ini");
    TIniProfile ini;
    std::string error;
    EXPECT_FALSE(ini.LoadFromFile(path, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(ini.LoadFromFile(env.Root(), &error));

    testsupport::WriteFile(path, kText);
    ASSERT_TRUE(ini.LoadFromFile(path, &error)) << error;
    EXPECT_FALSE(ini.Modified());
    ini.WriteString("Settings", "UsesPOP", "0");
    ASSERT_TRUE(ini.SaveToFile(path, &error)) << error;
    TIniProfile again;
    ASSERT_TRUE(again.LoadFromFile(path));
    EXPECT_EQ(again.ReadInteger("Settings", "UsesPOP", 1), 0);
    EXPECT_EQ(again.Text(), ini.Text());
    EXPECT_FALSE(ini.SaveToFile(env.Path("no/folder/eudora.ini"), &error));
}

// A file without write permission is refused, with its path in the error and its bytes left alone.
// The save succeeds once the permission is back, and a file that does not exist yet may be
// replaced.
TEST(IniProfile, AFileTheUserMayNotWriteIsLeftAsItIs) {
    testsupport::TestEnv env;
    TIniProfile ini(kText);
    ini.WriteString("Settings", "UsesPOP", "0");
    // No write bit for anyone: read-only also for root, whom the access check lets pass.
    const std::string path = env.Path("eudora.ini");
    testsupport::WriteFile(path, kText);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    std::string error;
    EXPECT_FALSE(platform::files::MayReplace(path, &error));
    EXPECT_FALSE(ini.SaveToFile(path, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(testsupport::ReadFile(path), kText);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(ini.SaveToFile(path, &error)) << error;
    EXPECT_EQ(testsupport::ReadFile(path), ini.Text());
    EXPECT_TRUE(platform::files::MayReplace(env.Path("missing.ini")));

    // An ordinary user, in a folder it may write, with someone else's file
    // (0644) and one of its own.
    if (::geteuid() != 0) GTEST_SKIP() << "switching to an ordinary user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to switch to";
    const std::string folder = env.Path("shared");
    std::filesystem::create_directories(folder);
    // Mode 0711 lets nobody pass through the test root, and 0777 lets it write in the shared
    // folder, so only the files' owners tell the two saves apart.
    ASSERT_EQ(::chmod(env.Root().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string theirs = folder + "/eudora.ini", own = folder + "/own.ini";
    testsupport::WriteFile(theirs, kText);
    testsupport::WriteFile(own, kText);
    ASSERT_EQ(::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // The child's exit status holds bit 1 if the save to root's file succeeded and bit 2 if the
    // save to its own file did; 100 and up mean it could not become nobody or reach the folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups must change before setresuid, since a process that is no longer root may not
        // change them.
        if (::setgroups(0, nullptr) != 0 ||
            ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            ::_exit(100);
        if (::access(folder.c_str(), W_OK | X_OK) != 0) ::_exit(101);
        ::_exit((ini.SaveToFile(theirs) ? 1 : 0) | (ini.SaveToFile(own) ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) >= 100)
        GTEST_SKIP() << "the user nobody cannot reach the test folder (" << WEXITSTATUS(status)
                     << ")";
    // Even in a folder nobody may write, only the file nobody owns is saved.
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(testsupport::ReadFile(theirs), kText);
    EXPECT_EQ(testsupport::ReadFile(own), ini.Text());
}

}  // namespace
