// Helpers of the uninstaller's tests: an installation made by the real
// installation run into the test's private home, the uninstaller's settings
// with short pauses, and message boxes answered as a script says.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "setup/installer/Installation/DistributionCodes.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/Installation/InstallRun.h"
#include "setup/installer/support/SetupTesting.h"
#include "setup/uninstaller/Uninstallation/Uninstall.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "support/TestEnv.h"

namespace uninstalltest {

using Installation::TManifestEntry;
using Installation::TManifestKind;
using Uninstallation::TBoxAnswer;
using Uninstallation::TBoxButtons;
using Uninstallation::TBoxKind;

// Where the installation goes in the private home.
inline std::string InstallDir(const testsupport::TestEnv& env) {
    return env.Path("home/.local/opt/Farlake/Quillon");
}

// Installs from setupFolder (ending in '/') into installDir (by default
// InstallDir(env)) with both kinds of links, as the wizard would, without the
// learning-database download; the Eudora plug-in goes to the Eudora folder of
// the test (its App Paths key is written here). Returns the record the run
// wrote.
inline std::vector<TManifestEntry> Install(testsupport::TestEnv& env,
                                           const std::string& setupFolder,
                                           const std::string& installDir = {}) {
    std::filesystem::create_directories(env.Path("home/Desktop"));
    std::filesystem::create_directories(env.Path("Eudora"));
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
        "Paths\\Eudora.exe]\n\"Path\"=\"" +
        env.Path("Eudora") + "\"\n");
    InetDownloads::SetConnectionTest([] { return false; });
    Installation::TInstallManifest manifest;
    EXPECT_TRUE(manifest.Load());
    Installation::ReadSidFile(setupFolder, manifest);
    Installation::LoadDistributionCodes(setupFolder, manifest);
    setuptest::TScriptedUI ui;
    Installation::TInstallSettings settings;
    settings.SetupFolder = setupFolder;
    settings.StepMinimum = std::chrono::milliseconds(0);
    Installation::TInstallRun run(ui, manifest, settings);
    Installation::TInstallChoices choices;
    choices.InstallDir = installDir.empty() ? InstallDir(env) : installDir;
    choices.CheckForUpdate = false;
    EXPECT_TRUE(run.Run(choices));
    EXPECT_TRUE(run.Failures().empty()) << setuptest::Joined(run.Failures());
    run.FinishActions(choices.InstallDir, true, false, false);
    InetDownloads::SetConnectionTest({});
    return manifest.Entries();
}

// The uninstaller with pauses that keep the tests short.
inline Uninstallation::TUninstallSettings FastSettings() {
    Uninstallation::TUninstallSettings s;
    s.ActivatePause = std::chrono::milliseconds(200);
    s.QueryPause = std::chrono::milliseconds(200);
    s.ClosePause = std::chrono::milliseconds(500);
    return s;
}

struct TShownBox {
    std::string Caption;
    std::string Text;
    TBoxKind Kind;
    TBoxButtons Buttons;
};

// Answers with Answer(box) (by default Yes, else OK) and records every box.
class TScriptedBoxes : public Uninstallation::IUninstallerUI {
  public:
    std::function<TBoxAnswer(const TShownBox&)> Answer;
    std::vector<TShownBox> Shown;

    TBoxAnswer MessageBox(const std::string& caption, const std::string& text, TBoxKind kind,
                          TBoxButtons buttons, bool) override {
        Shown.push_back({caption, text, kind, buttons});
        if (Answer) return Answer(Shown.back());
        return buttons == TBoxButtons::YesNo ? TBoxAnswer::Yes : TBoxAnswer::OK;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& b : Shown) texts.push_back(b.Text);
        return texts;
    }
};

// Whether anything (a link too) is at path.
inline bool Present(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
           std::filesystem::file_type::not_found;
}

// The paths of the record's files and links that are still there, sorted.
inline std::vector<std::string> FilesStillThere(const std::vector<TManifestEntry>& record) {
    std::vector<std::string> there;
    for (const auto& e : record)
        if ((e.Kind == TManifestKind::File || e.Kind == TManifestKind::Link) && Present(e.Path))
            there.push_back(e.Path);
    std::sort(there.begin(), there.end());
    return there;
}

// How many of the record's files and links are still there.
inline size_t RecordedFiles(const std::vector<TManifestEntry>& record) {
    size_t n = 0;
    for (const auto& e : record)
        if (e.Kind == TManifestKind::File || e.Kind == TManifestKind::Link) ++n;
    return n;
}

}  // namespace uninstalltest
