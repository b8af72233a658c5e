// The install record the uninstaller works from: its lines, its merging with
// an earlier record, and that it never loses what it held.
#include "setup/installer/Installation/InstallManifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/Processes.h"
#include "support/TestEnv.h"

namespace Installation {
namespace {

namespace reg = platform::registry;
using testsupport::ReadFile;
using testsupport::WriteFile;

TEST(Manifest, EntriesRoundTripThroughTheirLines) {
    const TManifestEntry table[] = {
        {TManifestKind::Folder, "/home/u/.local/opt/Farlake"},
        {TManifestKind::File, "/a b/50%/tab\there\nnew\\line"},
        {TManifestKind::Link, "/home/u/Desktop/Quillon.desktop"},
        {TManifestKind::Key, "\\Software\\Farlake\\Quillon", reg::HKEY_LOCAL_MACHINE},
        {TManifestKind::Value, "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
         reg::HKEY_CURRENT_USER, "Quillon"},
        {TManifestKind::Automation, "/opt/q/quillon"},
        {TManifestKind::Addin, "/opt/q/quillplgn.so", reg::HKEY_CURRENT_USER, "/opt/q/regsvr32"},
        {TManifestKind::Digest, "/opt/q/quillon", reg::HKEY_CURRENT_USER,
         "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
    };
    for (const auto& entry : table) {
        const std::string line = FormatEntry(entry);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        TManifestEntry back;
        ASSERT_TRUE(ParseEntry(line, back));
        EXPECT_EQ(back, entry);
    }
    EXPECT_EQ(FormatEntry(table[1]), "file\t/a b/50%25/tab%09here%0Anew\\line");
    EXPECT_EQ(FormatEntry(table[4]),
              "value\tHKEY_CURRENT_USER\t\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\t"
              "Quillon");
    TManifestEntry e;
    for (const char* bad :
         {"folder", "file\t", "key\t\\Software", "key\tHKEY_NOWHERE\t\\S", "file\t/a%2",
          "file\t/a%zz", "value\tHKCU\t\\k", "frobnicate\t/x", "digest\t/opt/q/quillon"})
        EXPECT_FALSE(ParseEntry(bad, e)) << bad;
}

TEST(Manifest, RecordsEachEntryOnceAndKeepsEarlierAndUnknownLines) {
    testsupport::TestEnv env;
    const std::string path = env.Path("m/Quillon.manifest");
    WriteFile(path,
              std::string(kHeader) +
                  "\nfile\t/old/quillon\nshortcut\t/from/a/later/version\nfile\t/old/quillon\n");
    TInstallManifest manifest(path);
    ASSERT_TRUE(manifest.Load());
    EXPECT_EQ(manifest.Entries().size(), 1u);
    ASSERT_TRUE(manifest.Add({TManifestKind::Folder, "/new"}));
    ASSERT_TRUE(manifest.Add({TManifestKind::File, "/old/quillon"}));  // already there
    EXPECT_EQ(ReadFile(path), std::string(kHeader) +
                                  "\nfile\t/old/quillon\nshortcut\t/from/a/later/version\n"
                                  "folder\t/new\n");
    // Saved whole each time, private, without temporary files beside it.
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::FilesIn(env.Path("m")), std::vector<std::string>{"Quillon.manifest"});

    TInstallManifest again(path);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.Entries().size(), 2u);
}

// What a digest line holds is the file's SHA-256, as sha256sum gives it.
TEST(Manifest, TheDigestIsTheFilesSha256) {
    testsupport::TestEnv env;
    const std::string file = env.Path("program");
    WriteFile(file, std::string(200 * 1024, 'q') + "end");
    ASSERT_EQ(testsupport::RunProgram({"sha256sum", file}, env.Path("sum")), 0);
    EXPECT_EQ(DigestOfFile(file), ReadFile(env.Path("sum")).substr(0, 64));
    std::filesystem::create_symlink(file, env.Path("link"));
    std::string error;
    EXPECT_EQ(DigestOfFile(env.Path("link"), &error), "") << "a link is not followed";
    EXPECT_FALSE(error.empty());
}

// Held, the record writes nothing, not even its folder, until the
// installation begins; then what was held and every later change is saved.
TEST(Manifest, AHeldRecordIsWrittenOnlyOnceTheInstallationBegins) {
    testsupport::TestEnv env;
    const std::string path = env.Path("m/sub/Quillon.manifest");
    const TManifestEntry code{TManifestKind::Value, "\\Software\\Farlake\\Quillon\\FLQNAC",
                              reg::HKEY_CURRENT_USER, "Sid"};
    TInstallManifest fresh(path);
    ASSERT_TRUE(fresh.LoadHeld());
    ASSERT_TRUE(fresh.Add(code));
    EXPECT_FALSE(std::filesystem::exists(env.Path("m")));
    ASSERT_TRUE(fresh.Begin());
    EXPECT_EQ(ReadFile(path), std::string(kHeader) + "\n" + FormatEntry(code) + "\n");
    ASSERT_TRUE(fresh.Add({TManifestKind::File, "/x"}));
    EXPECT_EQ(ReadFile(path), std::string(kHeader) + "\n" + FormatEntry(code) + "\nfile\t/x\n");

    // An earlier record stays as it is while held, and gets the rest at Begin.
    const std::string before = ReadFile(path);
    TInstallManifest again(path);
    ASSERT_TRUE(again.LoadHeld());
    ASSERT_TRUE(again.Add({TManifestKind::File, "/y"}));
    EXPECT_EQ(ReadFile(path), before);
    ASSERT_TRUE(again.Begin());
    EXPECT_EQ(ReadFile(path), before + "file\t/y\n");
}

TEST(Manifest, AnUnreadableRecordIsMovedAsideNeverOverwritten) {
    testsupport::TestEnv env;
    const std::string path = TInstallManifest::DefaultPath();
    EXPECT_EQ(path, env.Path("home/.local/share/Farlake/Setup/Quillon.manifest"));
    WriteFile(path, "garbage that is no manifest\n");
    TInstallManifest manifest;
    ASSERT_TRUE(manifest.Load());
    EXPECT_TRUE(manifest.Entries().empty());
    ASSERT_TRUE(manifest.Add({TManifestKind::File, "/x"}));
    const auto names = testsupport::FilesIn(env.Path("home/.local/share/Farlake/Setup"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Quillon.manifest");
    EXPECT_EQ(names[1].rfind("Quillon.manifest.unreadable-", 0), 0u) << names[1];
    EXPECT_EQ(ReadFile(env.Path("home/.local/share/Farlake/Setup/" + names[1])),
              "garbage that is no manifest\n");

    // A folder that cannot take the record: Load says so, and so does every save.
    const std::string locked = env.Path("locked");
    std::filesystem::create_directories(locked);
    ASSERT_TRUE(testsupport::GiveToUnprivileged(locked, 0500));
    const std::string result = testsupport::RunUnprivileged([&] {
        TInstallManifest m(locked + "/sub/Quillon.manifest");
        std::string error;
        const bool loaded = m.Load(&error);
        const bool added = m.Add({TManifestKind::File, "/y"});
        return std::string(loaded ? "loaded" : "refused") + (added ? " added" : " not added") +
               (m.SaveError().empty() ? "" : " reported");
    });
    EXPECT_EQ(result, "refused not added reported");
}

TEST(Manifest, TheUninstallerReadsWithoutChangingAndTakesEntriesOut) {
    testsupport::TestEnv env;
    const std::string path = env.Path("m/Quillon.manifest");
    TInstallManifest manifest(path);
    std::string error;
    EXPECT_EQ(manifest.Read(&error), TInstallManifest::TReadState::Missing);
    EXPECT_FALSE(std::filesystem::exists(env.Path("m"))) << "no folder made";
    WriteFile(path, "garbage\n");
    EXPECT_EQ(manifest.Read(&error), TInstallManifest::TReadState::Unreadable);
    EXPECT_EQ(ReadFile(path), "garbage\n");
    EXPECT_EQ(testsupport::FilesIn(env.Path("m")), std::vector<std::string>{"Quillon.manifest"});

    WriteFile(path, std::string(kHeader) + "\nfile\t/a\nshortcut\t/later\nfolder\t/b\n");
    ASSERT_EQ(manifest.Read(), TInstallManifest::TReadState::Read);
    ASSERT_TRUE(manifest.Remove({{TManifestKind::File, "/a"}, {TManifestKind::File, "/absent"}}));
    EXPECT_EQ(ReadFile(path), std::string(kHeader) + "\nshortcut\t/later\nfolder\t/b\n");
    ASSERT_TRUE(manifest.Remove({{TManifestKind::Folder, "/b"}}));
    EXPECT_TRUE(manifest.Entries().empty());
    EXPECT_FALSE(manifest.Empty()) << "a line of a later version still lists something";
    ASSERT_TRUE(manifest.Delete());
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace Installation
