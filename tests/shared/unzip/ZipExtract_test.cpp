// Extract-all: what lands below the target, what is refused and reported, and
// that nothing is ever written outside the target, also through links that
// already stand in it. Archives come from this writer and from Python's
// zipfile, as an independent one.
#include "shared/unzip/ZipExtract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "shared/unzip/unzip.h"
#include "support/Dovecot.h"
#include "support/TestEnv.h"
#include "support/ZipBuilder.h"

using namespace unzip;
using ziptest::BuildZip;
using ziptest::TDescriptor;
using ziptest::TEntrySpec;

namespace {

// Every path below root, relative to it ("dir/" for folders).
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string p = std::filesystem::relative(e.path(), root).string();
        if (e.is_directory() && !e.is_symlink()) p += "/";
        paths.insert(p);
    }
    return paths;
}

std::vector<std::pair<std::string, int>> Pairs(const std::vector<TZipFailure>& failures) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& f : failures) out.emplace_back(f.Name, f.Code);
    return out;
}

TEST(ExtractAllFromZip, UnpacksFilesAndFoldersBelowAFreshTarget) {
    testsupport::TestEnv env;
    const std::string big = ziptest::TextLikeData(100'000);
    testsupport::WriteFile(
        env.Path("a.zip"),
        BuildZip({
                     {.Name = "rules/", .Data = "", .Method = 0},
                     {.Name = "rules/local.cf", .Data = "required_hits 5\n"},
                     {.Name = "bayes_toks", .Data = big},
                     {.Name = "win\\style\\path.txt", .Data = "backslashes", .Method = 0},
                     {.Name = "empty/folder/", .Data = "", .Method = 0},
                     {.Name = "deep/er/file", .Data = "made with its folders"},
                     {.Name = "./dot//slashes.txt", .Data = "odd but inside"},
                     {.Name = "..not-a-parent", .Data = "a name"},
                 })
            .Bytes);

    const std::string target = env.Path("T/{8F1A}/");
    std::vector<TZipFailure> failures;
    ASSERT_TRUE(ExtractAllFromZip(env.Path("a.zip"), target, &failures));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(
        Tree(target),
        (std::set<std::string>{"rules/", "rules/local.cf", "bayes_toks", "win/", "win/style/",
                               "win/style/path.txt", "empty/", "empty/folder/", "deep/", "deep/er/",
                               "deep/er/file", "dot/", "dot/slashes.txt", "..not-a-parent"}));
    EXPECT_EQ(testsupport::ReadFile(target + "rules/local.cf"), "required_hits 5\n");
    EXPECT_TRUE(testsupport::ReadFile(target + "bayes_toks") == big);
    EXPECT_EQ(testsupport::ReadFile(target + "win/style/path.txt"), "backslashes");

    // The target may be given without its trailing "/"; an existing one is used.
    ASSERT_TRUE(ExtractAllFromZip(env.Path("a.zip"), env.Path("T/{8F1A}")));
}

TEST(ExtractAllFromZip, HostileNamesAreRefusedAndNothingLandsOutside) {
    testsupport::TestEnv env;
    const std::vector<std::string> hostile = {
        "../evil.txt",
        "a/../../evil.txt",
        "a\\..\\..\\evil.txt",
        "/abs/evil.txt",
        "\\abs\\evil.txt",
        "C:evil.txt",
        "C:\\evil.txt",
        std::string("nul\0/evil.txt", 13),
        "..",
        "../",
        std::string(300, 'x'),
        "a/b/../../../evil.txt",
    };
    std::vector<TEntrySpec> entries = {{.Name = "good/first.txt", .Data = "first"}};
    for (const std::string& name : hostile) entries.push_back({.Name = name, .Data = "evil"});
    entries.push_back({.Name = "good/last.txt", .Data = "last"});
    testsupport::WriteFile(env.Path("hostile.zip"), BuildZip(entries).Bytes);
    const std::set<std::string> before = Tree(env.Root());

    const std::string target = env.Path("target/");
    std::vector<TZipFailure> failures;
    EXPECT_FALSE(ExtractAllFromZip(env.Path("hostile.zip"), target, &failures));
    ASSERT_EQ(failures.size(), hostile.size());
    for (const TZipFailure& f : failures) EXPECT_EQ(f.Code, kZipUnsafeName) << f.Name;
    EXPECT_EQ(failures[0].Name, "..\\evil.txt");
    // Only the target and what belongs in it are new.
    std::set<std::string> after = Tree(env.Root());
    for (const std::string& p : before) after.erase(p);
    EXPECT_EQ(after, (std::set<std::string>{"target/", "target/good/", "target/good/first.txt",
                                            "target/good/last.txt"}));
    EXPECT_FALSE(std::filesystem::exists("/abs/evil.txt"));
}

TEST(ExtractAllFromZip, LinksInTheTargetAreNeverFollowed) {
    testsupport::TestEnv env;
    const std::string outside = env.Path("outside/");
    testsupport::WriteFile(outside + "precious.txt", "precious");
    const std::string target = env.Path("target/");
    std::filesystem::create_directories(target + "real");
    ASSERT_EQ(::symlink(outside.c_str(), (target + "linkdir").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (target + "real/inner").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "precious.txt").c_str(), (target + "linkfile").c_str()), 0);

    testsupport::WriteFile(env.Path("l.zip"),
                           BuildZip({
                                        {.Name = "linkdir/precious.txt", .Data = "overwritten"},
                                        {.Name = "linkdir/new.txt", .Data = "planted"},
                                        {.Name = "real/inner/new.txt", .Data = "planted"},
                                        {.Name = "linkdir/sub/", .Data = "", .Method = 0},
                                        {.Name = "linkfile", .Data = "replaces the link"},
                                    })
                               .Bytes);
    std::vector<TZipFailure> failures;
    EXPECT_FALSE(ExtractAllFromZip(env.Path("l.zip"), target, &failures));
    EXPECT_EQ(Pairs(failures),
              (std::vector<std::pair<std::string, int>>{{"linkdir\\precious.txt", kZipUnsafeName},
                                                        {"linkdir\\new.txt", kZipUnsafeName},
                                                        {"real\\inner\\new.txt", kZipUnsafeName},
                                                        {"linkdir\\sub\\", kZipUnsafeName}}));
    EXPECT_EQ(Tree(outside), std::set<std::string>{"precious.txt"});
    EXPECT_EQ(testsupport::ReadFile(outside + "precious.txt"), "precious");
    // A link at a file's own name is replaced by the file, not written through.
    struct stat st;
    ASSERT_EQ(::lstat((target + "linkfile").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testsupport::ReadFile(target + "linkfile"), "replaces the link");
}

TEST(ExtractAllFromZip, ReportsEveryEntryItCouldNotUnpack) {
    testsupport::TestEnv env;
    const std::string text = ziptest::TextLikeData(50'000);
    std::string damaged = ziptest::RawDeflate(text);
    damaged[damaged.size() / 2] ^= 0x33;
    testsupport::WriteFile(
        env.Path("f.zip"),
        BuildZip({
                     {.Name = "ok1.txt", .Data = "fine"},
                     {.Name = "damaged.txt", .Data = text, .Raw = damaged},
                     {.Name = "method9.bin", .Data = "x", .Method = 9, .Raw = "x"},
                     {.Name = "secret.txt", .Data = "x", .Flags = 1},
                     {.Name = "bomb.txt",
                      .Data = text,
                      .Descriptor = TDescriptor::WithSignature,
                      .Size = 100},
                     {.Name = "blocker", .Data = "a file where a folder is wanted"},
                     {.Name = "blocker/inside.txt", .Data = "x"},
                     {.Name = "ok2.txt", .Data = "fine too"},
                 })
            .Bytes);
    const std::string target = env.Path("t/");
    std::vector<TZipFailure> failures;
    EXPECT_FALSE(ExtractAllFromZip(env.Path("f.zip"), target, &failures));
    ASSERT_EQ(failures.size(), 5u);
    EXPECT_EQ(failures[0].Name, "damaged.txt");
    EXPECT_TRUE(failures[0].Code == kZipBadCRC || failures[0].Code == kZipBadData)
        << failures[0].Code;
    EXPECT_EQ(Pairs(failures).at(1),
              std::make_pair(std::string("method9.bin"), int{kZipBadMethod}));
    EXPECT_EQ(Pairs(failures).at(2), std::make_pair(std::string("secret.txt"), int{kZipEncrypted}));
    // The directory's size bounds an entry whose local header leaves it out.
    EXPECT_EQ(Pairs(failures).at(3), std::make_pair(std::string("bomb.txt"), int{kZipBadData}));
    // A file in the way of a folder is no link: it just cannot be passed.
    EXPECT_EQ(Pairs(failures).at(4),
              std::make_pair(std::string("blocker\\inside.txt"), int{kZipCannotWrite}));
    EXPECT_EQ(Tree(target), (std::set<std::string>{"ok1.txt", "blocker", "ok2.txt"}));

    // A directory that ends early: what it listed is unpacked, and that is reported.
    std::string cut = BuildZip({{.Name = "a", .Data = "1"}, {.Name = "b", .Data = "2"}}).Bytes;
    cut[cut.rfind(std::string("PK\x01\x02", 4)) + 2] = 'X';
    testsupport::WriteFile(env.Path("cut.zip"), cut);
    failures.clear();
    EXPECT_FALSE(ExtractAllFromZip(env.Path("cut.zip"), env.Path("cut/"), &failures));
    EXPECT_EQ(Pairs(failures), (std::vector<std::pair<std::string, int>>{{"", kZipBadArchive}}));
    EXPECT_EQ(Tree(env.Path("cut/")), std::set<std::string>{"a"});

    // Not an archive at all.
    testsupport::WriteFile(env.Path("not.zip"), "plain text, no archive");
    failures.clear();
    EXPECT_FALSE(ExtractAllFromZip(env.Path("not.zip"), env.Path("n/"), &failures));
    EXPECT_EQ(Pairs(failures), (std::vector<std::pair<std::string, int>>{{"", kZipBadArchive}}));
}

// An entry a Unix-like system stored as a symbolic link is refused: neither a
// link nor a file holding its target lands. The mode bits count only where
// the making system keeps a Unix mode there.
TEST(ExtractAllFromZip, RefusesEntriesStoredAsSymbolicLinks) {
    testsupport::TestEnv env;
    constexpr uint32_t kLinkMode = 0120777u << 16, kFileMode = 0100644u << 16;
    testsupport::WriteFile(
        env.Path("l.zip"),
        BuildZip({
                     {.Name = "rules/ok.cf", .Data = "fine"},
                     {.Name = "rules/etc", .Data = "/etc", .ExternalAttributes = kLinkMode},
                     {.Name = "rules/mac",
                      .Data = "/",
                      .MadeBy = 0x1314,
                      .ExternalAttributes = kLinkMode},
                     {.Name = "rules/plain", .Data = "x", .ExternalAttributes = kFileMode},
                     // MS-DOS keeps no mode: the same bits mean nothing there.
                     {.Name = "rules/dos",
                      .Data = "y",
                      .MadeBy = 0x0014,
                      .ExternalAttributes = kLinkMode},
                 })
            .Bytes);
    const std::string target = env.Path("t/");
    std::vector<TZipFailure> failures;
    EXPECT_FALSE(ExtractAllFromZip(env.Path("l.zip"), target, &failures));
    EXPECT_EQ(Pairs(failures), (std::vector<std::pair<std::string, int>>{
                                   {"rules\\etc", kZipLinkEntry}, {"rules\\mac", kZipLinkEntry}}));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].StoredName, "rules/etc");
    EXPECT_EQ(Tree(target),
              (std::set<std::string>{"rules/", "rules/ok.cf", "rules/plain", "rules/dos"}));
}

