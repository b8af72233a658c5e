// quillplg.so as Eudora uses it: loaded with dlopen from the stage, handed the
// host's records, working on a real Eudora folder while the real quillon runs
// on a private session bus in front of a private Dovecot.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/registry/Registry.h"
#include "plugins/eudora/plugin.h"
#include "plugins/eudora/props.h"
#include "plugins/eudora/quillplg/support/EudoraMachine.h"
#include "shared/IniProfile/IniProfile.h"
#include "shared/Quillon_TLB/Quillon_TLB.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "shared/appver/appver.h"
#include "support/Dovecot.h"

namespace {

using namespace eudoratest;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr uintptr_t kUntouched = 0xA5A5A5A5u;
const std::string kEudoraKey = "\\Software\\Farlake\\Quillon\\FLQNAS\\EUDORA";

// The host's side: the library and its seven entry points.
struct THost {
    void* handle = nullptr;
    decltype(&ems_plugin_version) version = nullptr;
    decltype(&ems_plugin_init) init = nullptr;
    decltype(&ems_plugin_finish) finish = nullptr;
    decltype(&ems_plugin_config) config = nullptr;
    decltype(&ems_special_info) specialInfo = nullptr;
    decltype(&ems_special_hook) specialHook = nullptr;
    decltype(&ems_free) free = nullptr;

    THost() {
        handle = ::dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            ADD_FAILURE() << ::dlerror();
            return;
        }
        Resolve(version, "ems_plugin_version");
        Resolve(init, "ems_plugin_init");
        Resolve(finish, "ems_plugin_finish");
        Resolve(config, "ems_plugin_config");
        Resolve(specialInfo, "ems_special_info");
        Resolve(specialHook, "ems_special_hook");
        Resolve(free, "ems_free");
    }
    ~THost() {
        if (handle) ::dlclose(handle);
    }
    template <class F>
    void Resolve(F& f, const char* name) {
        f = reinterpret_cast<F>(::dlsym(handle, name));
        if (!f) ADD_FAILURE() << "no export " << name;
    }
    bool Ok() const { return finish && init && config && version && specialInfo; }
};

