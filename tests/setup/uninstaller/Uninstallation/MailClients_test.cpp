// The mail clients given back without their programs: what a killed Outlook
// left redirected in either text encoding, what a killed Eudora left in
// eudora.ini and filters.pce, and the failures that must stop the removal.
#include "setup/uninstaller/Uninstallation/MailClients.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "plugins/eudora/plugin.h"
#include "shared/EudoraFiles/EudoraFiles.h"
#include "shared/oqvOutlookAccount/oqvOutlookAccount.h"
#include "support/FileSizeLimit.h"
#include "support/RefusedWrite.h"
#include "support/TestEnv.h"

namespace Uninstallation {
namespace {

namespace reg = platform::registry;
using oqvOutlookAccount::TOutlookAccount;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kProfile = std::string(oqvOutlookAccount::kProfileAccountsKey);
const std::string kOmi = std::string(oqvOutlookAccount::kAccountManagerAccountsKey);

// An account Outlook keeps in the class's encoding with its own server, and
// what a redirection that was never undone leaves: Outlook's key on the
// listener, the mirror holding the own server.
void LeftRedirected(const std::string& key, uint8_t versionClass, const std::string& own,
                    int32_t listenerPort) {
    TOutlookAccount account(key, versionClass);
    ASSERT_TRUE(account.SetPOP3ServerAndPort(own, 110));
    ASSERT_TRUE(account.SetMirror(own, 110, "name"));
    ASSERT_TRUE(account.SetMirrorOrig("127.0.0.1", listenerPort));
    ASSERT_TRUE(account.SetPOP3ServerAndPort("127.0.0.1", listenerPort));
}

TEST(MailClients, OutlookAccountsOfEitherEncodingComeBackUnlessTheUserChangedThem) {
    testsupport::TestEnv env;
    LeftRedirected(kProfile + "\\00000001", oqvOutlookAccount::vcOutlook2003, "pop.raw.example",
                   40001);
    LeftRedirected(kOmi + "\\00000002", oqvOutlookAccount::vcOutlook2000, "pop.text.example",
                   40002);
    // Changed by the user after the crash: it stays as the user set it.
    LeftRedirected(kOmi + "\\00000003", oqvOutlookAccount::vcOutlook2000, "pop.old.example", 40003);
    TOutlookAccount(kOmi + "\\00000003", oqvOutlookAccount::vcOutlook2000)
        .SetPOP3ServerAndPort("pop.new.example", 995);

    const TMailClientReport report = RestoreMailClients();
    EXPECT_TRUE(report.Failures.empty());
    const TOutlookAccount raw(kProfile + "\\00000001", oqvOutlookAccount::vcOutlook2003);
    EXPECT_EQ(raw.GetPOP3Server(), "pop.raw.example");
    EXPECT_EQ(raw.GetPOP3Port(), 110);
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, raw.RegKey(), "POP3 Server")->type,
              reg::REG_BINARY);
    const TOutlookAccount text(kOmi + "\\00000002", oqvOutlookAccount::vcOutlook2000);
    EXPECT_EQ(text.GetPOP3Server(), "pop.text.example");
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, text.RegKey(), "POP3 Server")->type,
              reg::REG_SZ);
    const TOutlookAccount changed(kOmi + "\\00000003", oqvOutlookAccount::vcOutlook2000);
    EXPECT_EQ(changed.GetPOP3Server(), "pop.new.example");
    EXPECT_EQ(changed.GetPOP3Port(), 995);

    // A refused write is reported and leaves the account as it was.
    LeftRedirected(kOmi + "\\00000002", oqvOutlookAccount::vcOutlook2000, "pop.text.example",
                   40002);
    const std::string before = reg::ExportRegText(reg::HKEY_CURRENT_USER, kOmi + "\\00000002");
    testsupport::RefusedWrite refused("POP3 Server", testsupport::RefusedWrite::What::Value,
                                      reg::HKEY_CURRENT_USER, kOmi);
    const TMailClientReport failed = RestoreMailClients();
    ASSERT_EQ(failed.Failures.size(), 1u);
    EXPECT_NE(failed.Failures[0].find("\"name\""), std::string::npos) << failed.Failures[0];
    EXPECT_EQ(reg::ExportRegText(reg::HKEY_CURRENT_USER, kOmi + "\\00000002"), before);
}

