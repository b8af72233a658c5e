// What the listener benchmarks share: the process's peak memory, a listener
// for a server on loopback, a logged-in client session, and a client run on
// another thread while the benchmark's own thread serves the main loop.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/xqvListener/xqvListener.h"
#include "core/xqvOptions/xqvOptions.h"
#include "platform/messages/EventLoop.h"
#include "platform/net/Connection.h"
#include "platform/net/LineReader.h"
#include "support/TestEnv.h"

namespace benchsupport {

// Peak resident memory since the last reset, in KiB.
inline long PeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A listener on a free local port for the server at 127.0.0.1:port, whose
// sessions reach the program through sessionPort.
inline std::unique_ptr<xqvListener::TListener> StartListener(
    int port, const testsupport::TestEnv& env, platform::messages::EventLoop& loop,
    xqvListener::ISessionPort& sessionPort) {
    xqvListener::TListenerSettings s;
    s.RemoteHost = "127.0.0.1";
    s.RemotePort = port;
    s.ProgramFolder = env.Path("program") + "/";
    s.AccountUID = "8F14E45F-CEA1-4A5B-9C3D-0123456789AB";
    s.Dispatcher = &loop;
    s.Port = &sessionPort;
    return std::make_unique<xqvListener::TListener>(s);
}
// The same over the options store's port.
inline std::unique_ptr<xqvListener::TListener> StartListener(int port,
                                                             const testsupport::TestEnv& env,
                                                             platform::messages::EventLoop& loop,
                                                             xqvOptions::TOptions& options) {
    return StartListener(port, env, loop, options.SessionPort());
}

// A POP3 client session on 127.0.0.1:port, greeted and logged in.
class TClientSession {
  public:
    TClientSession(int port, const std::string& user, const std::string& password)
        : conn_(platform::net::Connection::Connect("127.0.0.1", port, std::chrono::seconds(10),
                                                   &stop_)),
          reader_(*conn_) {
        Read(std::chrono::seconds(10));
        Ask("USER " + user);
        Ask("PASS " + password);
    }
    // Sends line; the first line of the reply.
    std::string Ask(const std::string& line,
                    std::chrono::milliseconds deadline = std::chrono::seconds(300)) {
        reader_.WriteLine(line, std::chrono::seconds(10));
        return Read(deadline);
    }
    // The next line, of any length when whole is set.
    std::string Read(std::chrono::milliseconds deadline = std::chrono::seconds(300),
                     bool whole = false) {
        return reader_.ReadLine(
            deadline, whole ? platform::net::kUnlimitedLine : platform::net::kMaxCommandLine);
    }

  private:
    platform::net::StopEvent stop_;
    std::unique_ptr<platform::net::Connection> conn_;
    platform::net::LineReader reader_;
};

// Runs client on another thread while this thread serves the main loop, until
// the client is done and any session it had has ended, as sessionRuns tells
// (one client at a time: the next one would be refused); the client's result.
template <class F>
auto WhilePumping(platform::messages::EventLoop& loop, const std::function<bool()>& sessionRuns,
                  F client) {
    using namespace std::chrono_literals;
    auto done = std::async(std::launch::async, std::move(client));
    while (done.wait_for(0ms) != std::future_status::ready) loop.waitAndProcess(2ms);
    while (sessionRuns()) loop.waitAndProcess(2ms);
    loop.processPendingTasks();
    return done.get();
}
// The same for a session of the options store's port.
template <class F>
auto WhilePumping(platform::messages::EventLoop& loop, xqvOptions::TOptions& options, F client) {
    return WhilePumping(
        loop, [&options] { return options.GetSessionCount() > 0 || options.GetBusyCount() > 0; },
        std::move(client));
}

}  // namespace benchsupport
