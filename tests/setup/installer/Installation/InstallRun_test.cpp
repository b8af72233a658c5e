// The installation run without its window: what stops it before it writes,
// how failures are collected, a reinstall over a used installation, and the
// finish actions.
#include "setup/installer/Installation/InstallRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/registry/Registry.h"
#include "platform/shell/Autostart.h"
#include "platform/shell/Browser.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/support/SetupTesting.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "shared/xqvUtils/RunEntry.h"
#include "support/TestEnv.h"

namespace Installation {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using setuptest::AnyHolds;
using setuptest::Joined;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kProduct = "\\Software\\Farlake\\Quillon";
constexpr const char* kOptions = "\\Software\\Farlake\\Quillon\\FLQNFS";

std::optional<uint32_t> Dword(const char* key, const char* name) {
    auto v = reg::ReadValue(reg::HKEY_CURRENT_USER, key, name);
    if (!v || v->type != reg::REG_DWORD) return std::nullopt;
    return v->AsDword();
}

class Run : public ::testing::Test {
  protected:
    void SetUp() override {
        env.Set("QT_QPA_PLATFORM", "offscreen");
        InetDownloads::SetConnectionTest([] { return false; });
        ASSERT_TRUE(manifest.Load());
    }
    void TearDown() override {
        InetDownloads::SetConnectionTest({});
        platform::shell::SetUrlLauncher("");
    }
    TInstallSettings Settings(const std::string& setup) {
        TInstallSettings s;
        s.SetupFolder = setup;
        s.StepMinimum = std::chrono::milliseconds(0);
        return s;
    }
    TInstallChoices Choices() {
        TInstallChoices c;
        c.InstallDir = env.Path("home/.local/opt/Farlake/Quillon");
        c.CheckForUpdate = false;
        return c;
    }