class Eudora : public ::testing::Test {
  protected:
    void SetUp() override {
        env.ImportReg(std::string("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER") +
                      EudoraFiles::kDataPathKey + "]\n\"DataPath\"=\"" + env.Path("Eudora/Config") +
                      "\"\n");
    }
    std::string Ini() const { return env.Path("Eudora/eudora.ini"); }
    std::string Filters() const { return env.Path("Eudora/filters.pce"); }
    testsupport::TestEnv env;
};

// Two personalities a killed Eudora left redirected: "Settings" untouched
// since, "Work" whose server the user changed meanwhile (its port and account
// are still the plug-in's and come back).
constexpr const char* kRedirected =
    "[Settings]\r\nUsesPOP=1\r\nPOPAccount=alice@127.0.0.1\r\nPOPServer=127.0.0.1\r\n"
    "POPPort=40001\r\nPOPAccount_backup=alice@pop.example.org\r\n"
    "POPServer_backup=pop.example.org\r\nPOPServer_backup_=127.0.0.1\r\nPOPPort_backup=110\r\n"
    "POPPort_backup_=40001\r\n"
    "[Personalities]\r\nPersona1=Work\r\n"
    "[Work]\r\nUsesPOP=1\r\nPOPAccount=bob@127.0.0.1\r\nPOPServer=pop.new.example\r\n"
    "POPPort=40002\r\nPOPAccount_backup=bob@pop.work.example\r\n"
    "POPServer_backup=pop.work.example\r\nPOPServer_backup_=127.0.0.1\r\nPOPPort_backup=995\r\n"
    "POPPort_backup_=40002\r\n";
constexpr const char* kRestored =
    "[Settings]\r\nUsesPOP=1\r\nPOPAccount=alice@pop.example.org\r\nPOPServer=pop.example.org\r\n"
    "POPPort=110\r\n"
    "[Personalities]\r\nPersona1=Work\r\n"
    "[Work]\r\nUsesPOP=1\r\nPOPAccount=bob@pop.work.example\r\nPOPServer=pop.new.example\r\n"
    "POPPort=995\r\n";

TEST_F(Eudora, PersonalitiesAndTheFilterRuleComeBackAndTheUsersEditsStay) {
    WriteFile(Ini(), kRedirected);
    WriteFile(Filters(),
              "rule Mine\r\n" + std::string(EudoraFiles::kSpamRule) + "\r\nrule Other\r\n");
    WriteFile(Ini() + ".tmp-x1y2z3", "a half-written copy");
    const TMailClientReport report = RestoreMailClients();
    EXPECT_TRUE(report.Failures.empty());
    EXPECT_EQ(ReadFile(Ini()), kRestored);
    EXPECT_EQ(ReadFile(Filters()), "rule Mine\r\n\r\nrule Other\r\n");
    EXPECT_EQ(testsupport::FilesIn(env.Path("Eudora")),
              (std::vector<std::string>{"eudora.ini", "filters.pce"}));
    // Nothing left to do the second time.
    EXPECT_TRUE(RestoreMailClients().Failures.empty());
    EXPECT_EQ(ReadFile(Ini()), kRestored);
}

TEST_F(Eudora, TheRuleAKilledPluginLeftGoesWithTheLineBreakItPutBeforeIt) {
    // The user's filters end without a line break; Eudora starts with the
    // installed plug-in (no POP personality, so quillon is not needed) and
    // is killed.
    const std::string own = "rule Mine\r\nstatus 1";
    WriteFile(Ini(), "[Settings]\r\nUsesPOP=0\r\n");
    WriteFile(Filters(), own);
    std::filesystem::create_directories(env.Path("Eudora/Config"));
    const std::string plugin = std::string(QUILLON_BINARY_DIR) + "/setup/quillplg.so";
    const std::string config = env.Path("Eudora/Config");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void* library = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto init =
            library
                ? reinterpret_cast<decltype(&ems_plugin_init)>(::dlsym(library, "ems_plugin_init"))
                : nullptr;
        TEmsMailConfig mail{{0, 0}, config.c_str()};
        TEmsPluginInfo info{};
        void* globals = nullptr;
        if (!init || init(&globals, 4, &mail, &info) != 0) ::_exit(1);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the plug-in did not start";
    ASSERT_EQ(ReadFile(Filters()), own + "\r\n" + std::string(EudoraFiles::kSpamRule));

    const TMailClientReport report = RestoreMailClients();
    EXPECT_TRUE(report.Failures.empty());
    EXPECT_EQ(ReadFile(Filters()), own);
    // A rule the plug-in put after the file's own line break leaves that break.
    WriteFile(Filters(), own + "\r\n" + std::string(EudoraFiles::kSpamRule));
    EXPECT_TRUE(RestoreMailClients().Failures.empty());
    EXPECT_EQ(ReadFile(Filters()), own + "\r\n");
}

