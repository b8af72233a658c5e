#include "core/xqvListener/xqvListener.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "core/xqvListener/UserNotice.h"
#include "platform/log/ProgramLog.h"
#include "platform/net/Connection.h"
#include "platform/text/Ascii.h"

namespace xqvListener {

using platform::net::Connection;
using platform::net::kLinePiece;
using platform::net::kMaxCommandLine;
using platform::net::LineEnds;
using platform::net::LineStream;
using platform::net::NetError;
using platform::net::NetErrorKind;
using platform::net::SocketLineStream;
using platform::net::TcpServer;
using platform::text::EqualsNoCase;
using platform::text::TrimBlanksAndControls;

namespace {

// What the user has been told of each account's server failures, across the
// account's listeners: each cause once, until a session of the account gets
// through, after which a cause counts as new again.
class TToldFailures {
  public:
    // True when the account's cause has not been told since its last success.
    bool FirstTime(const std::string& account, const std::string& cause) {
        const std::lock_guard<std::mutex> hold(lock_);
        return told_[account].insert(cause).second;
    }
    void Forget(const std::string& account) {
        const std::lock_guard<std::mutex> hold(lock_);
        told_.erase(account);
    }

  private:
    std::mutex lock_;
    std::map<std::string, std::set<std::string>> told_;
};

TToldFailures& ToldFailures() {
    static TToldFailures told;
    return told;
}

}  // namespace

TListener::TListener(TListenerSettings settings)
    : settings_(std::move(settings)),
      main_(settings_.Dispatcher ? settings_.Dispatcher : platform::messages::MainDispatcher(),
            settings_.Port ? settings_.Port : ProgramSessionPort(), settings_.NotifyWindow),
      classifier_(main_, log_, settings_.ProgramFolder, settings_.Dnsbl) {
    // The option is read only here: a change applies to the next listener.
    if (main_.Port() && main_.Port()->ReadSettings().LogSessions)
        log_.Open(settings_.ProgramFolder, settings_.AccountUID);
    TcpServer::Settings listen;
    listen.address = kListenAddress;
    listen.port = settings_.LocalPort;
    listen.backlog = 0;
    // Last: from here on sessions may run.
    tcpServer_ = std::make_unique<TcpServer>(
        listen, [this](std::unique_ptr<Connection> client) { Session(std::move(client)); },
        [this](const std::string& message) { ListenException(message); });
}

TListener::~TListener() {
    // Cancel a pending main-thread call first: this thread is the main thread,
    // so a session waiting in invoke() could never be served while we wait for it.
    main_.Stop();
    serverStop_.Signal();
    try {
        tcpServer_->Stop();
    } catch (...) {
        platform::log::LogCurrentException("xqvListener", "TListener::~TListener");
    }
    // The session has ended; release what it could not, here on the main thread.
    if (undeliveredProgress_) main_.DeliverProgressNow(*undeliveredProgress_);
    if (ISessionPort* port = main_.Port()) {
        if (busyCounted_) port->ChangeBusyCount(false);
        if (sessionCounted_) port->ChangeSessionCount(false);
    }
    log_.Close();
}

int TListener::LocalPort() const { return tcpServer_->Port(); }

void TListener::ListenException(const std::string& message) {
    Log(kKindDebug, "255: " + message);
    StopSession = true;
}

void TListener::LoadSessionOptions() {
    // Without a port the session goes on with the defaults; its first call
    // to the main thread fails.
    sessionOptions_ = main_.Port() ? main_.Port()->ReadSettings() : TSessionSettings{};
}

void TListener::Session(std::unique_ptr<Connection> client) {
    // Commands end at a bare LF too, as the server reads them: a hidden second
    // command in one line would reach the server untranslated and put its
    // replies out of step.
    auto stream = std::make_unique<SocketLineStream>(std::move(client), LineEnds::CrLfOrLf);
    SocketLineStream& socket = *stream;
    Serve(std::move(stream), [this, &socket] {
        // Every wait on the server also watches the client: once it has gone,
        // nothing the server may still send is of use.
        platform::net::PeerWatch watch{socket.Conn().Fd(), [&socket] { return socket.Buffered(); }};
        return std::make_unique<SocketLineStream>(
            Connection::Connect(settings_.RemoteHost, settings_.RemotePort,
                                settings_.ConnectTimeout, &serverStop_, std::move(watch)));
    });
}

void TListener::Serve(std::unique_ptr<LineStream> client, const TServerConnector& connect) {
    client_ = std::make_unique<TClientStream>(std::move(client));
    delivery_.emplace(*client_, log_, main_, settings_.AccountUID, settings_.ReadTimeout);
    try {
        RunSession(connect);
    } catch (const std::exception& e) {
        Log(kKindDebug, std::string("225: ") + e.what());
    } catch (...) {
        Log(kKindDebug, "225: unknown failure");
    }
    // The server's connection watches the client's: it goes first.
    server_.reset();
    delivery_.reset();
    client_.reset();
}

void TListener::RunSession(const TServerConnector& connect) {
    main_.Synchronize([this] {
        if (!main_.Port()) return;
        main_.Port()->ChangeSessionCount(true);
        sessionCounted_ = true;
    });
    StopSession = false;
    table_.Clear();
    releasedSent_.clear();
    sessionKey_ = xqvUtils::NewSessionKey();
    classifier_.BeginSession();
    const bool loaded = main_.Synchronize([this] { LoadSessionOptions(); });
    delivery_->SetDeliveryLogLimit(sessionOptions_.DeliveryLogLimit);
    main_.Synchronize([this] {
        if (!main_.Port()) return;
        main_.Port()->ChangeBusyCount(true);
        busyCounted_ = true;
    });

    if (loaded && !main_.Stopping()) {
        try {
            ConnectServer(connect);
            // The server is reached again: a failure after this one is news.
            ToldFailures().Forget(settings_.AccountUID);
            while (!StopSession && !main_.Stopping() && HandleCommand() == TNext::Continue) {
            }
            // The proxy sends no QUIT of its own: the server sees one only from the client.
            CloseServer();
            Log(kKindServer, "QUIT\r\n");
            tcpServer_->SessionEnding();
            client_->Close();
        } catch (const std::exception& e) {
            tcpServer_->SessionEnding();
            const std::string text = ServerFailureText(e);
            // A client that left made the failure; the server is not to blame.
            const bool clientGone = client_->PeerHasHungUp();
            try {
                if (client_->IsOpen()) WriteClient("-ERR " + text);
            } catch (...) {
                platform::log::LogCurrentException("xqvListener", "TListener::RunSession");
                // The client is gone too; the session still ends in order below.
            }
            client_->Close();
            Log(kKindDebug, std::string("812: ") + e.what());
            if (!clientGone) TellServerFailure(e, text);
            CloseServer();
        }
    } else {
        tcpServer_->SessionEnding();
        client_->Close();
    }

    // The client has gone: the delivery-log copies are finished, then counted
    // with the session's mail in one go.
    delivery_->FinishStores();
    main_.FlushMailCounts();
    main_.PostMailStats(0, 0);
    const auto entries = static_cast<int32_t>(table_.Size());
    TProgressRecord final{sessionKey_, kReceivingCaption, entries, entries};
    if (!main_.SendProgress(final)) undeliveredProgress_ = final;

    server_.reset();
    main_.Synchronize([this] {
        if (!busyCounted_) return;
        main_.Port()->ChangeBusyCount(false);
        busyCounted_ = false;
    });
    main_.Synchronize([this] {
        if (!sessionCounted_) return;
        main_.Port()->ChangeSessionCount(false);
        sessionCounted_ = false;
    });
}

void TListener::ConnectServer(const TServerConnector& connect) {
    const bool implicitTls = settings_.ImplicitTls.value_or(settings_.RemotePort == kPop3sPort);
    connectStep_ = TConnectStep::Connect;
    server_ = connect();
    connectStep_ = TConnectStep::Tls;
    if (implicitTls) server_->StartTls(settings_.RemoteHost, settings_.ConnectTimeout);
    connectStep_ = TConnectStep::Greeting;
    const std::string greeting = ReadServerLine();
    Log(kKindServer, greeting);
    if (!implicitTls && !IsErr(greeting)) StartTlsWhenOffered();
    connectStep_ = TConnectStep::Done;
    WriteClient(greeting);
}

std::string TListener::ServerFailureText(const std::exception& failure) const {
    const std::string server = settings_.RemoteHost + ":" + std::to_string(settings_.RemotePort);
    // One plain line, whatever the failure's own text holds.
    std::string detail = failure.what();
    for (char& c : detail) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) c = ' ';
    }
    const auto* net = dynamic_cast<const NetError*>(&failure);
    std::string text = "Server unreachable: ";
    switch (connectStep_) {
        case TConnectStep::Connect:
            text += "cannot connect to " + server + " (" + detail + ")";
            break;
        case TConnectStep::Tls:
            if (net && net->CertificateRefused()) {
                text += "TLS with " + server + " failed because its certificate is not trusted (" +
                        detail + ")";
            } else {
                text += "TLS with " + server + " failed (" + detail + ")";
            }
            break;
        case TConnectStep::Stls:
            text += server + " did not start TLS (" + detail + ")";
            break;
        case TConnectStep::Greeting:
        case TConnectStep::Probe:
        case TConnectStep::Done:
            text += server + " did not answer as a POP3 server (" + detail + ")";
            break;
    }
    return text;
}

