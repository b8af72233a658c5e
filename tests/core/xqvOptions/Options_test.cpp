#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/xqvOptions/xqvOptions.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Autostart.h"
#include "support/TestEnv.h"

extern char** environ;

namespace xqvOptions {
namespace {

namespace reg = platform::registry;
constexpr const char* kOptionsRegKey = "[HKEY_CURRENT_USER\\Software\\Farlake\\Quillon\\FLQNFS]\n";

std::string RegText(const std::string& body) {
    return "Windows Registry Editor Version 5.00\n\n" + std::string(kOptionsRegKey) + body;
}

struct OptionCase {
    const char* name;
    std::function<int64_t()> get;
    std::function<void(int64_t)> set;
    int64_t whenMissing;
    int64_t whenUnreadable;
    int64_t sample;  // a value other than the default, to write and read back
};

template <typename T>
OptionCase Case(const char* name, T (*get)(), void (*set)(T), int64_t missing, int64_t unreadable,
                int64_t sample) {
    return {name,
            [get] { return static_cast<int64_t>(get()); },
            [set](int64_t v) { set(static_cast<T>(v)); },
            missing,
            unreadable,
            sample};
}

std::vector<OptionCase> AllOptions() {
    using O = TOptions;
    const int64_t allBits = 0xFFFFFFFFu;
    return {
        Case<bool>("FLQNRFSO", &O::GetDeleteBlacklisted, &O::SetDeleteBlacklisted, 0, 0, 1),
        Case<bool>("FLQNUQO", &O::GetUseQuarantine, &O::SetUseQuarantine, 1, 0, 0),
        Case<bool>("FLQNDSO", &O::GetDisableSplash, &O::SetDisableSplash, 0, 0, 1),
        Case<bool>("FLQNAUO", &O::GetAutoUpdate, &O::SetAutoUpdate, 1, 0, 0),
        Case<bool>("FLQNNLSO", &O::GetDontScan, &O::SetDontScan, 1, 0, 0),
        Case<uint32_t>("FLQNMSO", &O::GetMaxSize, &O::SetMaxSize, 64, allBits, 3000000000u),
        Case<bool>("FLQNDPO", &O::GetDisplayProgress, &O::SetDisplayProgress, 1, 0, 0),
        Case<bool>("FLQNSHTO", &O::GetShowTooltips, &O::SetShowTooltips, 1, 0, 0),
        Case<bool>("FLQNLDLSO", &O::GetDontStore, &O::SetDontStore, 1, 0, 0),
        Case<int32_t>("FLQNDLSLO", &O::GetMaxSizeDeliveryLog, &O::SetMaxSizeDeliveryLog, 64, -1,
                      128),
        Case<bool>("FLQNAQO", &O::GetDeleteFromQuarantine, &O::SetDeleteFromQuarantine, 1, 0, 0),
        Case<bool>("FLQNDODLO", &O::GetDeleteFromDeliveryLog, &O::SetDeleteFromDeliveryLog, 1, 0,
                   0),
        Case<int32_t>("FLQNQMAO", &O::GetMaxDaysQuarantine, &O::SetMaxDaysQuarantine, 30, -1, 7),
        Case<int32_t>("FLQNDLMAO", &O::GetMaxDaysDeliveryLog, &O::SetMaxDaysDeliveryLog, 30, -1,
                      -5),
        Case<bool>("FLQNPQO", &O::GetPreview, &O::SetPreview, 0, 0, 1),
        Case<bool>("FLQNEDR", &O::GetResolveDNS, &O::SetResolveDNS, 0, 0, 1),
        Case<int32_t>("FLQNEV", &O::GetEngineVersion, &O::SetEngineVersion, 100, -1, 205),
        Case<bool>("FLQNELP", &O::GetLogSessions, &O::SetLogSessions, 0, 0, 1),
    };
}

TEST(OptionValues, MissingKeyAndEmptyKeyGiveTheDefaults) {
    testsupport::TestEnv env;
    for (const OptionCase& c : AllOptions()) EXPECT_EQ(c.get(), c.whenMissing) << c.name;
    EXPECT_EQ(TOptions::GetSpamCount(), 0);
    EXPECT_EQ(TOptions::GetHamCount(), 0);

    env.ImportReg(RegText(""));
    for (const OptionCase& c : AllOptions()) EXPECT_EQ(c.get(), c.whenMissing) << c.name;
}

TEST(OptionValues, TextStoredWhereANumberBelongsGivesTheFailureValue) {
    testsupport::TestEnv env;
    std::string body;
    // Each value holds the text of its own default, which must not be taken.
    for (const OptionCase& c : AllOptions())
        body += "\"" + std::string(c.name) + "\"=\"" + std::to_string(c.whenMissing) + "\"\n";
    env.ImportReg(RegText(body));
    for (const OptionCase& c : AllOptions()) EXPECT_EQ(c.get(), c.whenUnreadable) << c.name;
}

TEST(OptionValues, SettersStoreDwordsAndGettersReadTheRegistryEveryTime) {
    testsupport::TestEnv env;
    for (const OptionCase& c : AllOptions()) {
        c.set(c.sample);
        EXPECT_EQ(c.get(), c.sample) << c.name;
        auto stored = reg::ReadValue(reg::HKEY_CURRENT_USER, kOptionsKey, c.name);
        ASSERT_TRUE(stored) << c.name;
        EXPECT_EQ(stored->type, reg::REG_DWORD) << c.name;
        EXPECT_EQ(stored->AsDword(), static_cast<uint32_t>(c.sample)) << c.name;

        // Changed behind the store's back: the next read sees it.
        reg::WriteValue(reg::HKEY_CURRENT_USER, kOptionsKey, c.name,
                        reg::Value::Dword(static_cast<uint32_t>(c.whenMissing)));
        EXPECT_EQ(c.get(), c.whenMissing) << c.name;
    }
}

TEST(OptionValues, AnyNonZeroNumberIsTrue) {
    testsupport::TestEnv env;
    env.ImportReg(RegText("\"FLQNPQO\"=dword:00000002\n\"FLQNUQO\"=dword:00000000\n"));
    EXPECT_TRUE(TOptions::GetPreview());
    EXPECT_FALSE(TOptions::GetUseQuarantine());
}

TEST(OptionValues, ScanLimitInBytesDoesNotOverflow) {
    testsupport::TestEnv env;
    EXPECT_EQ(TOptions::GetMaxSizeBytes(), 64u * 1024u);
    TOptions::SetMaxSize(5000000);  // about 4.8 GB: past 32 bits once in bytes
    EXPECT_EQ(TOptions::GetMaxSizeBytes(), 5120000000ull);
    env.ImportReg(RegText("\"FLQNMSO\"=\"64\"\n"));
    EXPECT_EQ(TOptions::GetMaxSizeBytes(), 0xFFFFFFFFull * 1024u);
}

TEST(Counters, StoreTheLow32BitsAndReadThemSigned) {
    testsupport::TestEnv env;
    TOptions::SetSpamCount(4294967297LL);
    EXPECT_EQ(TOptions::GetSpamCount(), 1);
    auto stored = reg::ReadValue(reg::HKEY_CURRENT_USER, kOptionsKey, "FLQNSMCS");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, reg::REG_DWORD);
    EXPECT_EQ(stored->AsDword(), 1u);

