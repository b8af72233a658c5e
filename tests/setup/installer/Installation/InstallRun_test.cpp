// The installation run without its window: what stops it before it writes,
// how failures are collected, a reinstall over a used installation, and the
// finish actions.
#include "setup/installer/Installation/InstallRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/bus/ServiceFile.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Autostart.h"
#include "platform/shell/Browser.h"
#include "setup/installer/Installation/DistributionCodes.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/support/SetupTesting.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/xqvUtils/RunEntry.h"
#include "support/FileSizeLimit.h"
#include "support/Processes.h"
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

// Gives nullopt both when the value is absent and when it exists with another type than REG_DWORD,
// so a test can compare the result directly with a number or with nullopt.
std::optional<uint32_t> Dword(const char* key, const char* name) {
    auto v = reg::ReadValue(reg::HKEY_CURRENT_USER, key, name);
    if (!v || v->type != reg::REG_DWORD) return std::nullopt;
    return v->AsDword();
}

class Run : public ::testing::Test {
  protected:
    void SetUp() override {
        // The offscreen Qt platform lets the run build its widgets without a display.
        env.Set("QT_QPA_PLATFORM", "offscreen");
        // The connection test answers false, so the run behaves as if offline and tries no
        // download; TearDown resets it so later tests start from the default.
        InetDownloads::SetConnectionTest([] { return false; });
        ASSERT_TRUE(manifest.Load());
    }
    void TearDown() override {
        InetDownloads::SetConnectionTest({});
        // Passing an empty path resets the URL launcher that some tests set to a recording script.
        platform::shell::SetUrlLauncher("");
    }
    TInstallSettings Settings(const std::string& setup) {
        TInstallSettings s;
        s.SetupFolder = setup;
        // A zero minimum step time lets each step finish as soon as its work is done, which keeps
        // the tests fast.
        s.StepMinimum = std::chrono::milliseconds(0);
        return s;
    }
    TInstallChoices Choices() {
        TInstallChoices c;
        c.InstallDir = env.Path("home/.local/opt/Farlake/Quillon");
        // Turning off the update check keeps the learning-database step from asking the dispatch
        // server for a newer database.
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
    // Each row must fail in Run's checks before anything is written: Run returns false, the run is
    // not complete, one box lists every problem, and the status is only kStatusImpossible.
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Clearing the scripted UI makes the box count and the status list cover this row alone.
        ui.Clear();
        TInstallRun run(ui, manifest, Settings(row.setup));
        TInstallChoices choices = Choices();
        choices.InstallDir = row.installDir;
        EXPECT_FALSE(run.Run(choices));
        EXPECT_FALSE(run.Completed());
        for (const auto& p : row.problems)
            EXPECT_TRUE(AnyHolds(run.Failures(), p)) << p << "\n" << Joined(run.Failures());
        // All of a row's problems arrive in a single box; the "sources missing" row expects four
        // problems in that one box.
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

// A run that installs nothing leaves no record: the distributor's codes that
// setup writes when it starts stay, and are recorded once a run installs.
TEST_F(Run, ARunThatInstallsNothingLeavesNoRecord) {
    const std::string setup = setuptest::StandInSetup(env.Path("setup"));
    // StartSetup reads this file and writes its "7" as the Sid value under the FLQNAC key, which
    // the loop below expects to survive every run that installs nothing.
    WriteFile(setup + "SID.txt", "7\n");
    const std::string damaged = env.Path("damaged/");
    // copy_symlinks keeps links in the setup folder as links in the copy, so only the main
    // program's absence makes the copy damaged.
    fs::copy(setup, damaged, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(damaged + "quillon");
    WriteFile(env.Path("afile"), "");
    // The fixture's record is not setup's.
    fs::remove_all(env.Path("home/.local/share/Farlake"));
    const std::string record = TInstallManifest::DefaultPath();
    const std::string codes = std::string(kProduct) + "\\FLQNAC";
    struct {
        const char* name;
        std::string setup;
        std::string installDir;  // empty: Cancel before the run
    } const table[] = {
        {"cancelled before the run", setup, ""},
        {"a damaged setup folder", damaged, Choices().InstallDir},
        {"a file on the way to the target", setup, env.Path("afile/Farlake/Quillon")},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh manifest filled by StartSetup, so no row sees another row's
        // entries.
        TInstallManifest held;
        ASSERT_TRUE(StartSetup(row.setup, held));
        TInstallRun run(ui, held, Settings(row.setup));
        TInstallChoices choices = Choices();
        // An empty folder means Run is never called, and FinishActions alone plays the part of
        // Cancel before the run.
        if (!row.installDir.empty()) {
            choices.InstallDir = row.installDir;
            EXPECT_FALSE(run.Run(choices));
        }
        run.FinishActions(choices.InstallDir, false, true, true);
        // The distributor's Sid stays in the registry, but with nothing installed there is neither
        // a record file nor the folder that would hold it.
        EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, codes, "Sid"), reg::Value::String("7"));
        EXPECT_FALSE(fs::exists(record));
        EXPECT_FALSE(fs::exists(env.Path("home/.local/share/Farlake")));
    }

    // Installed: the codes are in the record with the rest.
    TInstallManifest held;
    ASSERT_TRUE(StartSetup(setup, held));
    TInstallRun run(ui, held, Settings(setup));
    ASSERT_TRUE(run.Run(Choices()));
    TInstallManifest written;
    // The record is read back from disk, not from the held manifest, to show it was written.
    ASSERT_EQ(written.Read(), TInstallManifest::TReadState::Read);
    EXPECT_TRUE(written.Contains({TManifestKind::Value, codes, reg::HKEY_CURRENT_USER, "Sid"}));
    EXPECT_TRUE(written.Contains({TManifestKind::File, Choices().InstallDir + "/" + kMainProgram}));
}

// A target the user may not write is named as the folder to install into,
// not as a fault of the setup folder.
TEST_F(Run, AReadOnlyTargetIsToldAsTheFolderToInstallInto) {
    const std::string setup = setuptest::StandInSetup(env.Path("setup"));
    const std::string locked = env.Path("locked");
    fs::create_directories(locked);
    // No write bit for anyone; the test's folder open to the unprivileged user.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    // Mode 0711 lets the unprivileged user pass through the test root to the locked folder without
    // listing it.
    ASSERT_EQ(::chmod(env.Root().c_str(), 0711), 0);
    const std::string dir = locked + "/Farlake/Quillon";
    // The run happens as an unprivileged user because root could write into a folder with mode
    // 0555 regardless of its bits.
    const std::string told = testsupport::RunUnprivileged([&] {
        TInstallRun run(ui, manifest, Settings(setup));
        TInstallChoices choices = Choices();
        choices.InstallDir = dir;
        if (run.Run(choices)) return std::string("installed");
        const auto boxes = ui.Boxes();
        // One box is returned as it stands; more than one are joined, so a mismatch shows them
        // all.
        return boxes.size() == 1 ? boxes[0] : Joined(boxes);
    });
    // The message names the locked folder, the deepest one that exists, rather than the target dir
    // that would be created beneath it.
    EXPECT_EQ(told, "Quillon cannot be installed into " + dir + ":\n\n- The folder " + locked +
                        " may not be written to.");
    EXPECT_FALSE(fs::exists(locked + "/Farlake"));
}

// The main program cannot be written (the disk is full when it is copied):
// nothing is installed, which the run says, and its finish actions start and
// open nothing, not even what an earlier installation left there.
TEST_F(Run, WithoutItsProgramNothingIsInstalledAndNothingStarted) {
    const std::string dir = Choices().InstallDir;
    // This earlier program appends "ran" to quillon.ran when started with /shortcut, so a start of
    // the leftover program would show as that file.
    const std::string earlier = setuptest::StandInSetup(
        env.Path("earlier"), "[ \"$1\" = /shortcut ] && echo ran >> \"$0.ran\"; exit 0");
    WriteFile(earlier + "help/index.html", "<html>help</html>");
    {
        TInstallRun first(ui, manifest, Settings(earlier));
        ASSERT_TRUE(first.Run(Choices()));
        ASSERT_TRUE(first.ProgramInstalled());
    }
    // A program larger than what the disk still takes; everything else is smaller.
    const std::string setup =
        setuptest::StandInSetup(env.Path("setup"), "exit 0\n#" + std::string(2 * 1024 * 1024, 'x'));
    WriteFile(setup + "help/index.html", "<html>help</html>");
    const std::string opened = env.Path("opened");
    // The launcher script appends each argument it gets to the opened file, which records every
    // page the run tries to open.
    setuptest::WriteScript(env.Path("launcher"), "printf '%s\\n' \"$@\" >> " + opened);
    platform::shell::SetUrlLauncher(env.Path("launcher"));
    ui.Clear();
    TInstallRun run(ui, manifest, Settings(setup));
    {
        // The file size limit holds only inside this block, so the checks below run without it.
        testsupport::FileSizeLimit full(1024 * 1024);
        // Run still returns true: the failed copy of the program is collected as a failure, not
        // treated as a reason to stop.
        ASSERT_TRUE(run.Run(Choices()));
    }
    EXPECT_FALSE(run.ProgramInstalled());
    EXPECT_TRUE(AnyHolds(run.Failures(), "Cannot install " + dir + "/quillon"))
        << Joined(run.Failures());
    EXPECT_EQ(ui.Statuses().back(), kStatusNotInstalled);
    ASSERT_EQ(ui.Boxes().size(), 1u);
    // rfind with position 0 checks that the box starts with this text.
    EXPECT_EQ(ui.Boxes()[0].rfind("Quillon was not installed: its program " + dir + "/quillon", 0),
              0u)
        << ui.Boxes()[0];

    // With the connection now reported as up, an opened finish page would show up in the opened
    // file, so its absence is meaningful.
    InetDownloads::SetConnectionTest([] { return true; });
    // All three finish actions are asked for, yet the returned list is empty and neither the
    // launcher nor the earlier program runs.
    EXPECT_TRUE(run.FinishActions(dir, true, true, true).empty());
    EXPECT_FALSE(fs::exists(opened)) << ReadFile(opened);
    EXPECT_FALSE(fs::exists(dir + "/quillon.ran"));
}

// With ~/.local a link to another folder, the installed quillon names itself
// on the bus by its resolved path: the same program, so it is registered.
TEST_F(Run, ALinkOnTheWayToTheProgramIsNoRegistrationFailure) {
    const std::string elsewhere = env.Path("elsewhere");
    fs::create_directories(elsewhere);
    // Moving ~/.local elsewhere and putting a symlink in its place makes the install path run
    // through a link.
    fs::rename(env.Path("home/.local"), elsewhere + "/local");
    fs::create_symlink(elsewhere + "/local", env.Path("home/.local"));
    fs::create_directories(env.Path("home/Desktop"));
    const std::string setup = setuptest::CopyStagedSetup(env.Path("setup"));
    const std::string dir = Choices().InstallDir;
    TInstallRun run(ui, manifest, Settings(setup));
    ASSERT_TRUE(run.Run(Choices()));
    const std::string service = platform::bus::ServiceFilePath(Quillon_TLB::kBusName);
    // The service file must hold the resolved path under elsewhere/local, not the path through the
    // home folder's link.
    EXPECT_EQ(ReadFile(service),
              platform::bus::ServiceFileText(
                  Quillon_TLB::kBusName,
                  Quillon_TLB::ServerCommand(elsewhere + "/local/opt/Farlake/Quillon/quillon")));
    // Despite the two spellings of the path, no automation-server failure is recorded and the run
    // ends complete.
    EXPECT_FALSE(AnyHolds(run.Failures(), "automation server")) << Joined(run.Failures());
    EXPECT_EQ(ui.Statuses().back(), kStatusComplete) << Joined(run.Failures());
}

TEST_F(Run, FailuresAreListedAtTheEndAndTheRunGoesOn) {
    // A main program whose "/regserver" fails after a while, an add-in that
    // refuses, an unreadable reseller file, no Eudora plug-in, no uninstaller.
    const std::string setup =
        setuptest::StandInSetup(env.Path("setup"), "sleep 1; echo 'no bus' >&2; exit 3");
    fs::copy_file(REGSVR32, setup + "regsvr32");
    fs::copy_file(FAKE_ADDIN, setup + "quillplgn.so");
    // A folder named Reseller.txt cannot be read as a file, which makes storing the reseller codes
    // fail.
    fs::create_directories(setup + "Reseller.txt");
    // The fake add-in takes the result to report and the file to log to from these environment
    // variables.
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
    // A missing help folder is not listed as a failure at all.
    EXPECT_FALSE(AnyHolds(f, "help")) << "the help is optional";
    // The log shows that the add-in was asked to register exactly once.
    EXPECT_EQ(ReadFile(env.Path("addin.log")), "register\n");
    // One list at the end, and the rest installed all the same.
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_NE(ui.Boxes()[0].find("no bus"), std::string::npos);
    EXPECT_EQ(ui.Statuses().back(), kStatusProblems);
    const std::string dir = Choices().InstallDir;
    // The installed spamassassin is a link with the same target as the one in the setup folder.
    EXPECT_EQ(fs::read_symlink(dir + "/spamassassin"), fs::read_symlink(setup + "spamassassin"));
    EXPECT_TRUE(fs::exists(dir + "/rules/local.cf"));
    EXPECT_TRUE(fs::exists(dir + "/quillplgn.so"));
    EXPECT_EQ(reg::ReadValue(reg::HKEY_LOCAL_MACHINE, kProduct, "Location"),
              reg::Value::String(dir + "/quillon"));
    // With no uninstaller in the setup folder, no uninstall entry is written.
    EXPECT_FALSE(
        reg::KeyExists(reg::HKEY_CURRENT_USER,
                       "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillon"));
    // The registrations are in the record for the uninstaller to undo.
    EXPECT_TRUE(manifest.Contains({TManifestKind::Automation, dir + "/quillon"}));
    EXPECT_TRUE(manifest.Contains(
        {TManifestKind::Addin, dir + "/quillplgn.so", reg::HKEY_CURRENT_USER, dir + "/regsvr32"}));
    // The progress bar advanced at least twelve times while failures were being collected.
    EXPECT_GE(ui.Advances(), 12);
}

TEST_F(Run, AReinstallKeepsTheUsersSettingsAndData) {
    const std::string setup = setuptest::CopyStagedSetup(env.Path("setup"));
    const std::string dir = Choices().InstallDir;
    {
        TInstallRun first(ui, manifest, Settings(setup));
        ASSERT_TRUE(first.Run(Choices()));
        // The first installation ends with its finish actions, after which the run entry exists
        // and the options carry setup's values.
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
    // 17 is the length of "required_hits 5.0", so the replacement swaps exactly that text for the
    // 9.0 line.
    cf.replace(at, 17, "required_hits 9.0");
    WriteFile(dir + "/rules/local.cf", cf);
    const std::string mail = env.Path("home/.local/share/Farlake/Quillon/FLQNDF/keep.msg");
    WriteFile(mail, "Subject: mine\r\n\r\nkeep\r\n");
    // The setup folder now carries a database too: the copy asks, the user says No.
    WriteFile(setup + "rules/bayes/bayes_seen", "fresh seen");
    WriteFile(setup + "rules/bayes/bayes_toks", "fresh toks");
    WriteFile(setup + "rules/new_rules.cf", "# new\n");

    ui.Clear();
    // The user answers No to every yes/no question and OK to anything else, which also refuses
    // replacing the trained database.
    ui.Answer = [](const std::string&, TBoxKind, TBoxButtons b) {
        return b == TBoxButtons::YesNo ? TBoxAnswer::No : TBoxAnswer::OK;
    };
    TInstallRun second(ui, manifest, Settings(setup));
    ASSERT_TRUE(second.Run(Choices()));
    second.FinishActions(dir, true, false, false);
    // One of the boxes must tell the user that this is an update over an existing installation.
    ASSERT_TRUE(AnyHolds(ui.Boxes(), "Updating it again")) << Joined(ui.Boxes());

    // The user's values stay: FLQNDV is 0x69 = 105 and FLQNMSO is 0x100 = 256, while FLQNEV, set
    // to 0xc8 = 200, comes back as 100.
    EXPECT_EQ(Dword(kOptions, "FLQNEDR"), 0u);
    EXPECT_EQ(Dword(kOptions, "FLQNDV"), 105u);
    EXPECT_EQ(Dword(kOptions, "FLQNMSO"), 256u);
    EXPECT_EQ(Dword(kOptions, "FLQNEV"), 100u);  // the setup's rules are installed again
    // The run entry the user removed is not created again, nor is its autostart file.
    EXPECT_FALSE(xqvUtils::RunEntryExists());
    EXPECT_FALSE(fs::exists(platform::shell::AutostartFile(xqvUtils::kRunAutostartName)));
    EXPECT_EQ(ReadFile(dir + "/rules/bayes/bayes_seen"), "trained seen");
    EXPECT_EQ(ReadFile(dir + "/rules/bayes/bayes_toks"), "trained toks");
    cf = ReadFile(dir + "/rules/local.cf");
    // The leading and trailing newlines make the check match the whole line, not a longer one
    // containing it.
    EXPECT_NE(cf.find("\nrequired_hits 9.0\n"), std::string::npos) << cf;
    EXPECT_EQ(cf.find("required_hits 5.0"), std::string::npos) << cf;
    EXPECT_TRUE(fs::exists(dir + "/rules/new_rules.cf"));
    EXPECT_EQ(ReadFile(mail), "Subject: mine\r\n\r\nkeep\r\n");
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER,
                             "\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA\\Work", "POP3Server"),
              reg::Value::String("pop.example.org"));
}