void TListener::TellServerFailure(const std::exception& failure, const std::string& text) {
    // A stopping listener is nothing the user must hear of.
    const auto* net = dynamic_cast<const NetError*>(&failure);
    if (main_.Stopping() || StopSession) return;
    if (net && net->Kind() == NetErrorKind::Stopped) return;
    if (connectStep_ == TConnectStep::Done) return;
    // The text names the server, the step and the failure's own reason (a
    // certificate's: self-signed, expired, another host's name), so each
    // distinct cause is told.
    if (!ToldFailures().FirstTime(settings_.AccountUID, text)) return;
    TellUser(main_, "Quillon cannot fetch mail: " + text);
}

void TListener::StartTlsWhenOffered() {
    // Credentials must not cross the network in clear when the server can
    // protect them; the client itself never learns of STLS.
    bool offered = false;
    {
        // The client waits for its greeting meanwhile.
        TReplyDeadline probe(*server_, settings_.CapaProbeTimeout);
        connectStep_ = TConnectStep::Probe;
        if (IsErr(AskServer("CAPA"))) return;
        for (;;) {
            const std::string line = ReadServerLine();
            Log(kKindServer, line);
            if (line == "." || line.empty()) break;
            if (OffersStls(line)) offered = true;
        }
    }
    if (!offered) return;
    connectStep_ = TConnectStep::Stls;
    const std::string status = AskServer("STLS");
    if (!IsOk(status)) throw std::runtime_error("The server refused STLS: " + status);
    // Anything already sent after the reply would bypass the handshake.
    if (server_->Buffered() != 0) throw std::runtime_error("Unexpected data before TLS");
    connectStep_ = TConnectStep::Tls;
    server_->StartTls(settings_.RemoteHost, settings_.ConnectTimeout);
}

