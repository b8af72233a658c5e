// Wall time of TEngine::IsSpam on a 20 KB message beside the same scoring
// program started directly, with the same options, on the same file. The
// runner's own cost (lock check, temporary files, spawning, output scan)
// should keep the ratio under 1.05.
//
// Usage: engine_bench [rounds]   (QUILLON_PROGRAM_DIR overrides the staged folder)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/xqvEngine/xqvEngine.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string MakeMessage(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "Message-ID: <bench.1@example.org>\r\n"
           "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\n"
           "From: Alice Example <alice@example.org>\r\n"
           "To: Bob Example <bob@example.net>\r\n"
           "Subject: Quarterly report\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    const char* words[] = {"the",   "report", "covers", "sales", "in",      "each", "region", "and",
                           "shows", "growth", "over",   "last",  "quarter", "with", "notes"};
    std::size_t written = 0;
    for (int i = 0; written < 20 * 1024; ++i) {
        std::string line;
        for (int w = 0; w < 12; ++w) line += std::string(words[(i * 7 + w * 3) % 15]) + " ";
        line += "\r\n";
        out << line;
        written += line.size();
    }
    out << "\r\n.\r\n";
    return path;
}

// The scoring program started with posix_spawn and nothing else around it.
double Direct(const std::string& folder, const std::string& message, const std::string& output) {
    std::vector<std::string> args = xqvEngine::ScorerArguments(folder);
    const std::string program = folder + "spamassassin";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, message.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&fa);
    return ms;
}

double ThroughEngine(const std::string& folder, const std::string& message) {
    const auto start = Clock::now();
    xqvEngine::TEngine engine(folder);
    engine.IsSpam(message);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string folder = std::getenv("QUILLON_PROGRAM_DIR") ? std::getenv("QUILLON_PROGRAM_DIR")
                                                            : QUILLON_BINARY_DIR "/stage";
    if (folder.back() != '/') folder += '/';

    // A private home, so no learner lock and no other temporary files count.
    std::string root = (std::filesystem::temp_directory_path() / "engine-bench-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);
    const std::string message = MakeMessage(root + "/message.eml");
    const std::string output = root + "/direct.out";

    Direct(folder, message, output);  // warms the file cache
    std::vector<double> direct, engine;
    for (int i = 0; i < rounds; ++i) {
        // Alternate the order so that neither side always runs second.
        if (i % 2) {
            engine.push_back(ThroughEngine(folder, message));
            direct.push_back(Direct(folder, message, output));
        } else {
            direct.push_back(Direct(folder, message, output));
            engine.push_back(ThroughEngine(folder, message));
        }
    }
    const double d = Median(direct), e = Median(engine);
    std::printf("message %ju bytes, %d rounds\n",
                static_cast<uintmax_t>(std::filesystem::file_size(message)), rounds);
    std::printf("direct run       median %8.1f ms\n", d);
    std::printf("TEngine::IsSpam  median %8.1f ms\n", e);
    std::printf("ratio %.3f (should stay under 1.05)\n", e / d);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