TEST_F(Eudora, SettingsThatCannotBeReadOrWrittenAreReportedAndStayAsTheyWere) {
    // No write bit for anyone: read-only for root too.
    WriteFile(Ini(), kRedirected);
    ASSERT_EQ(::chmod(Ini().c_str(), 0444), 0);
    {
        const TMailClientReport report = RestoreMailClients();
        ASSERT_EQ(report.Failures.size(), 1u);
        EXPECT_NE(report.Failures[0].find(Ini()), std::string::npos) << report.Failures[0];
    }
    EXPECT_EQ(ReadFile(Ini()), kRedirected);
    std::filesystem::remove(Ini());

    // The filter file made read-only the same way keeps its rule, its bytes
    // and its inode, as the plug-in leaves it.
    const std::string filters = "rule Mine\r\n" + std::string(EudoraFiles::kSpamRule);
    WriteFile(Filters(), filters);
    ASSERT_EQ(::chmod(Filters().c_str(), 0444), 0);
    struct stat before;
    ASSERT_EQ(::stat(Filters().c_str(), &before), 0);
    {
        const TMailClientReport report = RestoreMailClients();
        ASSERT_EQ(report.Failures.size(), 1u);
        EXPECT_NE(report.Failures[0].find(Filters()), std::string::npos) << report.Failures[0];
    }
    struct stat after;
    ASSERT_EQ(::stat(Filters().c_str(), &after), 0);
    EXPECT_EQ(ReadFile(Filters()), filters);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0444u);
    std::filesystem::remove(Filters());

    // Larger than the file-size limit below, which the registry stays under.
    const std::string big =
        kRedirected + std::string("[Padding]\r\n") + std::string(300 * 1024, ';') + "\r\n";
    WriteFile(Ini(), big);
    WriteFile(Filters(), std::string(EudoraFiles::kSpamRule));
    {
        testsupport::FileSizeLimit limit(200 * 1024);
        const TMailClientReport report = RestoreMailClients();
        ASSERT_EQ(report.Failures.size(), 1u);
        EXPECT_NE(report.Failures[0].find(Ini()), std::string::npos) << report.Failures[0];
    }
    EXPECT_EQ(ReadFile(Ini()), big);

    std::filesystem::remove(Ini());
    std::filesystem::create_directories(Ini());
    const TMailClientReport report = RestoreMailClients();
    ASSERT_EQ(report.Failures.size(), 1u);
    EXPECT_NE(report.Failures[0].find("cannot be read"), std::string::npos) << report.Failures[0];
}

TEST(MailClients, AnOutlookExpressAccountWithoutASavedServerIsNamedAndLeftAlone) {
    testsupport::TestEnv env;
    const std::string key = "\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001";
    env.ImportReg("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER" + key +
                  "]\n\"Account Name\"=\"Home\"\n\"POP3 Server\"=\"127.0.0.1\"\n"
                  "\"POP3 Port\"=dword:00009c41\n\"FLQNSI\"=dword:00000001\n");
    const std::string before = reg::ExportRegText(reg::HKEY_CURRENT_USER, key);
    const TMailClientReport report = RestoreMailClients();
    EXPECT_TRUE(report.Failures.empty());
    ASSERT_EQ(report.Notes.size(), 1u);
    EXPECT_NE(report.Notes[0].find("\"Home\""), std::string::npos) << report.Notes[0];
    EXPECT_EQ(reg::ExportRegText(reg::HKEY_CURRENT_USER, key), before);
}

}  // namespace
}  // namespace Uninstallation