    TOptions::SetHamCount(2147483648LL);
    EXPECT_EQ(TOptions::GetHamCount(), -2147483648LL);

    env.ImportReg(RegText("\"FLQNHMCS\"=\"12\"\n"));
    EXPECT_EQ(TOptions::GetHamCount(), 0);
}

TEST(LoadAtStartup, InstallersUnquotedValueCountsAndTurningOffTwiceIsHarmless) {
    testsupport::TestEnv env;
    EXPECT_FALSE(TOptions::GetLoadAtStartup());
    env.ImportReg(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
        "\"Quillon\"=\"/opt/quillon/quillon -tray\"\n");
    EXPECT_TRUE(TOptions::GetLoadAtStartup());

    TOptions options(env.Path("prog/quillon"));
    options.SetLoadAtStartup(false);
    EXPECT_FALSE(TOptions::GetLoadAtStartup());
    options.SetLoadAtStartup(false);
    EXPECT_FALSE(TOptions::GetLoadAtStartup());
    EXPECT_FALSE(std::filesystem::exists(platform::shell::AutostartFile("quillon")));
}

// Runs a desktop entry the way the desktop's session starter does.
int GioLaunch(const std::string& desktopFile) {
    std::vector<std::string> args = {"gio", "launch", desktopFile};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "gio", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LoadAtStartup, AutostartEntryStartsTheProgramAtAnAwkwardPath) {
    testsupport::TestEnv env;
    const std::string folder = env.Path("odd $HOME `x` \"q\" back\\slash 'ap'");
    const std::string program = folder + "/quillon";
    const std::string out = env.Path("argv.txt");
    // The stand-in program writes its arguments, then renames, so a complete
    // file is the sign that it ran.
    testsupport::WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + out +
                                        ".tmp' && mv '" + out + ".tmp' '" + out + "'\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

    TOptions options(program);
    options.SetLoadAtStartup(true);
    EXPECT_TRUE(TOptions::GetLoadAtStartup());
    EXPECT_EQ(reg::ReadValue(reg::HKEY_CURRENT_USER, kRunKey, kRunValue),
              reg::Value::String("\"" + program + "\" -tray"));

    const std::string entry = platform::shell::AutostartFile("quillon");
    ASSERT_EQ(entry, env.Path("home/.config/autostart/quillon.desktop"));
    ASSERT_EQ(GioLaunch(entry), 0) << testsupport::ReadFile(entry);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testsupport::ReadFile(out), program + "\n-tray\n");