// Python's zipfile writes plain archives to a file, and data-descriptor
// archives (local sizes and CRC left 0, stored entries too) to a stream it
// cannot seek in.
TEST(ExtractAllFromZip, ArchivesWrittenByPythonZipfile) {
    testsupport::TestEnv env;
    const std::string script = env.Path("make.py");
    testsupport::WriteFile(script, R"PY(
import io, os, random, sys, zipfile
root = sys.argv[1]
rng = random.Random(24)
files = {
    "rules/local.cf": b"required_hits 5\n",
    "rules/70_custom.cf": "".join(rng.choice(["score ", "FOO ", "1.0\n", "body "]) for _ in range(20000)).encode(),
    "bayes_seen": bytes(rng.getrandbits(8) for _ in range(70000)),
    "empty.txt": b"",
}
for name, data in files.items():
    path = os.path.join(root, "src", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)

def fill(z):
    z.writestr(zipfile.ZipInfo("rules/"), b"")
    for i, (name, data) in enumerate(files.items()):
        z.writestr(name, data, compress_type=zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED)
    z.comment = b"made by zipfile"

with zipfile.ZipFile(os.path.join(root, "plain.zip"), "w") as z:
    fill(z)

class Stream(io.RawIOBase):
    def __init__(self): self.data = bytearray()
    def writable(self): return True
    def write(self, b): self.data += b; return len(b)
stream = Stream()
with zipfile.ZipFile(stream, "w") as z:
    fill(z)
open(os.path.join(root, "stream.zip"), "wb").write(stream.data)
)PY");
    ASSERT_EQ(testsupport::RunProgram({"/usr/bin/python3", script, env.Root()}), 0);
    const std::vector<std::string> names = {"rules/local.cf", "rules/70_custom.cf", "bayes_seen",
                                            "empty.txt"};
    for (const char* zip : {"plain.zip", "stream.zip"}) {
        SCOPED_TRACE(zip);
        const std::string target = env.Path(std::string("out-") + zip + "/");
        std::vector<TZipFailure> failures;
        EXPECT_TRUE(ExtractAllFromZip(env.Path(zip), target, &failures));
        for (const auto& f : failures) ADD_FAILURE() << f.Name << ": " << f.Code;
        for (const std::string& name : names)
            EXPECT_TRUE(testsupport::ReadFile(target + name) ==
                        testsupport::ReadFile(env.Path("src/" + name)))
                << name;
        EXPECT_EQ(Tree(target).size(), names.size() + 1);
    }
}

