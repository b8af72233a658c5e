// The program's session port: the registry's options as a session reads them,
// the stores and counts of the options store behind it, and the main-thread
// rule it and the options store keep.
#include "core/xqvListener/SessionPort.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/xqvOptions/ProgramSessionPort.h"
#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvXMLStorage/AddressList.h"
#include "core/xqvXMLStorage/MessageFolder.h"
#include "platform/log/ProgramLog.h"
#include "platform/messages/EventLoop.h"
#include "shared/RegistryCalls/RegistryCalls.h"
#include "support/TestEnv.h"

namespace xqvOptions {
namespace {

using xqvListener::TListMatch;
using xqvListener::TSessionSettings;

// A fresh registry gives what a session's settings hold by default.
TEST(ProgramSessionPort, AFreshRegistryGivesTheSettingsDefaults) {
    testsupport::TestEnv env;
    TOptions options(env.Path("program/quillon"));
    const TSessionSettings read = options.SessionPort().ReadSettings();
    const TSessionSettings defaults;
    EXPECT_EQ(defaults.LogSessions, read.LogSessions);
    EXPECT_EQ(defaults.DeleteBlacklisted, read.DeleteBlacklisted);
    EXPECT_EQ(defaults.Scan.DontScan, read.Scan.DontScan);
    EXPECT_EQ(defaults.Scan.SizeLimit, read.Scan.SizeLimit);
    EXPECT_EQ(defaults.DeliveryLogLimit, read.DeliveryLogLimit);
    EXPECT_EQ(defaults.UseQuarantine, read.UseQuarantine);
    EXPECT_EQ(defaults.ResolveDNS, read.ResolveDNS);
    EXPECT_EQ("", read.ReplacementSender);
    EXPECT_EQ(64u * 1024, *read.DeliveryLogLimit);
}

// Each option reaches its field, at the next read.
TEST(ProgramSessionPort, EachOptionReachesItsSetting) {
    testsupport::TestEnv env;
    TOptions options(env.Path("program/quillon"));
    xqvListener::ISessionPort& port = options.SessionPort();
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<bool(const TSessionSettings&)> holds;
    };
    const Case cases[] = {
        {"FLQNELP", [] { TOptions::SetLogSessions(true); },
         [](const TSessionSettings& s) { return s.LogSessions; }},
        {"FLQNRFSO", [] { TOptions::SetDeleteBlacklisted(true); },
         [](const TSessionSettings& s) { return s.DeleteBlacklisted; }},
        {"FLQNNLSO", [] { TOptions::SetDontScan(false); },
         [](const TSessionSettings& s) { return !s.Scan.DontScan; }},
        {"FLQNMSO", [] { TOptions::SetMaxSize(3); },
         [](const TSessionSettings& s) { return s.Scan.SizeLimit == 3 * 1024; }},
        {"FLQNDLSLO", [] { TOptions::SetMaxSizeDeliveryLog(5); },
         [](const TSessionSettings& s) { return s.DeliveryLogLimit == 5u * 1024; }},
        {"FLQNDLSLO below 0", [] { TOptions::SetMaxSizeDeliveryLog(-4); },
         [](const TSessionSettings& s) { return s.DeliveryLogLimit == 0u; }},
        {"FLQNLDLSO off: no limit", [] { TOptions::SetDontStore(false); },
         [](const TSessionSettings& s) { return !s.DeliveryLogLimit.has_value(); }},
        {"FLQNUQO", [] { TOptions::SetUseQuarantine(false); },
         [](const TSessionSettings& s) { return !s.UseQuarantine; }},
        {"FLQNEDR", [] { TOptions::SetResolveDNS(true); },
         [](const TSessionSettings& s) { return s.ResolveDNS; }},
        {"replacement sender",
         [] {
             RegistryCalls::SetRegistryValue(RegistryCalls::HKEY_CURRENT_USER, kOptionsKey, true,
                                             RegistryCalls::TRegKind::String,
                                             RegistrySchema::kReplacementSender.Name,
                                             std::string("filter@desktop.local"));
         },
         [](const TSessionSettings& s) { return s.ReplacementSender == "filter@desktop.local"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.holds(port.ReadSettings()));
        c.set();
        EXPECT_TRUE(c.holds(port.ReadSettings()));
    }
    // The reads at each use see the registry as it is then, made by the
    // session's own thread while the main thread runs.
    platform::messages::EventLoop loop;
    platform::messages::SetMainDispatcher(&loop);
    const auto onSessionThread = [](const std::function<void()>& reads) {
        std::thread(reads).join();
    };
    onSessionThread([&] {
        EXPECT_TRUE(port.ReadDeleteBlacklisted());
        EXPECT_FALSE(port.ReadUseQuarantine());
        EXPECT_TRUE(port.ReadResolveDNS());
        EXPECT_EQ("filter@desktop.local", port.ReadReplacementSender());
    });
    TOptions::SetUseQuarantine(true);
    onSessionThread([&] { EXPECT_TRUE(port.ReadUseQuarantine()); });
    platform::messages::SetMainDispatcher(nullptr);
}

// The port reaches the options store's own stores and state.
TEST(ProgramSessionPort, ListsCountsAndNoticesAreTheOptionsStores) {
    testsupport::TestEnv env;
    TOptions options(env.Path("program/quillon"));
    xqvListener::ISessionPort& port = options.SessionPort();
    options.GetBlackList().AddAddress("spammer@example.net");
    options.GetWhiteList().AddAddress("friend@example.org");
    EXPECT_EQ(TListMatch::BlackList, port.MatchSender("spammer@example.net"));
    EXPECT_EQ(TListMatch::WhiteList, port.MatchSender("friend@example.org"));
    EXPECT_EQ(TListMatch::None, port.MatchSender("stranger@example.com"));
    EXPECT_TRUE(port.MatchWhiteList("friend@example.org"));
    EXPECT_FALSE(port.MatchWhiteList("spammer@example.net"));
    EXPECT_EQ(1, options.GetBlackList().Find("spammer@example.net")->HitCount);
    EXPECT_EQ(options.GetQuarantine().GetFolder(),
              port.StoreFolder(xqvListener::TStoreIn::Quarantine));
    EXPECT_EQ(options.GetDeliveryLog().GetContentsFolder(),
              port.StoreTarget(xqvListener::TStoreIn::DeliveryLog).ContentsFolder);

    port.ChangeSessionCount(true);
    port.ChangeBusyCount(true);
    EXPECT_EQ(1, options.GetSessionCount());
    EXPECT_TRUE(options.IsBusy());
    port.ChangeBusyCount(false);
    port.ChangeSessionCount(false);
    EXPECT_EQ(0, options.GetSessionCount());
    EXPECT_FALSE(options.IsBusy());

    port.BeginReceiving(7);
    EXPECT_TRUE(options.IsReceiving());
    port.EndReceiving(7);
    EXPECT_FALSE(options.IsReceiving());
    TOptions::SetHamCount(1);
    platform::messages::TMessage stats{platform::messages::WM_MAIL_STATS, 2, 0, 0};
    port.DispatchProgramMessage(stats);
    EXPECT_EQ(3, TOptions::GetHamCount());
}

// While it is the Instance(), its port is the program's.
TEST(ProgramSessionPort, TheOptionsStoreNamesItsPortAsTheProgramsWhileItLives) {
    testsupport::TestEnv env;
    {
        TOptions options(env.Path("program/quillon"));
        EXPECT_EQ(&options.SessionPort(), xqvListener::ProgramSessionPort());
    }
    EXPECT_EQ(nullptr, xqvListener::ProgramSessionPort());
}

// A session thread that called the options store's state itself instead of
// through the dispatcher would be caught in any test.
TEST(ProgramSessionPortDeathTest, AStateCallOffTheMainThreadAborts) {
#ifndef QUILLON_THREAD_CHECKS
    GTEST_SKIP() << "built without QUILLON_THREAD_CHECKS";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TestEnv env;
    EXPECT_DEATH(
        {
            platform::log::SetLogSink([](const platform::log::TLogLine& line) {
                std::fprintf(stderr, "%s: %s\n", line.Unit.c_str(), line.What.c_str());
            });
            TOptions options(env.Path("program/quillon"));
            platform::messages::EventLoop loop;
            platform::messages::SetMainDispatcher(&loop);
            std::thread session([&] { options.SessionPort().ChangeBusyCount(true); });
            session.join();
        },
        "TProgramState::ChangeBusyCount was called off the main thread");
}

}  // namespace
}  // namespace xqvOptions
