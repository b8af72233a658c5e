// What the tests of the windows that talk to the maker's service share: a
// private dispatch server (tests/support/HttpServer.h) that the registry's
// DispatchHost points at, the connection test switched by the test, and a
// browser launcher that records what it was handed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/shell/Browser.h"
#include "shared/Affiliates/Affiliates.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "support/HttpServer.h"
#include "support/TestEnv.h"

namespace uitest {

// A private home with a dispatch server and a recording browser.
class TDispatchFixture {
  public:
    TDispatchFixture() {
        std::filesystem::create_directories(Env.Path("dispatch"));
        Server.emplace(Env.Root());
        EXPECT_TRUE(Server->Running()) << Server->Error();
        EXPECT_TRUE(RegistryCalls::SetRegistryValue(
            RegistryCalls::HKEY_CURRENT_USER, Affiliates::kDispatchOptionsKey, true,
            RegistryCalls::TRegKind::String, Affiliates::kDispatchHostValue, Server->Base()));
        SetConnected(true);
        const std::string launcher = Env.Path("launcher.sh");
        testsupport::WriteFile(
            launcher, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + Env.Path("opened.txt") + "\n");
        ::chmod(launcher.c_str(), 0700);
        platform::shell::SetUrlLauncher(launcher);
    }
    ~TDispatchFixture() {
        platform::shell::SetUrlLauncher("");
        InetDownloads::SetConnectionTest({});
    }
    TDispatchFixture(const TDispatchFixture&) = delete;
    TDispatchFixture& operator=(const TDispatchFixture&) = delete;

    void SetConnected(bool on) {
        InetDownloads::SetConnectionTest([on] { return on; });
    }
    // The reply to page code, as the file the server answers with; a missing
    // file makes the server echo the query instead.
    void Answer(const std::string& pageCode, const std::string& reply) {
        testsupport::WriteFile(Env.Path("dispatch/" + pageCode), reply);
    }
    // The page codes asked for, one a line.
    std::string Requests() const { return ReadIfThere(Env.Path("dispatch/requests")); }
    // What the browser was handed, one a line.
    std::string Opened() const { return ReadIfThere(Env.Path("opened.txt")); }

    testsupport::TestEnv Env;
    std::optional<testsupport::HttpServer> Server;

  private:
    static std::string ReadIfThere(const std::string& path) {
        return std::filesystem::exists(path) ? testsupport::ReadFile(path) : std::string();
    }
};

}  // namespace uitest