    testsupport::TestEnv env;
    TInstallManifest manifest;
    setuptest::TScriptedUI ui;
};

TEST_F(Run, ChecksStopItBeforeAnythingIsWritten) {
    const std::string full = setuptest::StandInSetup(env.Path("full"));
    const std::string partial = env.Path("partial/");
    WriteFile(partial + "quillon", "");  // not executable
    WriteFile(partial + "License.txt", "terms");
    WriteFile(env.Path("afile"), "");
    struct {
        const char* name;
        std::string setup;
        std::string installDir;
        std::vector<std::string> problems;
    } const table[] = {
        {"sources missing",
         partial,
         Choices().InstallDir,
         {"quillon is missing or unusable", "spamassassin is missing", "sa-learn is missing",
          "rules/local.cf is missing"}},
        {"relative folder", full, "opt/Quillon", {"is not an absolute folder"}},
        {"file on the way", full, env.Path("afile/Farlake/Quillon"), {"afile is not a folder"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        ui.Clear();
        TInstallRun run(ui, manifest, Settings(row.setup));
        TInstallChoices choices = Choices();
        choices.InstallDir = row.installDir;
        EXPECT_FALSE(run.Run(choices));
        EXPECT_FALSE(run.Completed());
        for (const auto& p : row.problems)
            EXPECT_TRUE(AnyHolds(run.Failures(), p)) << p << "\n" << Joined(run.Failures());
        ASSERT_EQ(ui.Boxes().size(), 1u);
        EXPECT_EQ(ui.Statuses(), std::vector<std::string>{kStatusImpossible});
        // Nothing written: no registry, no folder, no record.
        EXPECT_FALSE(reg::KeyExists(reg::HKEY_CURRENT_USER, kProduct));
        EXPECT_FALSE(reg::KeyExists(reg::HKEY_LOCAL_MACHINE, kProduct));
        EXPECT_FALSE(fs::exists(env.Path("home/.local/opt")));
        EXPECT_TRUE(manifest.Entries().empty());
        // Cancel afterwards writes nothing either.
        run.FinishActions(choices.InstallDir, false, true, true);
        EXPECT_FALSE(reg::KeyExists(reg::HKEY_CURRENT_USER, kProduct));
    }
}

TEST_F(Run, FailuresAreListedAtTheEndAndTheRunGoesOn) {
    // A main program whose "/regserver" fails after a while, an add-in that
    // refuses, an unreadable reseller file, no Eudora plug-in, no uninstaller.
    const std::string setup =
        setuptest::StandInSetup(env.Path("setup"), "sleep 1; echo 'no bus' >&2; exit 3");
    fs::copy_file(REGSVR32, setup + "regsvr32");
    fs::copy_file(FAKE_ADDIN, setup + "quillplgn.so");
    fs::create_directories(setup + "Reseller.txt");
    env.Set("FAKE_ADDIN_RESULT", "0x80004005");
    env.Set("FAKE_ADDIN_LOG", env.Path("addin.log"));

    TInstallRun run(ui, manifest, Settings(setup));
    ASSERT_TRUE(run.Run(Choices()));
    EXPECT_TRUE(run.Completed());
    const auto& f = run.Failures();
    for (const char* part :
         {"automation server was not registered: quillon /regserver exited with status 3: no bus",
          "Outlook add-in was not registered: regsvr32 exited with status 5",
          "reseller codes were not stored", "quillplg.so is not in the setup folder",
          "unquill1 is not in the setup folder"})
        EXPECT_TRUE(AnyHolds(f, part)) << part << "\n" << Joined(f);
    EXPECT_FALSE(AnyHolds(f, "help")) << "the help is optional";
    EXPECT_EQ(ReadFile(env.Path("addin.log")), "register\n");
    // One list at the end, and the rest installed all the same.
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_NE(ui.Boxes()[0].find("no bus"), std::string::npos);
    EXPECT_EQ(ui.Statuses().back(), kStatusProblems);
    const std::string dir = Choices().InstallDir;
    EXPECT_EQ(fs::read_symlink(dir + "/spamassassin"), fs::read_symlink(setup + "spamassassin"));
    EXPECT_TRUE(fs::exists(dir + "/rules/local.cf"));
    EXPECT_TRUE(fs::exists(dir + "/quillplgn.so"));
    EXPECT_EQ(reg::ReadValue(reg::HKEY_LOCAL_MACHINE, kProduct, "Location"),
              reg::Value::String(dir + "/quillon"));
    EXPECT_FALSE(
        reg::KeyExists(reg::HKEY_CURRENT_USER,
                       "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillon"));
    // The registrations are in the record for the uninstaller to undo.
    EXPECT_TRUE(manifest.Contains({TManifestKind::Automation, dir + "/quillon"}));
    EXPECT_TRUE(manifest.Contains(
        {TManifestKind::Addin, dir + "/quillplgn.so", reg::HKEY_CURRENT_USER, dir + "/regsvr32"}));
    EXPECT_GE(ui.Advances(), 12);
}

TEST_F(Run, AReinstallKeepsTheUsersSettingsAndData) {
    const std::string setup = setuptest::CopyStagedSetup(env.Path("setup"));
    const std::string dir = Choices().InstallDir;
    {
        TInstallRun first(ui, manifest, Settings(setup));
        ASSERT_TRUE(first.Run(Choices()));
        first.FinishActions(dir, true, false, false);
    }
    EXPECT_EQ(Dword(kOptions, "FLQNEDR"), 1u);  // no learning database: DNS blacklist on
    EXPECT_EQ(Dword(kOptions, "FLQNDV"), 100u);
    ASSERT_TRUE(xqvUtils::RunEntryExists());

    // The user's changes since: options, start at login off, a trained
    // database, another sensitivity, mail in the data folder, an account.
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n"
        "\"FLQNEDR\"=dword:00000000\n\"FLQNDV\"=dword:00000069\n\"FLQNMSO\"=dword:00000100\n"
        "\"FLQNEV\"=dword:000000c8\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA\\Work]\n"
        "\"POP3Server\"=\"pop.example.org\"\n");
    xqvUtils::RemoveRunEntry();
    WriteFile(dir + "/rules/bayes/bayes_seen", "trained seen");
    WriteFile(dir + "/rules/bayes/bayes_toks", "trained toks");
    std::string cf = ReadFile(dir + "/rules/local.cf");
    const size_t at = cf.find("required_hits 5.0");
    ASSERT_NE(at, std::string::npos);
    cf.replace(at, 17, "required_hits 9.0");
    WriteFile(dir + "/rules/local.cf", cf);
    const std::string mail = env.Path("home/.local/share/Farlake/Quillon/FLQNDF/keep.msg");
    WriteFile(mail, "Subject: mine\r\n\r\nkeep\r\n");
    // The setup folder now carries a database too: the copy asks, the user says No.
    WriteFile(setup + "rules/bayes/bayes_seen", "fresh seen");
    WriteFile(setup + "rules/bayes/bayes_toks", "fresh toks");
    WriteFile(setup + "rules/new_rules.cf", "# new\n");

    ui.Clear();
    ui.Answer = [](const std::string&, TBoxKind, TBoxButtons b) {
        return b == TBoxButtons::YesNo ? TBoxAnswer::No : TBoxAnswer::OK;
    };
    TInstallRun second(ui, manifest, Settings(setup));
    ASSERT_TRUE(second.Run(Choices()));
    second.FinishActions(dir, true, false, false);
    ASSERT_TRUE(AnyHolds(ui.Boxes(), "Updating it again")) << Joined(ui.Boxes());

    EXPECT_EQ(Dword(kOptions, "FLQNEDR"), 0u);
    EXPECT_EQ(Dword(kOptions, "FLQNDV"), 105u);
    EXPECT_EQ(Dword(kOptions, "FLQNMSO"), 256u);
    EXPECT_EQ(Dword(kOptions, "FLQNEV"), 100u);  // the setup's rules are installed again
    EXPECT_FALSE(xqvUtils::RunEntryExists());
    EXPECT_FALSE(fs::exists(platform::shell::AutostartFile(xqvUtils::kRunAutostartName)));
    EXPECT_EQ(ReadFile(dir + "/rules/bayes/bayes_seen"), "trained seen");
    EXPECT_EQ(ReadFile(dir + "/rules/bayes/bayes_toks"), "trained toks");
    cf = ReadFile(dir + "/rules/local.cf");
    EXPECT_NE(cf.find("\nrequired_hits 9.0\n"), std::string::npos) << cf;
    EXPECT_EQ(cf.find("required_hits 5.0"), std::string::npos) << cf;
    EXPECT_TRUE(fs::exists(dir + "/rules/new_rules.cf"));
    EXPECT_EQ(ReadFile(mail), "Subject: mine\r\n\r\nkeep\r\n");
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER,
                             "\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA\\Work", "POP3Server"),
              reg::Value::String("pop.example.org"));
}

