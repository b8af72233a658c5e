#include "platform/process/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/process/ProgramFolder.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using platform::process::TRunRequest;
using platform::process::TRunResult;
using platform::process::TRunStatus;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;
using namespace std::chrono_literals;

namespace {

TRunRequest Shell(const std::string& script) {
    TRunRequest request;
    request.Program = "/bin/sh";
    request.Arguments = {"-c", script};
    return request;
}

// Field 41 of /proc/<pid>/stat, the scheduling policy.
int PolicyFromStat(const std::string& stat) {
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int n = 3; fields >> field; ++n)
        if (n == 41) return std::stoi(field);
    return -1;
}

}  // namespace

TEST(ProcessRun, RedirectsStandardFilesAndRunsInTheWorkingFolder) {
    TestEnv env;
    WriteFile(env.Path("in.txt"), "first line\nsecond line\n");
    fs::create_directories(env.Path("work"));
    WriteFile(env.Path("out.txt"), "old contents that must go away, longer than the new ones\n");

    TRunRequest request = Shell("cat; pwd; echo oops >&2");
    request.StdinFile = env.Path("in.txt");
    request.StdoutFile = env.Path("out.txt");
    request.StderrFile = env.Path("err.txt");
    request.WorkingFolder = env.Path("work");
    const TRunResult result = platform::process::Run(request);

    EXPECT_TRUE(result.Succeeded()) << result.Describe();
    EXPECT_EQ(ReadFile(env.Path("out.txt")),
              "first line\nsecond line\n" + fs::canonical(env.Path("work")).string() + "\n");
    EXPECT_EQ(ReadFile(env.Path("err.txt")), "oops\n");
    // Files the run creates hold mail: only the owner may read them.
    EXPECT_EQ(fs::status(env.Path("err.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ProcessRun, ArgumentsReachTheProgramUnparsed) {
    TestEnv env;
    TRunRequest request;
    request.Program = "/usr/bin/printf";
    request.Arguments = {"[%s]", "two words", "$(touch " + env.Path("x") + ")", "a;b", "\"q\"",
                         "*",    ""};
    request.StdoutFile = env.Path("out.txt");
    const TRunResult result = platform::process::Run(request);

    EXPECT_TRUE(result.Succeeded()) << result.Describe();
    EXPECT_EQ(ReadFile(env.Path("out.txt")),
              "[two words][$(touch " + env.Path("x") + ")][a;b][\"q\"][*][]");
    EXPECT_FALSE(fs::exists(env.Path("x")));
}

TEST(ProcessRun, ReportsHowTheChildEnded) {
    struct Case {
        const char* script;
        std::chrono::milliseconds deadline;
        TRunStatus status;
        int exitCode;
        int signal;
    };
    const Case cases[] = {
        {"exit 0", 0ms, TRunStatus::Exited, 0, 0},
        {"exit 3", 0ms, TRunStatus::Exited, 3, 0},
        {"exit 4", 60000ms, TRunStatus::Exited, 4, 0},
        {"kill -TERM $$", 0ms, TRunStatus::Signalled, -1, SIGTERM},
        {"kill -KILL $$", 60000ms, TRunStatus::Signalled, -1, SIGKILL},
    };
    for (const auto& c : cases) {
        TRunRequest request = Shell(c.script);
        request.Deadline = c.deadline;
        const TRunResult result = platform::process::Run(request);
        EXPECT_EQ(result.Status, c.status) << c.script << ": " << result.Describe();
        EXPECT_EQ(result.ExitCode, c.exitCode) << c.script;
        EXPECT_EQ(result.Signal, c.signal) << c.script;
        EXPECT_EQ(result.Succeeded(), c.status == TRunStatus::Exited && c.exitCode == 0);
    }
}

TEST(ProcessRun, ReportsWhyTheChildCouldNotStart) {
    TestEnv env;
    WriteFile(env.Path("not-executable"), "#!/bin/sh\nexit 0\n");
    fs::permissions(env.Path("not-executable"), fs::perms::owner_read | fs::perms::owner_write);

    struct Case {
        const char* what;
        TRunRequest request;
        int error;
    };
    TRunRequest missingProgram;
    missingProgram.Program = env.Path("no-such-program");
    TRunRequest notExecutable;
    notExecutable.Program = env.Path("not-executable");
    TRunRequest missingInput = Shell("cat");
    missingInput.StdinFile = env.Path("no-such-message");
    TRunRequest missingFolder = Shell("true");
    missingFolder.WorkingFolder = env.Path("no-such-folder");
    TRunRequest outputInMissingFolder = Shell("true");
    outputInMissingFolder.StdoutFile = env.Path("no-such-folder/out");
    const Case cases[] = {
        {"missing program", missingProgram, ENOENT},
        {"program not executable", notExecutable, EACCES},
        {"missing input file", missingInput, ENOENT},
        {"missing working folder", missingFolder, ENOENT},
        {"output in a missing folder", outputInMissingFolder, ENOENT},
    };
    for (const auto& c : cases) {
        const TRunResult result = platform::process::Run(c.request);
        EXPECT_EQ(result.Status, TRunStatus::StartFailed) << c.what;
        EXPECT_EQ(result.Error, c.error) << c.what << ": " << result.Describe();
        EXPECT_FALSE(result.Succeeded());
        EXPECT_NE(result.Describe().find("could not be started"), std::string::npos);
    }
}

TEST(ProcessRun, OnlyTheStandardDescriptorsReachTheChild) {
    TestEnv env;
    // Descriptors a session might hold open without close-on-exec.
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    const int high = ::dup2(file, 200);
    ASSERT_EQ(high, 200);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);

    // Looks at each number instead of listing the folder, which would open
    // a descriptor of its own.
    TRunRequest request = Shell(
        "n=0; while [ $n -lt 1024 ]; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; n=$((n+1)); "
        "done");
    request.StdoutFile = env.Path("fds.txt");
    const TRunResult result = platform::process::Run(request);
    ::close(file);
    ::close(high);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    EXPECT_TRUE(result.Succeeded()) << result.Describe();
    EXPECT_EQ(ReadFile(env.Path("fds.txt")), "0 1 2 ");
}

TEST(ProcessRun, IdleRunsInTheIdleSchedulingClass) {
    TestEnv env;
    for (const bool idle : {false, true}) {
        TRunRequest request = Shell("cat /proc/$$/stat");
        request.StdoutFile = env.Path("stat.txt");
        request.Idle = idle;
        const TRunResult result = platform::process::Run(request);
        ASSERT_TRUE(result.Succeeded()) << result.Describe();
        EXPECT_EQ(PolicyFromStat(ReadFile(env.Path("stat.txt"))), idle ? SCHED_IDLE : SCHED_OTHER);
    }
}

TEST(ProcessRun, DeadlineKillsTheWholeProcessGroup) {
    TestEnv env;
    const std::string pidFile = env.Path("grandchild.pid");
    // The shell starts a grandchild and waits for it; the file tells the test
    // which process to look for afterwards.
    TRunRequest request = Shell("sleep 300 & echo $! > '" + pidFile + "'; wait");
    request.Deadline = 1500ms;
    const TRunResult result = platform::process::Run(request);

    EXPECT_EQ(result.Status, TRunStatus::TimedOut) << result.Describe();
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(result.Signal, SIGKILL);
    const std::string pidText = ReadFile(pidFile);
    ASSERT_FALSE(pidText.empty()) << "the stub did not start in time";
    const pid_t grandchild = std::stoi(pidText);
    EXPECT_TRUE(testsupport::WaitProcessEnded(grandchild));
    if (!testsupport::ProcessEnded(grandchild)) ::kill(grandchild, SIGKILL);
}

TEST(ProcessRun, AStopRequestKillsTheWholeProcessGroup) {
    TestEnv env;
    const std::string pidFile = env.Path("grandchild.pid");
    // The pid file appears once the grandchild runs; only then is the stop sent.
    TRunRequest request = Shell("sleep 300 & echo $! > '" + pidFile + ".new'; mv '" + pidFile +
                                ".new' '" + pidFile + "'; wait");
    std::stop_source stop;
    request.Stop = stop.get_token();
    std::thread stopper([&] {
        while (!fs::exists(pidFile)) std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    const TRunResult result = platform::process::Run(request);
    stopper.join();

    EXPECT_EQ(result.Status, TRunStatus::Stopped) << result.Describe();
    EXPECT_FALSE(result.Succeeded());
    const pid_t grandchild = std::stoi(ReadFile(pidFile));
    EXPECT_TRUE(testsupport::WaitProcessEnded(grandchild));
    if (!testsupport::ProcessEnded(grandchild)) ::kill(grandchild, SIGKILL);
}

TEST(ProgramFolder, IsTheExecutablesFolderUnlessOverridden) {
    TestEnv env;
    const std::string own = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";

    // An empty value is no override.
    const std::pair<const char*, const char*> overrides[] = {
        {"", own.c_str()},
        {"/opt/quillon", "/opt/quillon/"},
        {"/opt/quillon/", "/opt/quillon/"},
    };
    for (const auto& [value, expected] : overrides) {
        env.Set("QUILLON_PROGRAM_DIR", value);
        EXPECT_EQ(platform::process::ProgramFolder(), expected) << "override '" << value << "'";
    }
}
