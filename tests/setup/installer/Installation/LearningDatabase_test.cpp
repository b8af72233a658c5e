// The learning-database step against a local dispatch server: which version
// rules lead to a download, and that only an archive that unpacks whole into
// a database the learning tool reads replaces the installed one.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry/Registry.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/Installation/InstallRun.h"
#include "setup/installer/support/SetupTesting.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "support/Dovecot.h"
#include "support/HttpServer.h"
#include "support/TestEnv.h"

namespace Installation {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using setuptest::AnyHolds;
using setuptest::Joined;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kOptions = "\\Software\\Farlake\\Quillon\\FLQNFS";

class Database : public ::testing::Test {
  protected:
    void SetUp() override {
        // The connection is reported as up, so the learning-database step does ask the dispatch
        // server.
        env.Set("QT_QPA_PLATFORM", "offscreen");
        InetDownloads::SetConnectionTest([] { return true; });
        ASSERT_TRUE(manifest.Load());
        ASSERT_TRUE(server.Running()) << server.Error();
        // The good archives are built from the trained database, so every test relies on it being
        // present.
        ASSERT_TRUE(fs::exists(setuptest::TrainedDatabase() + "/bayes_toks"));
        // DispatchHost points the installer at the local server, whose pages come from the
        // dispatch folder.
        env.ImportReg(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n"
            "\"DispatchHost\"=\"" +
            server.Base() + "\"\n");
    }
    void TearDown() override { InetDownloads::SetConnectionTest({}); }

    // Serves the status line with the server's version and the archive.
    // (cut: its first half, with more announced).
    void Serve(int version, const std::string& archive, bool cut = false) {
        // A missing archive is announced with size 0.
        const auto size = fs::exists(archive) ? fs::file_size(archive) : 0;
        WriteFile(Pages() + "13",
                  "100|0|100|2560|" + std::to_string(version) + "|" + std::to_string(size) + "\n");
        // Both page files are removed first so that only the one for this call exists afterwards.
        fs::remove(Pages() + "14");
        fs::remove(Pages() + "14.cut");
        if (cut)
            WriteFile(Pages() + "14.cut", ReadFile(archive).substr(0, size / 2));
        else
            fs::copy_file(archive, Pages() + "14");
    }
    std::string Zip(const std::string& mode, const std::vector<std::string>& pairs) {
        // The counter gives every archive a name of its own, so a table's archives do not
        // overwrite each other.
        return setuptest::MakeZip(env.Path("archive" + std::to_string(++zips) + ".zip"), mode,
                                  pairs);
    }
    std::string GoodZip() {
        return setuptest::DatabaseZip(env.Path("good" + std::to_string(++zips) + ".zip"));
    }
    std::string Pages() const { return env.Path("dispatch/"); }
    std::string Dir() const { return env.Path("home/.local/opt/Farlake/Quillon"); }
    std::string Bayes(const char* name) const { return Dir() + "/rules/bayes/" + name; }

    bool RunInstall(bool checkForUpdate = true) {
        TInstallSettings s;
        s.SetupFolder = setup;
        s.StepMinimum = std::chrono::milliseconds(0);
        // The limits come from fields a test can lower before calling; by default they are
        // TInstallSettings' own.
        s.DatabaseLimit = databaseLimit;
        s.DatabaseUnpackedLimit = unpackedLimit;
        TInstallRun run(ui, manifest, s);
        // run_ points at the run only while Run executes, so the OnPosition callback can cancel
        // it; resetting it afterwards leaves no pointer to the destroyed run.
        run_ = &run;
        TInstallChoices c;
        c.InstallDir = Dir();
        c.CheckForUpdate = checkForUpdate;
        const bool went = run.Run(c);
        // The failures are copied out before the run goes out of scope.
        failures = run.Failures();
        run_ = nullptr;
        return went;
    }
    std::optional<uint32_t> Version() const {
        auto v = reg::ReadValue(reg::HKEY_CURRENT_USER, kOptions, "FLQNDV");
        // Unlike the Dword helper in the other test file, this reads the value as a DWORD without
        // checking its type.
        return v ? std::optional<uint32_t>(v->AsDword()) : std::nullopt;
    }
    // The private temporary folder holds nothing of the download afterwards.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left;
        // Every file is kept, and a folder only when its name has exactly 36 characters; an empty
        // list means the download left nothing behind.
        for (const auto& e : fs::recursive_directory_iterator(env.Path("tmp")))
            if (!e.is_directory() || fs::path(e).filename().string().size() == 36)
                left.push_back(e.path());
        return left;
    }