TEST_F(Run, FinishActionsStartTheProgramAndOpenHelpAndTheFinishPage) {
    const std::string setup = setuptest::StandInSetup(
        env.Path("setup"), "pwd > \"$0.ran\"; printf '%s\\n' \"$@\" >> \"$0.ran\"");
    WriteFile(setup + "help/index.html", "<html>help</html>");
    const std::string opened = env.Path("opened");
    setuptest::WriteScript(env.Path("launcher"), "printf '%s\\n' \"$@\" >> " + opened);
    platform::shell::SetUrlLauncher(env.Path("launcher"));
    const std::string dir = Choices().InstallDir;

    // Before the run: nothing at all.
    TInstallRun run(ui, manifest, Settings(setup));
    run.FinishActions(dir, false, true, true);
    EXPECT_FALSE(reg::KeyExists(reg::HKEY_CURRENT_USER, kOptions));
    EXPECT_FALSE(fs::exists(opened));

    ASSERT_TRUE(run.Run(Choices()));
    InetDownloads::SetConnectionTest([] { return true; });
    run.FinishActions(dir, true, true, true);
    const std::string ran = dir + "/quillon.ran";
    for (int i = 0; i < 500 && !fs::exists(ran); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(ran), dir + "\n/shortcut\n");
    const std::string pages = ReadFile(opened);
    EXPECT_EQ(pages.rfind(dir + "/help/index.html\n", 0), 0u) << pages;
    EXPECT_NE(pages.find("/php/disp0201.php?"), std::string::npos) << pages;
    EXPECT_NE(pages.find("&oc=11&"), std::string::npos) << pages;
}

}  // namespace
}  // namespace Installation
