#include "ListenerFixture.h"

#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

using namespace std::chrono_literals;

LineClient::LineClient(int port) {
    conn_ = platform::net::Connection::Connect("127.0.0.1", port, 5s, &stop_);
    reader_ = std::make_unique<platform::net::LineReader>(*conn_);
}

std::string LineClient::Read() { return reader_->ReadLine(10s, platform::net::kUnlimitedLine); }

void LineClient::Send(const std::string& line) { reader_->WriteLine(line, 5s); }

void LineClient::SendRaw(const std::string& bytes) { conn_->WriteAll(bytes, 5s); }

void LineClient::ShutdownSending() { ::shutdown(conn_->Fd(), SHUT_WR); }

void LineClient::Reset() {
    const linger now{1, 0};
    ::setsockopt(conn_->Fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    reader_.reset();
    conn_.reset();
}

std::string LineClient::Ask(const std::string& line) {
    Send(line);
    return Read();
}

std::vector<std::string> LineClient::ReadBody() {
    std::vector<std::string> lines;
    for (;;) {
        lines.push_back(Read());
        if (lines.back() == ".") return lines;
    }
}

bool LineClient::ClosedWithoutMore() {
    try {
        std::string extra = Read();
        ADD_FAILURE() << "the proxy sent \"" << extra << "\"";
        return false;
    } catch (const platform::net::NetError& e) {
        return e.Kind() == platform::net::NetErrorKind::Closed;
    }
}

ListenerTest::ListenerTest() {
    platform::messages::SetMainDispatcher(&loop_);
    port_ = std::make_unique<TTestSessionPort>(env_.Path("data"));
    port_->Settings.LogSessions = true;
    logPath_ = ProgramFolder() + "Log/" + kAccountUID + ".rep";
}

ListenerTest::~ListenerTest() {
    loop_.processPendingTasks();
    platform::messages::SetMainDispatcher(nullptr);
}

std::unique_ptr<xqvListener::TListener> ListenerTest::StartListener(
    int remotePort, const std::function<void(xqvListener::TListenerSettings&)>& tweak) {
    xqvListener::TListenerSettings s;
    s.RemoteHost = "127.0.0.1";
    s.RemotePort = remotePort;
    s.LocalPort = 0;
    s.NotifyWindow = window_;
    s.ProgramFolder = ProgramFolder();
    s.AccountUID = kAccountUID;
    s.ConnectTimeout = 5s;
    s.ReadTimeout = 5s;
    s.Dispatcher = &loop_;
    s.Port = port_.get();
    if (tweak) tweak(s);
    return std::make_unique<xqvListener::TListener>(s);
}

void ListenerTest::WaitForSessionEnd(size_t sessions) {
    PumpUntil([&] {
        size_t finals = 0;
        for (const auto& p : window_->progress) {
            if (p.Total == 0 || p.Total == p.Current) ++finals;
        }
        return finals >= sessions && port_->GetSessionCount() == 0 && port_->GetBusyCount() == 0;
    });
    loop_.processPendingTasks();
}

bool ListenerTest::Play(std::string_view transcript,
                        const std::function<void(xqvListener::TListenerSettings&)>& tweak) {
    TTranscript t(transcript);
    {
        auto listener = StartListener(110, tweak);
        listener->Serve(t.ClientStream(), [&] { return t.ServerStream(); });
        loop_.processPendingTasks();
    }
    t.ExpectDone();
    return t.Closed('C') && t.Closed('S');
}

std::string ListenerTest::LogText() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
