// What the listener tests share: a private home, a plain main-thread loop run
// by the test's own thread (installed as the main dispatcher, so that the
// ports' thread checks compare with it), the test's session port with its own
// stores and settings, a window that records what the sessions send it, a
// prompt that records what the user is shown, and a line client for the local
// port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "TestSessionPort.h"
#include "Transcript.h"
#include "core/xqvListener/xqvListener.h"
#include "core/xqvPrompt/Prompt.h"
#include "platform/messages/EventLoop.h"
#include "platform/net/Connection.h"
#include "platform/net/LineReader.h"
#include "support/EventPump.h"
#include "support/TestEnv.h"

namespace testsupport {

// The account's window; touched on the main thread only.
class RecordingWindow : public xqvListener::INotifyWindow {
  public:
    void ProgramMessage(platform::messages::TMessage& message) override {
        messages.push_back(message);
    }
    void ReceiveProgress(const xqvListener::TProgressRecord& record) override {
        progress.push_back(record);
    }
    std::vector<platform::messages::TMessage> messages;
    std::vector<xqvListener::TProgressRecord> progress;
};

// The user interface's prompt, as the core sees it: what it was asked to show.
class RecordingPrompt : public xqvPrompt::IPrompt {
  public:
    RecordingPrompt() { xqvPrompt::SetPrompt(this); }
    ~RecordingPrompt() override { xqvPrompt::SetPrompt(nullptr); }
    RecordingPrompt(const RecordingPrompt&) = delete;
    RecordingPrompt& operator=(const RecordingPrompt&) = delete;
    xqvPrompt::TPromptResult MessageBox(const std::string&, const std::string& text,
                                        xqvPrompt::TPromptKind,
                                        xqvPrompt::TPromptButtons) override {
        shown.push_back(text);
        return xqvPrompt::TPromptResult::OK;
    }
    std::vector<std::string> shown;
};

// A POP3 client on the listener's port, reading with a time-out.
class LineClient {
  public:
    explicit LineClient(int port);
    std::string Read();  // throws platform::net::NetError
    void Send(const std::string& line);
    // Writes bytes as they are (pipelined commands, odd line ends).
    void SendRaw(const std::string& bytes);
    // Ends the client's sending side (a half-close): it still reads.
    void ShutdownSending();
    // Resets the connection (RST), whatever it has not read yet; the client
    // is of no further use.
    void Reset();
    // Sends a command and returns the first reply line.
    std::string Ask(const std::string& line);
    // Reads lines up to and including ".".
    std::vector<std::string> ReadBody();
    // True when the proxy has closed the connection with nothing more sent.
    bool ClosedWithoutMore();

  private:
    platform::net::StopEvent stop_;
    std::unique_ptr<platform::net::Connection> conn_;
    std::unique_ptr<platform::net::LineReader> reader_;
};

// The end of a transcript: the client's QUIT relayed, and the server's reply.
inline const std::string kQuitTranscript = R"(
    C> QUIT
    S< QUIT
    S> +OK bye
    C< +OK bye
)";

inline constexpr const char* kAccountUID = "8F14E45F-CEA1-4A5B-9C3D-0123456789AB";

class ListenerTest : public ::testing::Test {
  public:
    ListenerTest();
    ~ListenerTest() override;

    // A listener on a free local port for the server at 127.0.0.1:port.
    std::unique_ptr<xqvListener::TListener> StartListener(
        int remotePort, const std::function<void(xqvListener::TListenerSettings&)>& tweak = {});

    // Runs work on another thread while this thread serves the main loop.
    template <class F>
    auto WhilePumping(F work) {
        return testsupport::WhilePumping(loop_, std::move(work));
    }
    // Serves the main loop until the running session has ended and reported it.
    void WaitForSessionEnd(size_t sessions = 1);
    // Serves the main loop until pred holds (at most 20 s).
    void PumpUntil(const std::function<bool()>& pred) { testsupport::PumpUntil(loop_, pred); }

    // Plays a written transcript (see Transcript.h) through one session of a
    // listener made for it, on this thread: the session's main-thread calls
    // run here at once, what it posted runs afterwards, and every line of the
    // transcript must have happened. True when the proxy closed both peers.
    bool Play(std::string_view transcript,
              const std::function<void(xqvListener::TListenerSettings&)>& tweak = {});

    std::string LogText() const;
    std::string ProgramFolder() const { return env_.Path("program") + "/"; }

    TestEnv env_;
    platform::messages::EventLoop loop_;
    // Session logs on unless a test says otherwise.
    std::unique_ptr<TTestSessionPort> port_;
    std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
    std::string logPath_;
};

}  // namespace testsupport