TEST_F(Run, FinishActionsStartTheProgramAndOpenHelpAndTheFinishPage) {
    // The program writes its working folder and then its arguments, one per line, into quillon.ran
    // next to itself.
    const std::string setup = setuptest::StandInSetup(
        env.Path("setup"), "pwd > \"$0.ran\"; printf '%s\\n' \"$@\" >> \"$0.ran\"");
    WriteFile(setup + "help/index.html", "<html>help</html>");
    const std::string opened = env.Path("opened");
    setuptest::WriteScript(env.Path("launcher"), "printf '%s\\n' \"$@\" >> " + opened);
    platform::shell::SetUrlLauncher(env.Path("launcher"));
    const std::string dir = Choices().InstallDir;

    // Before the run: nothing at all.
    TInstallRun run(ui, manifest, Settings(setup));
    // Finish actions before any run write no options and open no page.
    run.FinishActions(dir, false, true, true);
    EXPECT_FALSE(reg::KeyExists(reg::HKEY_CURRENT_USER, kOptions));
    EXPECT_FALSE(fs::exists(opened));

    ASSERT_TRUE(run.Run(Choices()));
    InetDownloads::SetConnectionTest([] { return true; });
    run.FinishActions(dir, true, true, true);
    const std::string ran = dir + "/quillon.ran";
    // The program can still be starting when FinishActions returns, so the test polls up to 500
    // times 10 ms, five seconds, for quillon.ran.
    for (int i = 0; i < 500 && !fs::exists(ran); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The program started with the install folder as its working folder and the single argument
    // /shortcut.
    EXPECT_EQ(ReadFile(ran), dir + "\n/shortcut\n");
    const std::string pages = ReadFile(opened);
    // The help page is the first thing opened; the finish page follows with its query string.
    EXPECT_EQ(pages.rfind(dir + "/help/index.html\n", 0), 0u) << pages;
    EXPECT_NE(pages.find("/php/disp0201.php?"), std::string::npos) << pages;
    EXPECT_NE(pages.find("&oc=11&"), std::string::npos) << pages;
}

}  // namespace
}  // namespace Installation