void TListener::CloseServer() {
    if (server_ && server_->IsOpen()) {
        server_->Close();
        Log(kKindDebug, "217: DISCONNECTED");
    }
}

const TListener::TCommand& TListener::FindCommand(const std::string& line) {
    static const TCommand kCommands[] = {
        {"QUIT", std::nullopt, &TListener::HandleQuit, "325"},
        {"RSET", std::nullopt, &TListener::HandleRset, "554"},
        {"LIST", true, &TListener::HandleList, "423"},
        {"LIST", false, &TListener::HandleListN, "467"},
        {"STAT", std::nullopt, &TListener::HandleStat, "745"},
        {"DELE", std::nullopt, &TListener::HandleDele, "350"},
        {"AUTH", std::nullopt, &TListener::HandleAuth, "451"},
        {"CAPA", std::nullopt, &TListener::HandleCapa, "479"},
        {"STLS", std::nullopt, &TListener::HandleStls, "554"},
        {"TOP", std::nullopt, &TListener::HandleTop, "516"},
        {"UIDL", true, &TListener::HandleUidl, "479"},
        {"UIDL", false, &TListener::HandleUidlN, "554"},
        {"RETR", std::nullopt, &TListener::HandleRetr, "533"},
    };
    static const TCommand kRelayed = {"", std::nullopt, &TListener::RelayCommand, "554"};
    const std::string word = CommandWord(line);
    const std::string_view whole = TrimBlanksAndControls(line);
    for (const auto& c : kCommands) {
        if (!EqualsNoCase(word, c.Word)) continue;
        if (c.WholeLine && *c.WholeLine != EqualsNoCase(whole, c.Word)) continue;
        return c;
    }
    return kRelayed;
}

