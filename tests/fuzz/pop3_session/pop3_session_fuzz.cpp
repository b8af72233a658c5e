// One proxied POP3 session on any bytes from both peers. The input is the
// client's part, a line "%%", and the server's part (without that line, all
// of it is the server's, and a client that walks through every command
// talks to it). Each peer sends its whole part at once and then hangs up, so
// the session meets the replies in every order and cut at every point. The
// streams are socket pairs under the socket layer's own line streams, as a
// session has in use; the scoring program is a stub that echoes the message,
// so the message itself decides whether the marker is found.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "core/xqvListener/xqvListener.h"
#include "core/xqvOptions/xqvOptions.h"
#include "platform/messages/EventLoop.h"
#include "platform/net/Connection.h"
#include "platform/net/LineStream.h"

namespace {

using namespace std::chrono_literals;
using platform::net::Connection;
using platform::net::LineEnds;
using platform::net::SocketLineStream;

constexpr const char* kAccountUID = "8F14E45F-CEA1-4A5B-9C3D-0123456789AB";
constexpr std::string_view kSplit = "\n%%\n";
constexpr std::string_view kClientScript =
    "CAPA\r\nUSER ann\r\nPASS secret\r\nSTAT\r\nLIST\r\nUIDL\r\nLIST 1\r\nUIDL 2\r\nTOP 1 0\r\n"
    "RETR 1\r\nRETR 2\r\nDELE 1\r\nRSET\r\nAUTH PLAIN\r\nAGhpAHNlY3JldA==\r\nNOOP\r\nQUIT\r\n";

class TQuietWindow : public xqvListener::INotifyWindow {
  public:
    void ProgramMessage(platform::messages::TMessage&) override {}
    void ReceiveProgress(const xqvListener::TProgressRecord&) override {}
};

// Our end of one peer's socket pair: sends the peer's part, hangs up its
// sending side, then reads whatever the proxy sends until it closes.
class TPeer {
  public:
    explicit TPeer(std::string_view part) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            fuzzsupport::Fail(__FILE__, __LINE__, "no socket pair");
        proxyFd_ = fds[0];
        thread_ = std::thread([fd = fds[1], bytes = std::string(part)] {
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
            char sink[16384];
            while (::read(fd, sink, sizeof sink) > 0) {
            }
            ::close(fd);
        });
    }
    ~TPeer() { thread_.join(); }
    // The proxy's end, to be owned by its connection.
    int ProxyFd() const { return proxyFd_; }

  private:
    int proxyFd_ = -1;
    std::thread thread_;
};

struct TFixture {
    TFixture() {
        const std::string& run = fuzzsupport::RunFolder();
        programFolder = run + "/program/";
        std::filesystem::create_directories(programFolder);
        // The scorer's output is the message: the marker is found when the message has it.
        fuzzsupport::WriteFile(programFolder + "spamassassin", "#!/bin/sh\nexec cat\n");
        std::filesystem::permissions(programFolder + "spamassassin",
                                     std::filesystem::perms::owner_all);
        xqvOptions::TOptions::SetLogSessions(true);
        Renew();
    }
    // Fresh stores: what the sessions quarantined would otherwise grow for the
    // whole run and slow every session down.
    void Renew() {
        options.reset();
        std::error_code ec;
        std::filesystem::remove_all(xqvOptions::TOptions::DataFolder(), ec);
        options = std::make_unique<xqvOptions::TOptions>(programFolder + "quillon");
        sessions = 0;
    }
    int sessions = 0;
    std::string programFolder;
    platform::messages::EventLoop loop;
    std::unique_ptr<xqvOptions::TOptions> options;
    std::shared_ptr<TQuietWindow> window = std::make_shared<TQuietWindow>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFixture fixture;
    if (++fixture.sessions > 200) fixture.Renew();
    const std::string_view input = fuzzsupport::AsText(data, size);
    std::string_view client = kClientScript, server = input;
    if (const size_t split = input.find(kSplit); split != std::string_view::npos) {
        client = input.substr(0, split + 1);
        server = input.substr(split + kSplit.size());
    }

    xqvListener::TListenerSettings settings;
    settings.RemoteHost = "127.0.0.1";
    settings.NotifyWindow = fixture.window;
    settings.ProgramFolder = fixture.programFolder;
    settings.AccountUID = kAccountUID;
    // Both peers have sent all they will: no wait may last.
    settings.ConnectTimeout = 2s;
    settings.ReadTimeout = 2s;
    settings.ReplyTimeout = 4s;
    settings.CapaProbeTimeout = 2s;
    settings.Dispatcher = &fixture.loop;
    settings.Port = &fixture.options->SessionPort();
    {
        TPeer clientPeer(client);
        TPeer serverPeer(server);
        xqvListener::TListener listener(settings);
        auto clientStream = std::make_unique<SocketLineStream>(
            std::make_unique<Connection>(clientPeer.ProxyFd(), nullptr), LineEnds::CrLfOrLf);
        SocketLineStream& socket = *clientStream;
        const int serverFd = serverPeer.ProxyFd();
        bool connected = false;
        listener.Serve(std::move(clientStream), [&socket, serverFd, &connected] {
            connected = true;
            auto conn = std::make_unique<Connection>(serverFd, nullptr);
            conn->WatchPeer({socket.Conn().Fd(), [&socket] { return socket.Buffered(); }});
            return std::make_unique<SocketLineStream>(std::move(conn));
        });
        fixture.loop.processPendingTasks();
        // A session that never reached its server leaves that end to us.
        if (!connected) ::close(serverFd);
    }
    fixture.loop.processPendingTasks();
    // The session log grows with every session: start each one afresh.
    std::error_code ec;
    std::filesystem::remove_all(fixture.programFolder + "Log", ec);
    return 0;
}
