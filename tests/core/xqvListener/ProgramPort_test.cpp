// A session through the program's own port: the options in the registry reach
// it, and it counts and stores in the options store's pieces. The other
// listener tests set their port's settings directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/xqvOptions/xqvOptions.h"
#include "core/xqvXMLStorage/AddressList.h"
#include "platform/messages/Dispatcher.h"
#include "support/ListenerFixture.h"

namespace {

using xqvOptions::TOptions;

class ProgramPort : public testsupport::ListenerTest {
  protected:
    ProgramPort() {
        // Without a main dispatcher the options store starts no learner.
        platform::messages::SetMainDispatcher(nullptr);
        options_ = std::make_unique<TOptions>(env_.Path("program/quillon"));
        platform::messages::SetMainDispatcher(&loop_);
    }
    ~ProgramPort() override {
        platform::messages::SetMainDispatcher(nullptr);
        options_.reset();
    }
    // Plays the transcript through the program's port (the listener's null one).
    bool PlayThroughTheProgram(const std::string& transcript) {
        return Play(transcript, [](xqvListener::TListenerSettings& s) { s.Port = nullptr; });
    }

    std::unique_ptr<TOptions> options_;
};

// FLQNRFSO on: the black-listed message is deleted on the server at STAT;
// off: no header is even read. FLQNELP names whether the session is logged.
TEST_F(ProgramPort, TheRegistrysOptionsReachTheSession) {
    ASSERT_EQ(&options_->SessionPort(), xqvListener::ProgramSessionPort());
    options_->GetBlackList().AddAddress("spammer@example.net");
    const std::string greeting = R"(
        S> +OK fake ready
        S< CAPA
        S> +OK
        S> TOP
        S> .
        C< +OK fake ready
        C> STAT
    )";
    struct Case {
        const char* name;
        bool deleteBlacklisted;
        bool logSessions;
        std::string exchange;
    };
    const Case cases[] = {
        {"delete black-listed on", true, true, R"(
            S< CAPA
            S> +OK
            S> TOP
            S> .
            S< STAT
            S> +OK 1 100
            S< TOP 1 0
            S> +OK
            S> From: spammer@example.net
            S>
            S> .
            S< DELE 1
            S> +OK deleted
            S< STAT
            S> +OK 0 0
            C< +OK 0 0
        )"},
        {"delete black-listed off", false, false, R"(
            S< STAT
            S> +OK 1 100
            C< +OK 1 100
        )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOptions::SetDeleteBlacklisted(c.deleteBlacklisted);
        TOptions::SetLogSessions(c.logSessions);
        std::filesystem::remove(logPath_);
        EXPECT_TRUE(PlayThroughTheProgram(greeting + c.exchange + testsupport::kQuitTranscript));
        EXPECT_EQ(c.logSessions, std::filesystem::exists(logPath_));
        EXPECT_EQ(0, options_->GetSessionCount());
        EXPECT_EQ(0, options_->GetBusyCount());
    }
    EXPECT_EQ(1, options_->GetBlackList().Find("spammer@example.net")->HitCount);
}

}  // namespace