TEST(ForceFolders, MakesEveryMissingLevel) {
    testsupport::TestEnv env;
    ForceFolders(env.Path("x/y/z/"));
    ForceFolders(env.Path("x/y/w"));
    ForceFolders(env.Path("x/y/z/"));
    EXPECT_EQ(Tree(env.Path("x")), (std::set<std::string>{"y/", "y/z/", "y/w/"}));
    // A file in the way: nothing is made and nothing raised.
    testsupport::WriteFile(env.Path("file"), "f");
    ForceFolders(env.Path("file/sub/"));
    EXPECT_FALSE(std::filesystem::exists(env.Path("file/sub")));
}

}  // namespace

namespace {

// What all entries unpack to together is bounded: a bomb is refused by what
// its directory announces, before anything is written.
TEST(ExtractAllFromZip, RefusesArchivesThatUnpackPastTheSizeLimit) {
    testsupport::TestEnv env;
    constexpr uint64_t kLimit = 4 * 1024 * 1024;
    const std::string mebibyte(1024 * 1024, 'z');
    struct Case {
        const char* what;
        std::vector<TEntrySpec> entries;
        bool fits;
    };
    const Case cases[] = {
        {"one entry of 64 MiB zeros",
         {{.Name = "bomb.cf", .Data = std::string(64 << 20, '\0')}},
         false},
        {"five entries of 1 MiB",
         {{.Name = "a", .Data = mebibyte},
          {.Name = "b", .Data = mebibyte},
          {.Name = "c", .Data = mebibyte},
          {.Name = "d", .Data = mebibyte},
          {.Name = "e", .Data = mebibyte}},
         false},
        {"just at the limit",
         {{.Name = "dir/", .Data = "", .Method = 0},
          {.Name = "dir/a", .Data = std::string(kLimit - 1, 'y')},
          {.Name = "dir/b", .Data = "z", .Method = 0}},
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = env.Path("bomb" + std::to_string(n) + ".zip");
        const std::string target = env.Path("out" + std::to_string(n++));
        const std::string bytes = BuildZip(c.entries).Bytes;
        ASSERT_LT(bytes.size(), 1u << 20);  // small on the wire
        testsupport::WriteFile(archive, bytes);
        std::vector<TZipFailure> failures;
        EXPECT_EQ(ExtractAllFromZip(archive, target, &failures, kLimit), c.fits);
        if (c.fits) {
            EXPECT_TRUE(failures.empty());
            EXPECT_EQ(std::filesystem::file_size(target + "/dir/a"), kLimit - 1);
        } else {
            EXPECT_EQ(Pairs(failures),
                      (std::vector<std::pair<std::string, int>>{{"", kZipTooLarge}}));
            EXPECT_EQ(Tree(target), std::set<std::string>{});
        }
    }
    // Without a limit the same bomb unpacks (to its announced size only).
    EXPECT_TRUE(ExtractAllFromZip(env.Path("bomb1.zip"), env.Path("unbounded")));
}

}  // namespace
