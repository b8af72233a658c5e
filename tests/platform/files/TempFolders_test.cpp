// The private temporary folders that killed runs left (fetched messages in
// the clear) go at the next start; those of running processes stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files/TempFiles.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using platform::files::MakeTempFile;
using platform::files::RemoveStaleTempFolders;

namespace {

// Another run: a process that makes a temporary file (and so its folder) in
// base and stays until it is killed. Its pid and the file's path.
std::pair<pid_t, std::string> StartRun(const std::string& base) {
    int report[2];
    if (::pipe(report) != 0) return {-1, {}};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::setenv("TMPDIR", base.c_str(), 1);
        const std::string file = MakeTempFile("msg") + "\n";
        [[maybe_unused]] const ssize_t n = ::write(report[1], file.data(), file.size());
        for (;;) ::pause();
    }
    ::close(report[1]);
    std::string file;
    char c;
    while (::read(report[0], &c, 1) == 1 && c != '\n') file += c;
    ::close(report[0]);
    return {pid, file};
}

void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(TempFolders, AStartRemovesTheFoldersOfRunsThatAreOverAndKeepsThoseInUse) {
    testsupport::TestEnv env;
    const std::string base = env.Path("tmp");
    fs::create_directories(base);
    const auto [live, liveFile] = StartRun(base);
    const auto [killed, killedFile] = StartRun(base);
    ASSERT_FALSE(liveFile.empty());
    ASSERT_FALSE(killedFile.empty());
    testsupport::WriteFile(killedFile, "a fetched message");
    Kill(killed);
    // A folder of a run of an earlier version, which never locked it.
    testsupport::WriteFile(base + "/quillon-AbC123/rppF00.tmp", "another message");
    // Not ours to judge: another name, and a link to a folder elsewhere.
    testsupport::WriteFile(base + "/quillon-other/keep", "x");
    testsupport::WriteFile(env.Path("elsewhere/keep"), "x");
    fs::create_symlink(env.Path("elsewhere"), base + "/quillon-LnK456");

    env.Set("TMPDIR", base);
    const std::string own = MakeTempFile("own");
    ASSERT_FALSE(own.empty());

    EXPECT_EQ(RemoveStaleTempFolders(), 2);
    EXPECT_FALSE(fs::exists(fs::path(killedFile).parent_path()));
    EXPECT_FALSE(fs::exists(base + "/quillon-AbC123"));
    EXPECT_TRUE(fs::exists(liveFile)) << "a running process's folder";
    EXPECT_TRUE(fs::exists(own)) << "this process's own folder";
    EXPECT_TRUE(fs::exists(base + "/quillon-other/keep"));
    EXPECT_TRUE(fs::is_symlink(base + "/quillon-LnK456"));
    EXPECT_TRUE(fs::exists(env.Path("elsewhere/keep")));

    // Once that run is over too, its folder goes at the next start.
    Kill(live);
    EXPECT_EQ(RemoveStaleTempFolders(), 1);
    EXPECT_FALSE(fs::exists(liveFile));
    EXPECT_TRUE(fs::exists(own));
    fs::remove(own);
}

}  // namespace