TListener::TNext TListener::HandleCommand() {
    try {
        const std::string line = ReadClientLine();
        client_->BeginCommand();
        authRefused_ = false;
        const TCommand& command = FindCommand(line);
        const TNext next =
            Guarded(command.FailureCode, [&] { return (this->*command.Handler)(line); });
        client_->EndCommand(authRefused_);
        return next;
    } catch (const std::exception& e) {
        Log(kKindDebug, std::string("767: ") + e.what());
        return TNext::End;
    }
}

TListener::TNext TListener::Guarded(const char* failureCode, const std::function<TNext()>& step) {
    try {
        return step();
    } catch (const std::exception& e) {
        Log(kKindDebug, std::string(failureCode) + ": " + e.what());
        return TNext::End;
    }
}

TListener::TNext TListener::HandleQuit(const std::string& line) {
    table_.Clear();
    // A client that sent QUIT and closed its sending side (or all of it)
    // still means its deletions: the server must see the QUIT whatever the
    // client does meanwhile.
    server_->StopWatchingPeer();
    const std::string reply = AskServer(line, LoggedClientLine(line));
    RemoveSentReleased();
    // A client may reconnect as soon as it has this reply.
    tcpServer_->SessionEnding();
    WriteClient(reply);
    return TNext::End;
}

TListener::TNext TListener::HandleAuth(const std::string& line) {
    // "AUTH" alone asks for the list of mechanisms, a multi-line reply.
    const bool listing = Tokens(line).size() < 2;
    std::string reply = AskServer(line, LoggedClientLine(line));
    for (;;) {
        WriteClient(reply);
        if (!IsContinuation(reply)) break;
        // One client line answers each challenge; it carries credentials.
        const std::string answer = client_->ReadLine(settings_.ReadTimeout, kMaxCommandLine);
        reply = AskServer(answer, kMaskedCredentials);
    }
    if (!IsOk(reply)) {
        authRefused_ = true;
    } else if (listing) {
        auto deadline = ReplyDeadline();
        RelayReplyBody();
    }
    return TNext::Continue;
}

TListener::TNext TListener::HandleCapa(const std::string& line) {
    auto deadline = ReplyDeadline();
    const std::string status = AskServer(line, LoggedClientLine(line));
    WriteClient(status);
    // The client never learns that the server offers STLS: the proxy owns that leg.
    if (!IsErr(status)) RelayReplyBody(true);
    return TNext::Continue;
}

TListener::TNext TListener::HandleStls(const std::string& line) {
    // The proxy owns TLS with the server; relayed, the server would answer
    // from inside TLS already.
    Log(kKindClient, LoggedClientLine(line));
    Reply(kNoStlsHere);
    return TNext::Continue;
}

TListener::TNext TListener::RelayCommand(const std::string& line) {
    WriteClient(AskServer(line, LoggedClientLine(line)));
    return TNext::Continue;
}

