#include "platform/files/MoveFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestEnv.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;
using testsupport::FilesIn;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

class MovingFiles : public ::testing::Test {
  protected:
    TestEnv env_;
};

TEST_F(MovingFiles, MovingMergesFoldersAndReplacesFilesOfTheSameName) {
    const std::string from = env_.Path("from") + "/";
    const std::string to = env_.Path("to") + "/";
    WriteFile(from + "a.cf", "new a\n");
    WriteFile(from + "README", "no dot\n");
    WriteFile(from + "sub/x.cf", "new x\n");
    fs::create_symlink("a.cf", from + "link");
    WriteFile(to + "a.cf", "old a\n");
    WriteFile(to + "sub/y.cf", "old y\n");

    EXPECT_TRUE(MoveFiles(from + "*.*", to));
    EXPECT_EQ(FilesIn(from), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(to), (std::vector<std::string>{"README", "a.cf", "link", "sub"}));
    EXPECT_EQ(ReadFile(to + "a.cf"), "new a\n");
    EXPECT_EQ(FilesIn(to + "sub"), (std::vector<std::string>{"x.cf", "y.cf"}));
    EXPECT_EQ(fs::read_symlink(to + "link"), "a.cf");

    // A pattern takes only its names; a plain path the one thing it names.
    WriteFile(from + "b.cf", "b\n");
    WriteFile(from + "b.txt", "b\n");
    WriteFile(from + "keep/z.cf", "z\n");
    EXPECT_TRUE(MoveFiles(from + "*.cf", to));
    EXPECT_EQ(FilesIn(from), (std::vector<std::string>{"b.txt", "keep"}));
    EXPECT_TRUE(MoveFiles(from + "keep/", to));
    EXPECT_EQ(ReadFile(to + "keep/z.cf"), "z\n");

    // Nothing matched, no destination, or a file where a folder stands.
    EXPECT_FALSE(MoveFiles(from + "*.pre", to));
    EXPECT_FALSE(MoveFiles(from + "b.txt", env_.Path("nowhere")));
    WriteFile(from + "sub", "a file named like the folder\n");
    EXPECT_FALSE(MoveFiles(from + "sub", to));
    EXPECT_EQ(FilesIn(to + "sub"), (std::vector<std::string>{"x.cf", "y.cf"}));
    EXPECT_TRUE(fs::exists(from + "b.txt"));
}

TEST_F(MovingFiles, MovingAcrossFileSystemsCopiesWholeAndRemovesTheSource) {
    struct stat shm {
    }, here{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(env_.Root().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char name[] = "/dev/shm/quillon-move-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string from = std::string(name) + "/";
    WriteFile(from + "rules/a.cf", "new a\n");
    WriteFile(from + "rules/sub/x.cf", "x\n");
    const std::string to = env_.Path("to") + "/";
    WriteFile(to + "rules/a.cf", "old a\n");

    EXPECT_TRUE(MoveFiles(from + "rules", to));
    EXPECT_EQ(ReadFile(to + "rules/a.cf"), "new a\n");
    EXPECT_EQ(ReadFile(to + "rules/sub/x.cf"), "x\n");
    EXPECT_EQ(FilesIn(to + "rules"), (std::vector<std::string>{"a.cf", "sub"}));
    EXPECT_FALSE(fs::exists(from + "rules"));
    fs::remove_all(name);
}

}  // namespace
}  // namespace platform::files
