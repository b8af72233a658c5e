/*
 * Shared steps of the rules unit: one process-wide lock, path joining, logging, reading a file
 * line by line, replacing a file whole, and removing an update's leftover folder unless a learning
 * database is inside it.
 */
#include "core/xqvRules/RulesFolder.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/files/AtomicFile.h"
#include "platform/log/ProgramLog.h"
#include "platform/text/SystemError.h"
#include "shared/xqvUtils/xqvUtils.h"

namespace xqvRules {

namespace fs = std::filesystem;

// A function-local static, so every caller in the process gets the same mutex, built on first use.
std::mutex& RulesFileLock() {
    static std::mutex lock;
    return lock;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string LocalConfigOf(const std::string& rulesFolder) {
    return rulesFolder + "/" + kLocalConfig;
}

void Report(const std::string& text) { platform::log::LogFailure("xqvRules", text); }

std::string LastError() { return platform::text::SystemErrorText(errno); }

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Drops the CR of a CR LF ending, so either ending yields the same lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    // End of file sets failbit, which is expected; only badbit, a read error, makes this false.
    return !in.bad();
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines,
                std::string* error) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return platform::files::ReplaceFileAtomic(path, text, error);
}

void RemoveLeftover(const fs::path& folder) {
    if (!Exists(folder)) return;
    if (Exists(folder / kDatabase)) {
        Report("kept " + folder.string() + ": it holds a learning database");
        return;
    }
    xqvUtils::DeleteTree(folder.string());
}

}  // namespace xqvRules
