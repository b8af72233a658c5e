// Removing what the record lists and nothing else: links are removed, never
// followed; nothing below a root is walked through a link, nothing outside the
// roots is touched; a folder goes only when empty; keys only when empty, the
// maker's never.
#include "setup/uninstaller/Uninstallation/Removal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestEnv.h"

namespace Uninstallation {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool Present(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

TEST(SafeRemoval, FilesAndLinksGoButNotWhatTheLinksPointAt) {
    testsupport::TestEnv env;
    const std::string ours = env.Path("opt/Quillon");
    WriteFile(ours + "/quillon", "program");
    WriteFile(env.Path("elsewhere/mine"), "the user's");
    fs::create_symlink(env.Path("elsewhere/mine"), ours + "/spamassassin");
    fs::create_symlink(env.Path("elsewhere"), ours + "/rules");
    WriteFile(ours + "/quillon.tmp-a1b2c3", "half a copy");
    WriteFile(ours + "/quillon.tmp-notours", "not a temporary of ours");
    fs::create_directories(ours + "/License.txt");

    TSafeRemoval removal({ours}, {ours});
    EXPECT_EQ(removal.RemoveFile(ours + "/quillon"), TGone::Removed);
    EXPECT_EQ(removal.RemoveFile(ours + "/spamassassin"), TGone::Removed);
    EXPECT_EQ(removal.RemoveFile(ours + "/rules"), TGone::Removed);
    EXPECT_EQ(removal.RemoveFile(ours + "/quillon"), TGone::Missing);
    EXPECT_EQ(removal.RemoveFile(ours + "/License.txt"), TGone::NotOurs) << "a folder now";
    EXPECT_EQ(removal.RemoveFile(ours + "/../Quillon/x"), TGone::NotOurs);
    EXPECT_EQ(testsupport::FilesIn(ours),
              (std::vector<std::string>{"License.txt", "quillon.tmp-notours"}));
    EXPECT_EQ(ReadFile(env.Path("elsewhere/mine")), "the user's");
}

TEST(SafeRemoval, NothingIsWalkedThroughAFolderOfOursThatBecameALink) {
    testsupport::TestEnv env;
    // The install folder was made by the installer and is now a link to a
    // folder of the user's; ~/bin existed before and is a link the user keeps.
    const std::string ours = env.Path("opt/Quillon");
    WriteFile(env.Path("precious/quillon"), "the user's");
    WriteFile(env.Path("precious/Log/a.rep"), "the user's");
    fs::create_directories(env.Path("opt"));
    fs::create_symlink(env.Path("precious"), ours);
    WriteFile(env.Path("real-bin/unquill1"), "uninstaller");
    fs::create_symlink(env.Path("real-bin"), env.Path("bin"));

    TSafeRemoval removal({ours, env.Path("bin")}, {ours});
    EXPECT_EQ(removal.RemoveFile(ours + "/quillon"), TGone::NotOurs);
    EXPECT_NE(removal.Why().find("no longer the folder that was installed"), std::string::npos)
        << removal.Why();
    EXPECT_EQ(removal.RemoveFilesIn(ours + "/Log", [](const std::string&) { return true; }),
              std::vector<std::string>{});
    EXPECT_EQ(removal.RemoveFolder(ours), TGone::NotOurs);
    EXPECT_TRUE(Present(ours));
    EXPECT_EQ(ReadFile(env.Path("precious/quillon")), "the user's");
    EXPECT_EQ(ReadFile(env.Path("precious/Log/a.rep")), "the user's");
    // A root that is a link the installer found is followed, as the installer
    // followed it when it put the file there.
    EXPECT_EQ(removal.RemoveFile(env.Path("bin/unquill1")), TGone::Removed);
    EXPECT_FALSE(Present(env.Path("real-bin/unquill1")));
    EXPECT_TRUE(Present(env.Path("bin")));
}

TEST(SafeRemoval, AFolderGoesOnlyWhenEmpty) {
    testsupport::TestEnv env;
    const std::string ours = env.Path("opt/Quillon");
    WriteFile(ours + "/rules/bayes/bayes_toks.lcp", "backup");
    WriteFile(ours + "/rules/bayes/notes", "kept");
    fs::create_directories(ours + "/rules/bayes/sub");
    TSafeRemoval removal({ours}, {ours, ours + "/rules", ours + "/rules/bayes"});
    EXPECT_EQ(removal.RemoveFilesIn(ours + "/rules/bayes",
                                    [](const std::string& n) { return n.ends_with(".lcp"); }),
              std::vector<std::string>{"bayes_toks.lcp"});
    EXPECT_EQ(removal.RemoveFolder(ours + "/rules/bayes"), TGone::Kept);
    EXPECT_EQ(removal.Contents(), (std::vector<std::string>{"notes", "sub"}));
    fs::remove(ours + "/rules/bayes/notes");
    fs::remove(ours + "/rules/bayes/sub");
    EXPECT_EQ(removal.RemoveFolder(ours + "/rules/bayes"), TGone::Removed);
    EXPECT_EQ(removal.RemoveFolder(ours + "/rules/bayes"), TGone::Missing);
}

TEST(SafeRemoval, NothingBelowARootIsReachedThroughALinkAndNothingOutsideIsTouched) {
    testsupport::TestEnv env;
    const std::string root = env.Path("opt/Quillon");
    const std::string user = env.Path("user");
    WriteFile(root + "/quillon", "program");
    WriteFile(user + "/victim", "the user's");
    WriteFile(env.Path("outside/victim"), "the user's");
    fs::create_directories(env.Path("outside/empty"));
    fs::create_directories(root + "/rules");
    // Links planted where the installer made no folder: directly below the
    // root and below a folder of its own.
    fs::create_symlink(user, root + "/docs");
    fs::create_symlink(user, root + "/rules/extra");
    fs::create_symlink(user + "/victim", root + "/program-link");
    TSafeRemoval removal({root}, {root, root + "/rules"});

    struct Case {
        std::string path;
        std::string where;  // empty: nothing refused
    } refused[] = {
        {root + "/docs/victim", root + "/docs"},
        {root + "/rules/extra/victim", root + "/rules/extra"},
        {env.Path("outside/victim"), env.Path("outside")},
        {root, env.Path("opt")},
        {root + "/../../outside/victim", root + "/../../outside/victim"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(removal.RemoveFile(c.path), TGone::NotOurs);
        EXPECT_EQ(removal.Where(), c.where) << removal.Why();
        EXPECT_EQ(removal.Look(c.path), TFound::NotOurs);
    }
    EXPECT_EQ(removal.RemoveFilesIn(root + "/docs", [](const std::string&) { return true; }),
              std::vector<std::string>{});
    EXPECT_EQ(removal.RemoveFolder(env.Path("outside/empty")), TGone::NotOurs);
    EXPECT_EQ(ReadFile(user + "/victim"), "the user's");
    EXPECT_EQ(ReadFile(env.Path("outside/victim")), "the user's");
    EXPECT_TRUE(Present(env.Path("outside/empty")));

    // What may be run is a plain file reached without a link.
    EXPECT_EQ(removal.Look(root + "/quillon"), TFound::Regular);
    EXPECT_EQ(removal.Look(root + "/program-link"), TFound::Other);
    EXPECT_EQ(removal.Look(root + "/rules"), TFound::Other);
    EXPECT_EQ(removal.Look(root + "/gone"), TFound::Missing);

    // A root, and a folder above it, go only when empty.
    EXPECT_EQ(removal.RemoveFolder(root), TGone::Kept);
    for (const char* name : {"/quillon", "/docs", "/rules/extra", "/program-link"})
        ASSERT_NE(removal.RemoveFile(root + name), TGone::Failed) << name;
    EXPECT_EQ(removal.RemoveFolder(root + "/rules"), TGone::Removed);
    EXPECT_EQ(removal.RemoveFolder(root), TGone::Removed);
    EXPECT_EQ(removal.RemoveFolder(env.Path("opt")), TGone::Removed);
    EXPECT_EQ(ReadFile(user + "/victim"), "the user's");
}

TEST(RegistryRemoval, KeysOnlyWhenEmptyAndTheMakersKeyNever) {
    testsupport::TestEnv env;
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Farlake]\n\n"
        "[HKEY_CURRENT_USER\\Software\\Empty]\n\n"
        "[HKEY_CURRENT_USER\\Software\\Used]\n\"Other\"=\"program's\"\n\n"
        "[HKEY_CURRENT_USER\\Software\\Parent\\Child]\n");
    const auto cu = reg::HKEY_CURRENT_USER;
    EXPECT_EQ(RemoveKeyIfEmpty(cu, "\\Software\\Farlake"), TGone::Kept);
    EXPECT_EQ(RemoveKeyIfEmpty(cu, "\\SOFTWARE\\farlake"), TGone::Kept);
    EXPECT_EQ(RemoveKeyIfEmpty(cu, "\\Software\\Empty"), TGone::Removed);
    EXPECT_EQ(RemoveKeyIfEmpty(cu, "\\Software\\Used"), TGone::Kept);
    EXPECT_EQ(RemoveKeyIfEmpty(cu, "\\Software\\Parent"), TGone::Kept);
    EXPECT_EQ(RemoveKeyIfEmpty(cu, "\\Software\\Nowhere"), TGone::Missing);
    EXPECT_EQ(RemoveValue(cu, "\\Software\\Used", "Other"), TGone::Removed);
    EXPECT_EQ(RemoveValue(cu, "\\Software\\Used", "Other"), TGone::Missing);
    EXPECT_EQ(RemoveKeyTree(cu, "\\Software\\Parent"), TGone::Removed);
    EXPECT_TRUE(reg::KeyExists(cu, "\\Software\\Farlake"));
}

}  // namespace
}  // namespace Uninstallation