    // Written again over itself, the entry leaves no temporary files behind.
    options.SetLoadAtStartup(true);
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(env.Path("home/.config/autostart")))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"quillon.desktop"});

    options.SetLoadAtStartup(false);
    EXPECT_FALSE(TOptions::GetLoadAtStartup());
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(LoadAtStartup, ExecQuotingOfWhatTheLaunchTestCannotShow) {
    struct {
        const char* argument;
        const char* quoted;
    } const table[] = {
        {"/a/50%/quillon", "\"/a/50%%/quillon\""},  // % is a field code
        {"/a\\b", "\"/a\\\\\\\\b\""},               // \ escaped twice: quote, then string
        {"/a\nb", ""},                              // no line break in an Exec line
    };
    for (auto& row : table)
        EXPECT_EQ(platform::shell::QuoteExecArgument(row.argument), row.quoted) << row.argument;

    testsupport::TestEnv env;
    EXPECT_FALSE(platform::shell::WriteAutostartEntry("quillon", "Farlake Quillon", {"/a\nb"}));
    EXPECT_FALSE(std::filesystem::exists(platform::shell::AutostartFile("quillon")));
}

TEST(OptionsStore, CreatesThePrivateDataFolderAndNamesTheProgramFolder) {
    testsupport::TestEnv env;
    EXPECT_EQ(TOptions::Instance(), nullptr);
    {
        TOptions options("/opt/quillon/bin/quillon");
        EXPECT_EQ(TOptions::Instance(), &options);
        EXPECT_EQ(TOptions::DataFolder(), env.Path("home/.local/share/Farlake/Quillon/FLQNDF"));
        struct stat st {};
        ASSERT_EQ(::stat(TOptions::DataFolder().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(options.ProgramFolder(), "/opt/quillon/bin/");
        EXPECT_EQ(options.GetRunCommand(), "\"/opt/quillon/bin/quillon\" -tray");
    }
    EXPECT_EQ(TOptions::Instance(), nullptr);
}

TEST(OptionsStore, FailsWhenTheDataFolderCannotBeMade) {
    testsupport::TestEnv env;
    testsupport::WriteFile(env.Path("plain-file"), "x");
    env.Set("XDG_DATA_HOME", env.Path("plain-file"));
    EXPECT_THROW(TOptions("/opt/quillon/quillon"), std::runtime_error);
    EXPECT_EQ(TOptions::Instance(), nullptr);
}

}  // namespace
}  // namespace xqvOptions
