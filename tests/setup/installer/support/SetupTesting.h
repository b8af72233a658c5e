// Helpers of the installer's tests: the staged setup folder, a setup folder
// made of stand-ins, and an IInstallerUI that answers as a script says.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "setup/installer/Installation/InstallRun.h"
#include "support/Dovecot.h"
#include "support/TestEnv.h"

namespace setuptest {

namespace fs = std::filesystem;
using Installation::TBoxAnswer;
using Installation::TBoxButtons;
using Installation::TBoxKind;

inline const std::string kStagedSetup = QUILLON_BINARY_DIR "/setup";
inline const std::string kStage = QUILLON_BINARY_DIR "/stage";

// A copy of the build's setup folder (links kept as links), ending in '/'.
inline std::string CopyStagedSetup(const std::string& folder) {
    EXPECT_TRUE(fs::exists(kStagedSetup + "/setup")) << "build the setup_folder target";
    fs::copy(kStagedSetup, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return folder + "/";
}

// An executable script at path.
inline void WriteScript(const std::string& path, const std::string& body) {
    testsupport::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

// A setup folder with the real scoring program, learning tool and rules, and
// a stand-in main program running body (it must not write the service file,
// so its registration is always reported). Ends in '/'.
inline std::string StandInSetup(const std::string& folder, const std::string& body = "exit 0") {
    fs::create_directories(folder);
    fs::copy(kStage + "/rules", folder + "/rules",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const char* link : {"spamassassin", "sa-learn"})
        fs::copy_symlink(kStage + "/" + link, folder + "/" + link);
    WriteScript(folder + "/quillon", body);
    return folder + "/";
}

// Makes a ZIP archive at out of NAME=FILE pairs with Python's zipfile: mode
// "deflated" or "stored", or "corrupt" (stored, with a byte damaged inside the
// last entry). Returns out.
inline std::string MakeZip(const std::string& out, const std::string& mode,
                           const std::vector<std::string>& pairs) {
    static const char* kScript = R"(import sys, zipfile
out, mode, pairs = sys.argv[1], sys.argv[2], sys.argv[3:]
method = zipfile.ZIP_DEFLATED if mode == 'deflated' else zipfile.ZIP_STORED
with zipfile.ZipFile(out, 'w', method) as z:
    for pair in pairs:
        name, path = pair.split('=', 1)
        z.write(path, arcname=name)
if mode == 'corrupt':
    with zipfile.ZipFile(out) as z:
        last = z.infolist()[-1]
    data = bytearray(open(out, 'rb').read())
    start = last.header_offset + 30 + len(last.filename.encode()) + len(last.extra)
    data[start + last.file_size // 2] ^= 0xFF
    open(out, 'wb').write(bytes(data))
)";
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kScript, out, mode};
    argv.insert(argv.end(), pairs.begin(), pairs.end());
    EXPECT_EQ(testsupport::RunProgram(argv), 0);
    return out;
}

// A real learning database, trained once per test program on two messages
// with the staged rules; the folder holding bayes_seen and bayes_toks.
inline const std::string& TrainedDatabase() {
    // Removed by the static's own destructor: a handler registered while the
    // static is made runs after it is destroyed and would read a freed name.
    struct Folder {
        std::string path;
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) fs::remove_all(path, ignored);
        }
    };
    static const Folder folder{[] {
        std::string tmpl = "/tmp/quillon-bayes-XXXXXX";
        if (!::mkdtemp(tmpl.data())) return std::string();
        const std::pair<const char*, const char*> mails[] = {
            {"--spam", "From: a@b.example\nSubject: cheap pills\n\nBuy cheap pills now\n"},
            {"--ham", "From: c@d.example\nSubject: meeting\n\nLet us meet tomorrow\n"}};
        for (const auto& [kind, text] : mails) {
            testsupport::WriteFile(tmpl + "/mail", text);
            testsupport::RunProgram({"/usr/bin/sa-learn", "-C", kStage + "/rules",
                                     "--siteconfigpath=/dev/null", "-p", "/dev/null", "--dbpath",
                                     tmpl + "/bayes", kind, tmpl + "/mail"});
        }
        return tmpl;
    }()};
    return folder.path;
}

// The trained database as the dispatch service serves it.
inline std::string DatabaseZip(const std::string& out) {
    return MakeZip(out, "deflated",
                   {"bayes_seen=" + TrainedDatabase() + "/bayes_seen",
                    "bayes_toks=" + TrainedDatabase() + "/bayes_toks"});
}

// Answers every message box with answer(text, kind, buttons); by default Yes
// or OK. Records what it was shown; thread-safe.
class TScriptedUI : public Installation::IInstallerUI {
  public:
    std::function<TBoxAnswer(const std::string&, TBoxKind, TBoxButtons)> Answer;
    // Runs at each progress position the run reports (downloads).
    std::function<void(int64_t)> OnPosition;

    void SetStatus(const std::string& text) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(text);
    }
    void SetProgressMaximum(int64_t maximum) override {
        std::lock_guard lock(mutex_);
        maximum_ = maximum;
    }
    void SetProgressPosition(int64_t position) override {
        if (OnPosition) OnPosition(position);
    }
    void AdvanceProgress() override {
        std::lock_guard lock(mutex_);
        ++advances_;
    }
    void EnableDownloadCancel(bool enabled) override {
        std::lock_guard lock(mutex_);
        cancelStates_.push_back(enabled);
    }
    TBoxAnswer MessageBox(const std::string& text, TBoxKind kind, TBoxButtons buttons) override {
        {
            std::lock_guard lock(mutex_);
            boxes_.push_back(text);
        }
        if (Answer) return Answer(text, kind, buttons);
        return buttons == TBoxButtons::YesNo ? TBoxAnswer::Yes : TBoxAnswer::OK;
    }

    std::vector<std::string> Statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> Boxes() const {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    int Advances() const {
        std::lock_guard lock(mutex_);
        return advances_;
    }
    std::vector<bool> CancelStates() const {
        std::lock_guard lock(mutex_);
        return cancelStates_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        statuses_.clear();
        boxes_.clear();
        advances_ = 0;
        cancelStates_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> statuses_;
    std::vector<std::string> boxes_;
    std::vector<bool> cancelStates_;
    int advances_ = 0;
    int64_t maximum_ = 0;
};

// True when some recorded text holds part.
inline bool AnyHolds(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// The text of all failures, for a test's message.
inline std::string Joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += t + "\n";
    return out;
}

}  // namespace setuptest
