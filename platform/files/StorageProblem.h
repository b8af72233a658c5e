// One channel for storage problems the user must hear about: a settings hive,
// data folder or stored file that is read-only, damaged, missing or otherwise
// unusable. The layers that find such a problem report it here; the program
// installs a sink that shows it to the user. Each path is reported once per
// process, so a problem found at every call does not flood the user.
//
// Threads: any thread may report or install the sink. The sink runs on the
// reporting thread (or on the installing thread for problems reported before
// it was installed) and must hand the problem to its own thread itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::files {

struct TStorageProblem {
    std::string Path;    // the folder or file concerned
    std::string Reason;  // why it cannot be used, for the user ("read-only", strerror text, ...)
};

using TStorageProblemSink = std::function<void(const TStorageProblem&)>;

// Reports a problem: written to standard error at once and handed to the sink,
// but only the first time this path is reported. Problems reported while no
// sink is installed are kept and handed to the next sink installed.
void ReportStorageProblem(const std::string& path, const std::string& reason);

// Installs (or with an empty function removes) the sink.
void SetStorageProblemSink(const TStorageProblemSink& sink);

// The problems reported so far in this process, oldest first.
std::vector<TStorageProblem> StorageProblems();

// Forgets every report, so a path may be reported again (tests).
void ResetStorageProblems();

}  // namespace platform::files
