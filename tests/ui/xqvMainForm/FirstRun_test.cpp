// What the README tells a new user to do: its start command, and its sample
// that protects a first account, run as they stand.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "platform/shell/Xdg.h"
#include "support/Dovecot.h"
#include "support/TestEnv.h"
#include "ui/xqvMainForm/support/QuillonProcess.h"

namespace {

using namespace std::chrono_literals;
using quillontest::TProcessOptions;
using quillontest::TQuillonProcess;

const std::string kSource = QUILLON_SOURCE_DIR;
const std::string kBuild = QUILLON_BINARY_DIR;

// The README's indented block that starts with the given line, unindented.
std::string ReadmeBlock(const std::string& firstLine) {
    std::istringstream readme(testsupport::ReadFile(kSource + "/README.md"));
    std::string block, line;
    bool in = false;
    while (std::getline(readme, line)) {
        if (!in && line == "    " + firstLine) in = true;
        if (!in) continue;
        if (!line.empty() && line.rfind("    ", 0) != 0) break;
        block += (line.empty() ? line : line.substr(4)) + "\n";
    }
    return block;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from << " not in the README's sample";
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string Dword(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", value);
    return text;
}

TEST(FirstRun, ReadmeSampleProtectsAFirstAccount) {
    testsupport::TestEnv env;
    testsupport::Dovecot dovecot(env.Root());
    ASSERT_TRUE(dovecot.Running()) << dovecot.Error();
    dovecot.AddMessage("From: Bob <bob@example.org>\r\nSubject: Lunch\r\n\r\nAt noon?\r\n");

    // The sample, with this test's server and a free local port in place of
    // the README's.
    std::string sample = ReadmeBlock("Windows Registry Editor Version 5.00");
    ASSERT_NE(std::string::npos, sample.find("FLQNAAB")) << sample;
    const int localPort = testsupport::FreeTcpPort();
    sample = Replace(sample, "\"pop.example.org\"", "\"127.0.0.1\"");
    sample =
        Replace(sample, "\"FLQNPPPP\"=dword:0000006e", "\"FLQNPPPP\"=" + Dword(dovecot.Port()));
    sample = Replace(sample, "dword:00002b67", Dword(localPort));
    testsupport::WriteFile(env.Path("first-account.reg"), sample);
    const std::string tool = kBuild + "/platform/quillon-reg";
    ASSERT_EQ(0, testsupport::RunProgram({tool, "import", env.Path("first-account.reg")},
                                         env.Path("import.out")))
        << testsupport::ReadFile(env.Path("import.out"));

    TProcessOptions options;
    options.OutputFile = env.Path("quillon.out");
    TQuillonProcess program(options);
    ASSERT_TRUE(testsupport::WaitForTcpPort(localPort, 30s, program.Pid())) << program.Output();
    // The README's fetch: message 1 through the listener.
    const std::string url = "pop3://127.0.0.1:" + std::to_string(localPort) + "/1";
    int rc = -1;
    for (int attempt = 0; attempt < 20 && rc != 0; ++attempt) {
        if (attempt) std::this_thread::sleep_for(200ms);  // the port probe's session ends first
        rc = testsupport::RunProgram(
            {"curl", "-s", "-u", dovecot.User() + ":" + dovecot.Password(), url},
            env.Path("curl.out"));
    }
    EXPECT_EQ(0, rc);
    EXPECT_NE(std::string::npos, testsupport::ReadFile(env.Path("curl.out")).find("Subject: Lunch"))
        << testsupport::ReadFile(env.Path("curl.out")) << program.Output();
    // Started minimised (the offscreen platform has no tray), it names the
    // account and where it listens, and says how to open the window.
    std::smatch name;
    ASSERT_TRUE(std::regex_search(sample, name, std::regex("\"FLQNANS\"=\"([^\"]*)\""))) << sample;
    EXPECT_TRUE(
        program.WaitForOutput("quillon: account \"" + name[1].str() +
                                  "\" (POP3) listens on 127.0.0.1:" + std::to_string(localPort),
                              30s))
        << program.Output();
    EXPECT_TRUE(program.WaitForOutput("no system tray: start quillon again to open it", 30s))
        << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(std::optional<int>(0), program.WaitForExit(30s)) << program.Output();
}

bool SocketAnswers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

TEST(FirstRun, StartCommandWithoutASessionSaysWhereThingsAreAndKeepsOneInstance) {
    const std::string login = "/run/user/" + std::to_string(geteuid());
    if (platform::shell::PrivateFolderProblem(login).empty())
        GTEST_SKIP() << login << " is this user's: the starts would share it";
    testsupport::TestEnv env;
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n\"FLQNDSO\"=dword:00000001\n");
    // A shell as a root login without a desktop session gives it: no runtime
    // folder, no session bus, no terminal. The first start runs long enough
    // for the second to find it on a busy machine.
    TProcessOptions options;
    options.Env = {{"XDG_RUNTIME_DIR", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                   {"DISPLAY", std::nullopt},         {"WAYLAND_DISPLAY", std::nullopt},
                   {"SUDO_USER", std::nullopt},       {"QUILLON_BUILD_DIR", kBuild},
                   {"QUILLON_RUN_SECONDS", "20"}};
    options.OutputFile = env.Path("first.out");
    const std::vector<std::string> start = {"/bin/bash", kSource + "/scripts/start.sh"};
    TQuillonProcess first(options, start);
    ASSERT_TRUE(first.WaitForOutput("quillon is up.", 30s)) << first.Output();
    const std::string said = first.Output();
    // Root without an ordinary user behind sudo is told why scoring is slow.
    if (geteuid() == 0) {
        EXPECT_NE(std::string::npos, said.find("quillon runs as root, without the resident scorer"))
            << said;
    }
    for (const std::string& where :
         {env.Path("registry"), env.Path("home/.local/share/Farlake/Quillon"),
          kBuild + "/stage/Log"}) {
        EXPECT_NE(std::string::npos, said.find(where)) << where << " in " << said;
    }

    // A second start finds the first (its lock and its bus) and ends.
    options.OutputFile = env.Path("second.out");
    options.Env["QUILLON_RUN_SECONDS"] = "30";
    TQuillonProcess second(options, start);
    EXPECT_EQ(std::optional<int>(0), second.WaitForExit(30s)) << second.Output();
    EXPECT_NE(std::string::npos, second.Output().find("already runs")) << second.Output();
    EXPECT_TRUE(first.Running());

    // The first ends at its time; the bus it started goes with it.
    const std::string runtime = env.Path("home/.local/state/Farlake/runtime");
    EXPECT_TRUE(SocketAnswers(runtime + "/bus"));
    EXPECT_EQ(std::optional<int>(0), first.WaitForExit(60s)) << first.Output();
    EXPECT_FALSE(SocketAnswers(runtime + "/bus"));
}

}  // namespace