    testsupport::TestEnv env;
    TInstallManifest manifest;
    testsupport::HttpServer server{env.Root()};
    setuptest::TScriptedUI ui;
    std::string setup = setuptest::StandInSetup(env.Path("setup"));
    std::vector<std::string> failures;
    TInstallRun* run_ = nullptr;
    int zips = 0;
    int64_t databaseLimit = TInstallSettings{}.DatabaseLimit;
    uint64_t unpackedLimit = TInstallSettings{}.DatabaseUnpackedLimit;
};

TEST_F(Database, AGoodArchiveReplacesTheStagedDatabase) {
    WriteFile(setup + "rules/bayes/bayes_seen", "staged seen");
    WriteFile(setup + "rules/bayes/bayes_toks", "staged toks");
    Serve(150, GoodZip());
    ASSERT_TRUE(RunInstall());
    // (Compared as booleans: the files are binary.)
    EXPECT_TRUE(ReadFile(Bayes("bayes_seen")) ==
                ReadFile(setuptest::TrainedDatabase() + "/bayes_seen"));
    EXPECT_TRUE(ReadFile(Bayes("bayes_toks")) ==
                ReadFile(setuptest::TrainedDatabase() + "/bayes_toks"));
    EXPECT_EQ(Version(), 150u);
    // A first installation: the staged database is this run's own, so
    // replacing it asks nothing.
    EXPECT_FALSE(AnyHolds(ui.Boxes(), "overwrite it?")) << Joined(ui.Boxes());
    const auto statuses = ui.Statuses();
    EXPECT_TRUE(AnyHolds(statuses, kStatusDownloading));
    EXPECT_TRUE(AnyHolds(statuses, kStatusDone));
    // Cancel was enabled while downloading and disabled once the download was over.
    EXPECT_EQ(ui.CancelStates(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(AnyHolds(failures, "learning database")) << Joined(failures);
    // Leftovers lists what remains in the temporary folder after a download; this run must leave
    // it empty.
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

TEST_F(Database, AReinstallAsksOnceAboutTheUsersDatabaseAndNoKeepsIt) {
    WriteFile(setup + "rules/bayes/bayes_seen", "staged seen");
    WriteFile(setup + "rules/bayes/bayes_toks", "staged toks");
    WriteFile(Bayes("bayes_seen"), "trained seen");
    WriteFile(Bayes("bayes_toks"), "trained toks");
    // A trained database and version 100 already in place make this run a reinstall over a used
    // installation.
    reg::WriteValue(reg::HKEY_CURRENT_USER, kOptions, "FLQNDV", reg::Value::Dword(100), true);
    Serve(150, GoodZip());
    ui.Answer = [](const std::string&, TBoxKind, TBoxButtons b) {
        return b == TBoxButtons::YesNo ? TBoxAnswer::No : TBoxAnswer::OK;
    };
    ASSERT_TRUE(RunInstall());
    // Neither the copying nor the download replaced it.
    EXPECT_EQ(ReadFile(Bayes("bayes_seen")), "trained seen");
    EXPECT_EQ(ReadFile(Bayes("bayes_toks")), "trained toks");
    // Version 100 stays because the download was declined as well.
    EXPECT_EQ(Version(), 100u);
    std::vector<std::string> questions;
    for (const auto& b : ui.Boxes())
        if (b.find("overwrite it?") != std::string::npos) questions.push_back(b);
    // Exactly one question about overwriting appears, though both the copy and the download could
    // replace the database.
    ASSERT_EQ(questions.size(), 1u) << Joined(ui.Boxes());
    EXPECT_NE(questions[0].find("should not update"), std::string::npos) << questions[0];
}

TEST_F(Database, ABrokenOrCutArchiveLeavesTheStagedDatabase) {
    WriteFile(setup + "rules/bayes/bayes_seen", "staged seen");
    WriteFile(setup + "rules/bayes/bayes_toks", "staged toks");
    WriteFile(env.Path("junk"), std::string(20000, 'j'));
    // 2 << 20 is 2 MiB, larger than the 1 MiB download limit set for the bounded rows.
    WriteFile(env.Path("big"), std::string(2 << 20, 'b'));
    // 16 MiB of zeros deflate to a small entry but unpack past the 8 MiB unpack limit.
    WriteFile(env.Path("zeros"), std::string(16 << 20, '\0'));
    const std::string seen = "bayes_seen=" + setuptest::TrainedDatabase() + "/bayes_seen";
    const std::string toks = "bayes_toks=" + setuptest::TrainedDatabase() + "/bayes_toks";
    struct {
        const char* name;
        std::string archive;
        bool cut;
        const char* why;
        bool bounded = false;  // with a 1 MiB download and an 8 MiB unpack limit
    } const table[] = {
        {"not an archive", env.Path("junk"), false, "did not unpack"},
        {"a damaged entry", Zip("corrupt", {seen, toks}), false, "did not unpack"},
        {"one file only", Zip("deflated", {seen}), false, "holds no bayes_toks"},
        {"not a database",
         Zip("stored", {"bayes_seen=" + env.Path("junk"), "bayes_toks=" + env.Path("junk")}), false,
         "learning tool cannot read it"},
        {"larger than a database may be",
         Zip("stored", {"bayes_seen=" + env.Path("big"), "bayes_toks=" + env.Path("junk")}), false,
         "could not be downloaded (the reply is larger than 1048576 bytes)", true},
        {"a ZIP bomb",
         Zip("deflated", {"bayes_seen=" + env.Path("zeros"), "bayes_toks=" + env.Path("junk")}),
         false, "the archive would unpack to more than 8388608 bytes", true},
        // Last: its box is the one checked below.
        {"cut short", GoodZip(), true, "could not be downloaded"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Deleting the key drops the version and DispatchHost together, so DispatchHost is
        // imported again before the row is served.
        reg::DeleteKey(reg::HKEY_CURRENT_USER, kOptions + std::string());
        env.ImportReg(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n"
            "\"DispatchHost\"=\"" +
            server.Base() + "\"\n");
        Serve(150, row.archive, row.cut);
        // For bounded rows 1 << 20 = 1048576 and 8 << 20 = 8388608, the very numbers the expected
        // failure texts quote.
        databaseLimit = row.bounded ? 1 << 20 : TInstallSettings{}.DatabaseLimit;
        unpackedLimit = row.bounded ? 8 << 20 : TInstallSettings{}.DatabaseUnpackedLimit;
        // Clearing the UI each row leaves only the last row's boxes for the check after the loop.
        ui.Clear();
        ASSERT_TRUE(RunInstall());
        EXPECT_EQ(ReadFile(Bayes("bayes_seen")), "staged seen");
        EXPECT_EQ(ReadFile(Bayes("bayes_toks")), "staged toks");
        // Each row leaves version 100 in place, the value the installer sets when no download
        // replaces the database.
        EXPECT_EQ(Version(), 100u);
        EXPECT_TRUE(AnyHolds(failures, row.why)) << Joined(failures);
        EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
    }
    // Only the cut-short row's boxes are left, and one of them reports the failed download.
    EXPECT_TRUE(AnyHolds(ui.Boxes(), "Unable to download database."));
}

TEST_F(Database, ACancelledDownloadInstallsNothing) {
    WriteFile(setup + "rules/bayes/bayes_seen", "staged seen");
    WriteFile(setup + "rules/bayes/bayes_toks", "staged toks");
    WriteFile(env.Path("big"), std::string(4 << 20, 'b'));
    Serve(150, Zip("stored", {"bayes_seen=" + env.Path("big"), "bayes_toks=" + env.Path("big")}));
    // The first progress report above zero cancels the download, long before 8 MiB could arrive.
    ui.OnPosition = [this](int64_t position) {
        if (position > 0 && run_) run_->CancelDownload();
    };
    ASSERT_TRUE(RunInstall());
    // The cancel shows as its own status, and the staged database and version 100 stay.
    EXPECT_TRUE(AnyHolds(ui.Statuses(), kStatusCancelled));
    EXPECT_EQ(ReadFile(Bayes("bayes_seen")), "staged seen");
    EXPECT_EQ(Version(), 100u);
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

TEST_F(Database, VersionsDecideWhetherToDownload) {
    struct {
        const char* name;
        bool installed;  // a database from an earlier installation
        std::optional<uint32_t> local;
        int server;
        TBoxAnswer answer;
        std::optional<uint32_t> after;
        const char* box;  // a text some box showed, or "" for no question
        // checked is passed to RunInstall as CheckForUpdate; only the "updates off" row turns it
        // off.
        bool checked = true;
    } const table[] = {
        {"fresh: always 101", false, std::nullopt, 150, TBoxAnswer::Yes, 101u, ""},
        {"same version", true, 205u, 205, TBoxAnswer::Yes, 205u, ""},
        {"newer minor", true, 205u, 207, TBoxAnswer::Yes, 207u, "should not download"},
        {"newer minor refused", true, 205u, 207, TBoxAnswer::No, 205u, "should not download"},
        {"new major", true, 205u, 310, TBoxAnswer::No, 205u, "Database was not updated."},
        {"updates off", true, 205u, 207, TBoxAnswer::Yes, 205u, "", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Each row starts with no install folder and no version value, then writes just what it
        // needs.
        fs::remove_all(Dir());
        reg::DeleteValue(reg::HKEY_CURRENT_USER, kOptions, "FLQNDV");
        if (row.installed) {
            WriteFile(Bayes("bayes_seen"), "earlier seen");
            WriteFile(Bayes("bayes_toks"), "earlier toks");
        }
        if (row.local)
            reg::WriteValue(reg::HKEY_CURRENT_USER, kOptions, "FLQNDV",
                            reg::Value::Dword(*row.local), true);
        Serve(row.server, GoodZip());
        ui.Clear();
        // The lambda captures row by reference, so every yes/no question gets this row's answer.
        ui.Answer = [&](const std::string&, TBoxKind, TBoxButtons b) {
            return b == TBoxButtons::YesNo ? row.answer : TBoxAnswer::OK;
        };
        ASSERT_TRUE(RunInstall(row.checked));
        EXPECT_EQ(Version(), row.after);
        // For "fresh" the version goes from none to 101, so the database was downloaded; for "same
        // version" and "updates off" after equals local (205), so it was not.
        const bool downloaded = row.after != row.local && row.after != 100u;
        EXPECT_EQ(
            ReadFile(Bayes("bayes_toks")) == ReadFile(setuptest::TrainedDatabase() + "/bayes_toks"),
            downloaded);
        std::vector<std::string> questions;
        for (const auto& b : ui.Boxes())
            if (b.rfind("Quillon was installed", 0) != 0) questions.push_back(b);
        if (*row.box)
            EXPECT_TRUE(AnyHolds(questions, row.box)) << Joined(questions);
        else
            EXPECT_TRUE(questions.empty()) << Joined(questions);
    }
}

}  // namespace
}  // namespace Installation
