// Opening stored files for reading never waits on a special file, and the
// temporary-file guard removes exactly what it holds.
#include "platform/files/ReadFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files/TempFiles.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

TEST(ReadOnlyFile, OpensRegularFilesOnlyAndNeverWaits) {
    testsupport::TestEnv env;
    const std::string file = env.Path("f"), fifo = env.Path("fifo"), link = env.Path("link");
    testsupport::WriteFile(file, "0123456789");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    fs::create_symlink(file, link);
    struct Case {
        std::string path;
        TLinks links;
        TReadResult result;
    };
    const Case cases[] = {
        {file, TLinks::Refuse, TReadResult::Read},
        {link, TLinks::Follow, TReadResult::Read},
        {link, TLinks::Refuse, TReadResult::NotRegular},
        {fifo, TLinks::Follow, TReadResult::NotRegular},  // a FIFO with no writer: not waited on
        {env.Root(), TLinks::Follow, TReadResult::NotRegular},
        {env.Path("missing"), TLinks::Follow, TReadResult::Missing},
    };
    // In a child, so that a wait on the FIFO fails the test instead of hanging it.
    const std::string got = testsupport::RunInChild(
        [&] {
            std::string out;
            for (const Case& c : cases) {
                TReadOnlyFile f;
                if (f.Open(c.path, c.links) != c.result) out += c.path + " ";
            }
            return out;
        },
        std::chrono::seconds(10));
    EXPECT_EQ("", got);

    TReadOnlyFile f;
    ASSERT_EQ(TReadResult::Read, f.Open(file));
    EXPECT_EQ(10u, f.Size());
    char buf[8];
    EXPECT_EQ(4, f.ReadAt(6, buf, sizeof buf));  // short only at the end
    EXPECT_EQ("6789", std::string(buf, 4));
    EXPECT_TRUE(f.ReadExactlyAt(2, buf, 3));
    EXPECT_FALSE(f.ReadExactlyAt(8, buf, 3));
    EXPECT_EQ(8, f.Read(buf, sizeof buf));  // the position is still at the start
    EXPECT_EQ(2, f.Read(buf, sizeof buf));
    EXPECT_EQ(0, f.Read(buf, sizeof buf));
}

TEST(TempFile, TheGuardRemovesWhatItHoldsUnlessReleased) {
    testsupport::TestEnv env;
    std::string kept, moved;
    {
        TTempFile a("abc");
        ASSERT_TRUE(a.Made());
        EXPECT_TRUE(IsRegularFile(a.Path()));
        EXPECT_EQ(0u, a.Path().rfind(TempFolder(), 0));
        TTempFile b("def");
        kept = b.Path();
        EXPECT_EQ(kept, b.Release());
        TTempFile c("ghi");
        moved = c.Path();
        TTempFile d = std::move(c);
        // The moved-from file is what this looks at.
        EXPECT_FALSE(c.Made());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        const std::string adopted = env.Path("adopted");
        testsupport::WriteFile(adopted, "x");
        { const TTempFile e = TTempFile::Adopt(adopted); }
        EXPECT_FALSE(fs::exists(adopted));
        { const TTempFile none = TTempFile::Adopt(""); }
    }
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(moved));
    fs::remove(kept);
    EXPECT_TRUE(fs::is_empty(TempFolder()));
}

}  // namespace