std::string TListener::AskServer(const std::string& command,
                                 const std::optional<std::string>& loggedAs) {
    Log(kKindClient, loggedAs.value_or(command));
    WriteServer(command);
    std::string reply = ReadServerLine();
    Log(kKindServer, reply);
    return reply;
}

void TListener::Reply(const std::string& line) {
    Log(kKindServer, line);
    WriteClient(line);
}

std::string TListener::ReadServerLine(std::size_t maxLength) {
    return server_->ReadLine(settings_.ReadTimeout, maxLength);
}

std::string TListener::ReadClientLine() {
    try {
        return client_->ReadLine(settings_.ReadTimeout, kMaxCommandLine);
    } catch (const NetError& e) {
        // A silent client yields an empty command, relayed like any other.
        if (e.Kind() == NetErrorKind::Timeout) return std::string();
        throw;
    }
}

void TListener::WriteServer(const std::string& line) {
    server_->WriteLine(line, settings_.ReadTimeout);
}

void TListener::WriteClient(const std::string& line) {
    client_->WriteLine(line, settings_.ReadTimeout);
}

std::string TListener::LoggedClientLine(const std::string& line) const {
    return client_->Masking() ? std::string(kMaskedCredentials) : MaskClientLine(line);
}

TListener::TReplyDeadline::TReplyDeadline(LineStream& stream, std::chrono::milliseconds limit)
    : stream_(stream), previous_(stream.Deadline()) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    if (previous_ && *previous_ < deadline) deadline = *previous_;
    stream_.SetDeadline(deadline);
}

void TListener::ReadReplyBody(const TPieceSink& piece) {
    std::string text;
    bool starts = true;
    for (;;) {
        const bool ends = server_->ReadPiece(settings_.ReadTimeout, kLinePiece, text);
        if (starts && ends && text == ".") return;
        piece(text, starts, ends);
        starts = ends;
    }
}

void TListener::RelayMessageBody(const TPieceSink& keep, std::optional<uint64_t> bodyLines) {
    // Lines go on as they come; what has arrived together goes out together.
    std::string pending;
    size_t whole = 0;  // the bytes of pending up to its last line end
    uint64_t lineLength = 0;
    TBodyLines lines;
    bool relaying = true;
    try {
        ReadReplyBody([&](std::string_view text, bool starts, bool ends) {
            if (starts && bodyLines && lines.InBody() && lines.Count() == *bodyLines)
                relaying = false;
            if (relaying) pending.append(text);
            lineLength += text.size();
            lines.Piece(text, starts, ends);
            if (ends) {
                if (relaying) pending.append("\r\n");
                whole = pending.size();
                log_.Dots(kKindServer, lineLength);
                lineLength = 0;
            }
            if (keep) keep(text, starts, ends);
            if (pending.size() >= kLinePiece || server_->Buffered() == 0) {
                client_->WriteAll(pending, settings_.ReadTimeout);
                pending.clear();
                whole = 0;
            }
        });
    } catch (...) {
        // The whole lines that came before the failure still go out; a cut
        // line does not.
        try {
            client_->WriteAll(std::string_view(pending).substr(0, whole), settings_.ReadTimeout);
        } catch (...) {
            platform::log::LogCurrentException("xqvListener", "TListener::RelayMessageBody");
        }
        throw;
    }
    Log(kKindServer, ".");
    pending.append(".\r\n");
    client_->WriteAll(pending, settings_.ReadTimeout);
}

void TListener::RelayReplyBody(bool hideStls) {
    for (;;) {
        const std::string line = ReadServerLine();
        Log(kKindServer, line);
        if (!(hideStls && OffersStls(line))) WriteClient(line);
        if (line == "." || line.empty()) return;
    }
}

void TListener::EnsureClientThere() {
    if (client_->PeerHasHungUp()) {
        throw NetError(NetErrorKind::Closed, "The client has hung up");
    }
}

}  // namespace xqvListener
