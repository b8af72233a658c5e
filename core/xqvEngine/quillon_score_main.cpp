// The scoring program of the program folder ("spamassassin" there): takes the
// scoring script's own command line and the message on standard input, and
// writes what the script would: the message with the scoring headers, the
// spam marker among them for spam. It asks the resident daemon of the rules
// folder named by -C when that daemon is up, and otherwise (no daemon, it is
// restarting, or it fails part way) runs the script itself with the same
// arguments and the same message, so a message is never left unscored. A
// daemon that is still starting is waited for, a while: it is far quicker
// than the script once it is up. QUILLON_DAEMON_WAIT_MS sets that while.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xqvEngine/ScorerSocket.h"

#ifndef QUILLON_SA_SCRIPT
#define QUILLON_SA_SCRIPT "/usr/bin/spamassassin"
#endif

namespace {

// The daemon gets this long for one message before the script takes over.
constexpr int kDaemonSeconds = 110;
// Longest wait for a daemon that is starting (it loads the rules first).
constexpr std::chrono::milliseconds kDaemonStartWait{15000};

std::chrono::milliseconds DaemonStartWait() {
    const char* text = std::getenv("QUILLON_DAEMON_WAIT_MS");
    if (!text || !*text) return kDaemonStartWait;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 600000) return kDaemonStartWait;
    return std::chrono::milliseconds(value);
}

bool ReadAll(int fd, std::string& out) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The rules folder of a scoring command line, the runner's own
// ("-L -C <rules> -x --siteconfigpath=/dev/null -p /dev/null"); empty for
// any other use of the script (--lint, --version, ...), which goes to it as
// it is.
std::string RulesFolderOf(int argc, char** argv) {
    const std::vector<std::string_view> expected{
        "-L", "-C", "", "-x", "--siteconfigpath=/dev/null", "-p", "/dev/null"};
    if (argc != static_cast<int>(expected.size()) + 1) return {};
    for (size_t i = 0; i < expected.size(); ++i) {
        if (i != 2 && expected[i] != argv[i + 1]) return {};
    }
    return argv[3];
}

// The daemon's answer: the processed message; none when the daemon could not
// be asked or did not answer in full.
std::optional<std::string> AskDaemon(const std::string& socketPath, const std::string& message) {
    if (socketPath.empty()) return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    timeval limit{kDaemonSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    std::optional<std::string> result;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "PROCESS SPAMC/1.5\r\nContent-length: " + std::to_string(message.size()) + "\r\n\r\n";
        std::string reply;
        if (WriteAll(fd, request) && WriteAll(fd, message) && ::shutdown(fd, SHUT_WR) == 0 &&
            ReadAll(fd, reply)) {
            // "SPAMD/1.1 0 EX_OK", headers, an empty line, then the message.
            const size_t end = reply.find("\r\n\r\n");
            const size_t firstLine = reply.find("\r\n");
            if (end != std::string::npos && reply.starts_with("SPAMD/") &&
                std::string_view(reply).substr(0, firstLine).find(" 0 EX_OK") !=
                    std::string_view::npos) {
                std::string body = reply.substr(end + 4);
                // A reply cut short is no verdict.
                const std::string_view headers = std::string_view(reply).substr(0, end);
                const size_t at = headers.find("Content-length: ");
                if (at != std::string_view::npos &&
                    std::to_string(body.size()) ==
                        headers.substr(at + 16, headers.find("\r\n", at) - at - 16)) {
                    result = std::move(body);
                }
            }
        }
    }
    ::close(fd);
    return result;
}

// Runs the script with this program's arguments and the message on its
// standard input; its output goes straight to ours. Returns its exit status.
int RunScript(int argc, char** argv, const std::string& message) {
    std::vector<char*> args;
    args.push_back(const_cast<char*>(QUILLON_SA_SCRIPT));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // Standard input is the message file when it can be read again.
    if (::lseek(STDIN_FILENO, 0, SEEK_SET) == 0) {
        ::execv(QUILLON_SA_SCRIPT, args.data());
        return 127;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return 126;
    const pid_t child = ::fork();
    if (child < 0) return 126;
    if (child == 0) {
        ::dup2(pipeFds[0], STDIN_FILENO);
        ::execv(QUILLON_SA_SCRIPT, args.data());
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    WriteAll(pipeFds[1], message);
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string rules = RulesFolderOf(argc, argv);
    const std::string socketPath =
        rules.empty() ? std::string() : xqvEngine::ScorerSocketPath(rules);
    if (socketPath.empty() || !xqvEngine::WaitForDaemon(socketPath, DaemonStartWait())) {
        // No daemon to ask: the script reads the message itself.
        std::vector<char*> args{const_cast<char*>(QUILLON_SA_SCRIPT)};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(QUILLON_SA_SCRIPT, args.data());
        return 127;
    }
    std::string message;
    if (ReadAll(STDIN_FILENO, message)) {
        if (auto scored = AskDaemon(socketPath, message))
            return WriteAll(STDOUT_FILENO, *scored) ? 0 : 1;
    }
    return RunScript(argc, argv, message);
}