// Standard error of this process, caught in a file while the object lives:
// where the plug-in's notices go without a prompt.
class TCaughtStderr {
  public:
    explicit TCaughtStderr(const std::string& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~TCaughtStderr() { Release(); }
    std::string Text() {
        Release();
        return ReadFile(file_);
    }

  private:
    void Release() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string file_;
    int saved_ = -1;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The lines of one section, header included, as the file holds them.
std::string SectionText(const std::string& text, const std::string& header) {
    const size_t begin = text.find(header);
    if (begin == std::string::npos) return {};
    const size_t end = text.find("\r\n[", begin + header.size());
    return text.substr(begin, end == std::string::npos ? std::string::npos : end + 2 - begin);
}

// A configuration with a dominant personality and four others: two protected
// (one with its section and keys in odd letter case), one the user left
// unprotected in quillon (and without a POPServer key), one not using POP.
// The last line has no line end.
std::string EudoraIni(int port) {
    const std::string p = std::to_string(port);
    return "[Settings]\r\n"
           "RealName=Alice\r\n"
           "UsesPOP=1\r\n"
           "POPAccount=alice@mail.example.org\r\n"
           "ReturnAddress=alice@example.org\r\n"
           "POPServer=127.0.0.1\r\n"
           "POPPort=" +
           p +
           "\r\n"
           "AutomationEnabled=1\r\n"
           "\r\n"
           "[Personalities]\r\n"
           "Persona0=Work\r\n"
           "Persona1=home\r\n"
           "Persona2=Spare\r\n"
           "Persona3=News\r\n"
           "\r\n"
           "[Work]\r\n"
           "UsesPOP=1\r\n"
           "POPAccount=alice@work.example.org\r\n"
           "ReturnAddress=alice@work.example.org\r\n"
           "POPServer=127.0.0.1\r\n"
           "POPPort=" +
           p +
           "\r\n"
           "\r\n"
           "[HOME]\r\n"
           "usespop = 1\r\n"
           "popaccount = Alice@Home.Example.Org\r\n"
           "popserver = 127.0.0.1\r\n"
           "POPPORT = " +
           p +
           "\r\n"
           "\r\n"
           "[Spare]\r\n"
           "UsesPOP=1\r\n"
           "POPAccount=spare@example.org\r\n"
           "POPPort=" +
           p +
           "\r\n"
           "\r\n"
           "[News]\r\n"
           "UsesPOP=0\r\n"
           "POPAccount=news@example.org\r\n"
           "POPServer=127.0.0.1";
}

// The user's own filters; the last line has no line end.
const std::string kFilters =
    "rule Lists\r\nstatus 1\r\ntransfer Lists.mbx\r\nincoming\r\nheader To:\r\n"
    "verb contains\r\nvalue list@example.org";

Quillon_TLB::TAccountSettings Ask(const std::string& name, int port) {
    Quillon_TLB::TAccountSettings a;
    a.Name = a.DisplayName = name;
    a.POP3Server = "127.0.0.1";
    a.POP3Port = port;
    a.AccountType = Quillon_TLB::atEudora;
    std::string error;
    EXPECT_TRUE(Quillon_TLB::TFLQuillonProxy().GetAccountSettings(a, &error)) << error;
    return a;
}

std::set<std::string> RegisteredNames() {
    std::set<std::string> names;
    auto keys = platform::registry::SubKeyNames(platform::registry::HKEY_CURRENT_USER, kEudoraKey);
    if (!keys) return names;
    for (const std::string& k : *keys)
        names.insert(RegistryCalls::GetRegistryString(RegistryCalls::HKEY_CURRENT_USER,
                                                      kEudoraKey + "\\" + k, "FLQNANS"));
    return names;
}

TEST(Host, ExportsExactlyTheSevenEntryPointsAndAnswersTheirRecords) {
    testsupport::TestEnv env;
    const std::string listing = env.Path("exports.txt");
    ASSERT_EQ(testsupport::RunProgram({"nm", "-D", "--defined-only", kPlugin}, listing), 0);
    std::set<std::string> exported;
    std::istringstream lines(ReadFile(listing));
    for (std::string address, type, name; lines >> address >> type >> name;) exported.insert(name);
    EXPECT_EQ(exported, (std::set<std::string>{"ems_free", "ems_plugin_config", "ems_plugin_finish",
                                               "ems_plugin_init", "ems_plugin_version",
                                               "ems_special_hook", "ems_special_info"}));

    // The plug-in carries the version of the deliverables it ships with.
    EXPECT_NE(appver::GetFileVersionText(kPlugin, 1), "0.0.0.0");
    EXPECT_EQ(appver::GetFileVersionText(kPlugin, 1), appver::GetFileVersionText(kQuillon, 1));

    THost host;
    ASSERT_TRUE(host.Ok());
    int32_t version = 0;
    EXPECT_EQ(host.version(&version), 0);
    EXPECT_EQ(version, 4);

    TEmsMenu menu;
    std::memset(&menu, 0xA5, sizeof menu);
    EXPECT_EQ(host.specialInfo(nullptr, &menu), 0);
    EXPECT_EQ(menu.Size, sizeof(TEmsMenu));
    EXPECT_EQ(menu.Id, 31170u);
    EXPECT_STREQ(menu.Text, "Farlake Quillon Setup");
    EXPECT_EQ(menu.Flags, 4u);
    EXPECT_EQ(menu.Reserved, uintptr_t(0xA5A5A5A5A5A5A5A5u));
    EXPECT_EQ(host.specialHook(nullptr, &menu), 0);
    EXPECT_EQ(host.free(&menu), 0);
}

TEST(Host, ARunRedirectsEveryProtectedPersonalityAndTheEndRestoresTheFilesByteForByte) {
    TEudoraMachine machine;
    ASSERT_EQ(machine.Error(), "");
    const int realPort = machine.Pop3().Port();
    const std::string ini = EudoraIni(realPort);
    WriteFile(machine.IniPath(), ini);
    WriteFile(machine.FiltersPath(), kFilters);
    machine.AddUnprotectedAccount("spare@example.org");

    THost host;
    ASSERT_TRUE(host.Ok());
    // The host names its folder with a separator at the end.
    const std::string configFolder = machine.ConfigFolder() + "/";
    TEmsMailConfig mail{{kUntouched, kUntouched}, configFolder.c_str()};
    TEmsPluginInfo info;
    std::memset(&info, 0xA5, sizeof info);
    void* globals = nullptr;
    const auto folderBefore = std::filesystem::current_path();
    TCaughtStderr caught(machine.Env().Path("stderr"));
    ASSERT_EQ(host.init(&globals, 4, &mail, &info), 0);
    const std::string said = caught.Text();
    // The host's other threads share the current folder: it never moves.
    EXPECT_EQ(std::filesystem::current_path(), folderBefore);

    EXPECT_NE(globals, nullptr);
    EXPECT_EQ(info.Size, sizeof(TEmsPluginInfo));
    EXPECT_EQ(info.SpecialCount, 1u);
    EXPECT_STREQ(info.Description, "Farlake Quillon Plugin");
    EXPECT_EQ(info.Id, 31170u);
    EXPECT_EQ(info.Reserved1[0], uintptr_t(0xA5A5A5A5A5A5A5A5u));
    EXPECT_EQ(info.Reserved2[3], uintptr_t(0xA5A5A5A5A5A5A5A5u));
    EXPECT_EQ(
        RegistryCalls::GetRegistryString(RegistryCalls::HKEY_CURRENT_USER, kEudoraKey, "DataPath"),
        configFolder);
    // Three new accounts, one notice.
    EXPECT_EQ(Count(said, "Farlake Quillon found one or more new Eudora"), 1u) << said;

    // Each protected personality points at its own listener; quillon knows
    // every POP personality and no other.
    const std::string redirected = ReadFile(machine.IniPath());
    IniProfile::TIniProfile now(redirected);
    std::set<int> ports;
    for (const auto& [section, name] :
         std::vector<std::pair<std::string, std::string>>{{"Settings", "alice@mail.example.org"},
                                                          {"Work", "alice@work.example.org"},
                                                          {"home", "Alice@Home.Example.Org"}}) {
        SCOPED_TRACE(section);
        const Quillon_TLB::TAccountSettings answer = Ask(name, realPort);
        EXPECT_EQ(answer.IsNew, Quillon_TLB::btNo);
        EXPECT_EQ(now.ReadString(section, "POPServer", ""), "127.0.0.1");
        EXPECT_EQ(now.ReadInteger(section, "POPPort", 0), answer.POP3Port_Mod);
        EXPECT_NE(answer.POP3Port_Mod, realPort);
        EXPECT_EQ(now.ReadString(section, "POPAccount", ""),
                  name.substr(0, name.find('@') + 1) + "127.0.0.1");
        EXPECT_EQ(now.ReadString(section, "POPServer_backup", ""), "127.0.0.1");
        EXPECT_EQ(now.ReadInteger(section, "POPPort_backup", 0), realPort);
        ports.insert(answer.POP3Port_Mod);
    }
    EXPECT_EQ(ports.size(), 3u);
    EXPECT_EQ(RegisteredNames(),
              (std::set<std::string>{"alice@mail.example.org", "alice@work.example.org",
                                     "Alice@Home.Example.Org", "spare@example.org"}));
    EXPECT_EQ(SectionText(redirected, "[Spare]"), SectionText(ini, "[Spare]"));
    EXPECT_EQ(SectionText(redirected, "[News]"), SectionText(ini, "[News]"));
    EXPECT_EQ(ReadFile(machine.FiltersPath()), kFilters + "\r\n" + std::string(plugin::kSpamRule));

    // A mail client using the redirected values fetches through quillon.
    for (const char* section : {"Settings", "HOME"}) {
        SCOPED_TRACE(section);
        const std::string account = now.ReadString(section, "POPAccount", "");
        const std::string transcript = machine.Fetch(now.ReadInteger(section, "POPPort", 0),
                                                     account.substr(0, account.rfind('@')));
        EXPECT_NE(transcript.find("stat=1"), std::string::npos) << transcript;
        EXPECT_NE(transcript.find("Subject: Lunch"), std::string::npos) << transcript;
    }

    EXPECT_EQ(host.finish(globals), 0);
    EXPECT_EQ(ReadFile(machine.IniPath()), ini);
    EXPECT_EQ(ReadFile(machine.FiltersPath()), kFilters);
    // Nothing changed, so quillon keeps every account, the unprotected one as the user left it.
    const Quillon_TLB::TAccountSettings spare = Ask("spare@example.org", realPort);
    EXPECT_EQ(spare.IsNew, Quillon_TLB::btNo);
    EXPECT_EQ(spare.ProtectionEnabled, Quillon_TLB::btNo);
    EXPECT_EQ(Ask("alice@work.example.org", realPort).IsNew, Quillon_TLB::btNo);

    // The next start finds no new account and says nothing.
    TCaughtStderr again(machine.Env().Path("stderr2"));
    ASSERT_EQ(host.init(&globals, 4, &mail, &info), 0);
    EXPECT_EQ(again.Text(), "");
    EXPECT_EQ(host.finish(globals), 0);
    EXPECT_EQ(ReadFile(machine.IniPath()), ini);
}

TEST(Host, ACrashedRunIsRepairedAtTheNextStartWithoutLosingTheRealServer) {
    TEudoraMachine machine;
    ASSERT_EQ(machine.Error(), "");
    const int realPort = machine.Pop3().Port();
    const std::string ini = EudoraIni(realPort);
    WriteFile(machine.IniPath(), ini);
    // Without a final line break: the plug-in puts one before its rule.
    const std::string filters = kFilters;
    WriteFile(machine.FiltersPath(), filters);
    machine.AddUnprotectedAccount("spare@example.org");
    const std::string configFolder = machine.ConfigFolder();
    TEmsMailConfig mail{{0, 0}, configFolder.c_str()};

    // Eudora starts with the plug-in and is killed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        THost host;
        TEmsPluginInfo info{};
        void* globals = nullptr;
        if (!host.Ok() || host.init(&globals, 4, &mail, &info) != 0) ::_exit(1);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string crashed = ReadFile(machine.IniPath());
    ASSERT_NE(crashed, ini);
    ASSERT_NE(crashed.find("POPServer_backup_"), std::string::npos);
    // The machine goes down with it, and Work's listener comes back at another port.
    machine.StopQuillon();
    const int movedPort = testsupport::FreeTcpPort();
    auto keys = platform::registry::SubKeyNames(platform::registry::HKEY_CURRENT_USER, kEudoraKey);
    ASSERT_TRUE(keys.has_value());
    for (const std::string& k : *keys) {
        const std::string key = kEudoraKey + "\\" + k;
        if (RegistryCalls::GetRegistryString(RegistryCalls::HKEY_CURRENT_USER, key, "FLQNANS") !=
            "alice@work.example.org")
            continue;
        ASSERT_TRUE(platform::registry::WriteValue(
            platform::registry::HKEY_CURRENT_USER, key, "FLQNPPPPP",
            platform::registry::Value::Dword(static_cast<uint32_t>(movedPort))));
    }

    THost host;
    ASSERT_TRUE(host.Ok());
    TEmsPluginInfo info{};
    void* globals = nullptr;
    ASSERT_EQ(host.init(&globals, 4, &mail, &info), 0);
    // Redirected once: the backups hold the user's values, not the leftovers.
    IniProfile::TIniProfile now(ReadFile(machine.IniPath()));
    for (const auto& [section, account] :
         std::vector<std::pair<std::string, std::string>>{{"Settings", "alice@mail.example.org"},
                                                          {"Work", "alice@work.example.org"},
                                                          {"HOME", "Alice@Home.Example.Org"}}) {
        SCOPED_TRACE(section);
        EXPECT_EQ(now.ReadString(section, "POPAccount_backup", ""), account);
        EXPECT_EQ(now.ReadString(section, "POPServer_backup", ""), "127.0.0.1");
        EXPECT_EQ(now.ReadInteger(section, "POPPort_backup", 0), realPort);
        EXPECT_NE(now.ReadInteger(section, "POPPort", 0), realPort);
    }
    // Registered again, so the personality follows the listener.
    EXPECT_EQ(now.ReadInteger("Work", "POPPort", 0), movedPort);
    EXPECT_EQ(Count(ReadFile(machine.FiltersPath()), std::string(plugin::kSpamRule)), 1u);

    EXPECT_EQ(host.finish(globals), 0);
    EXPECT_EQ(ReadFile(machine.IniPath()), ini);
    EXPECT_EQ(ReadFile(machine.FiltersPath()), filters);
}

TEST(Host, ConfigurationEntryOpensTheAccountsPageAndStartsQuillonWhenNeeded) {
    using Clock = std::chrono::steady_clock;
    {
        // Not installed: nothing is started and nothing is shown.
        TEudoraMachine machine(false);
        ASSERT_EQ(machine.Error(), "");
        THost host;
        ASSERT_TRUE(host.Ok());
        const auto start = Clock::now();
        EXPECT_EQ(host.config(nullptr, nullptr), 0);
        EXPECT_LT(Clock::now() - start, 3s);
        EXPECT_FALSE(Quillon_TLB::IsQuillonRunning());
    }
    TEudoraMachine machine;
    ASSERT_EQ(machine.Error(), "");
    THost host;
    ASSERT_TRUE(host.Ok());
    // Not running: started, given 3 s to come up, then 3 s for its window.
    auto start = Clock::now();
    EXPECT_EQ(host.config(nullptr, nullptr), 0);
    EXPECT_GE(Clock::now() - start, 6s);
    EXPECT_TRUE(Quillon_TLB::IsQuillonRunning());
    // Running: only the wait for the window.
    start = Clock::now();
    EXPECT_EQ(host.config(nullptr, nullptr), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 6s);
}

TEST(Host, WithoutEudoraIniNothingIsTouchedAndTheUserIsTold) {
    TEudoraMachine machine;
    ASSERT_EQ(machine.Error(), "");
    THost host;
    ASSERT_TRUE(host.Ok());
    const std::string configFolder = machine.ConfigFolder();
    TEmsMailConfig mail{{0, 0}, configFolder.c_str()};
    TEmsPluginInfo info{};
    void* globals = nullptr;
    TCaughtStderr caught(machine.Env().Path("stderr"));
    EXPECT_EQ(host.init(&globals, 4, &mail, &info), 0);
    EXPECT_EQ(host.finish(globals), 0);
    const std::string said = caught.Text();
    EXPECT_NE(said.find("cannot protect Eudora's accounts"), std::string::npos) << said;
    EXPECT_NE(said.find(machine.IniPath()), std::string::npos) << said;
    EXPECT_EQ(info.Id, 31170u);
    EXPECT_EQ(
        RegistryCalls::GetRegistryString(RegistryCalls::HKEY_CURRENT_USER, kEudoraKey, "DataPath"),
        configFolder);
    EXPECT_FALSE(std::filesystem::exists(machine.FiltersPath()));
    EXPECT_FALSE(std::filesystem::exists(machine.IniPath()));
    EXPECT_FALSE(Quillon_TLB::IsQuillonRunning());
}

}  // namespace
