// TListener: the local POP3 proxy of one protected account. It listens on
// 127.0.0.1 at the account's local port and serves one mail client at a time:
// for each client it connects to the real POP3 server (TLS from the start on
// port 995, otherwise upgraded with STLS when the server offers it), relays the
// greeting, then reads the client's commands one line at a time and answers
// each through the command table, mostly by relaying it and the reply.
//
// The listener keeps the session's steps; what they use lives beside it: the
// message table (MessageTable.h) numbers the mailbox as the client sees it,
// POP3 text (Pop3Text.h) reads and stuffs lines, the classifier
// (Classifier.h) judges each retrieved message, delivery (Delivery.h) sends a
// message or its replacement (Replacement.h) and stores it, and the session
// log (SessionLog.h) records it all. A session reads and writes its two peers
// only through line streams (platform/net/LineStream.h).
//
// Lines end at CR LF only on the server's side (a lone LF is data), and body
// lines of any length move in bounded blocks. While a session waits on its
// server it watches its client: a client that hangs up ends the session at
// once. Each multi-line reply has an overall deadline besides each read's own.
//
// Threads: create and destroy a TListener on the main thread (the thread of the
// main-thread dispatcher). Each listener has an accepting thread and at most one
// session thread. A session reaches the program (its session port,
// SessionPort.h) and the account's window only through the dispatcher
// (MainThread.h). Destroying the listener cancels a
// session's pending main-thread call, wakes every wait of its sockets, joins its
// threads, and only then releases what the session could not release itself
// (session and busy counts, the final progress record) and closes the log.
//
// Ownership: the listener owns its sockets, threads and log file. The session
// port and the dispatcher are borrowed and must outlive the listener; the
// account's window is held weakly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/xqvListener/Classifier.h"
#include "core/xqvListener/ClientStream.h"
#include "core/xqvListener/Delivery.h"
#include "core/xqvListener/MainThread.h"
#include "core/xqvListener/MessageTable.h"
#include "core/xqvListener/Pop3Text.h"
#include "core/xqvListener/SessionLog.h"
#include "core/xqvListener/SessionPort.h"
#include "platform/files/TempFiles.h"
#include "platform/messages/Dispatcher.h"
#include "platform/net/LineStream.h"
#include "platform/net/StopEvent.h"
#include "platform/net/TcpServer.h"

namespace xqvListener {

// Connect and read time-out of both connections.
inline constexpr std::chrono::milliseconds kDefaultTimeout{255000};
// The most one whole multi-line reply of the server may take, however steadily
// it trickles in (a large message on a slow line still fits).
inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{30 * 60 * 1000};
// The most the proxy's own CAPA probe may take before the client has its
// greeting: a server that does not answer it must not hold every session.
inline constexpr std::chrono::milliseconds kDefaultCapaProbeTimeout{10000};
// The port on which a POP3 server speaks TLS from the start.
inline constexpr int kPop3sPort = 995;
// The address every listener binds: loopback only, the mail client is local.
inline constexpr const char* kListenAddress = "127.0.0.1";
// The client's STLS: the listener itself speaks plain POP3 on loopback.
inline constexpr const char* kNoStlsHere = "-ERR STLS is not available on this local connection";

// What the creator (the account) hands to its listener.
struct TListenerSettings {
    std::string RemoteHost;  // the real POP3 server: host name or address
    int RemotePort = 110;
    int LocalPort = 0;  // 0: any free port (see TListener::LocalPort())
    std::weak_ptr<INotifyWindow> NotifyWindow;
    std::string ProgramFolder;  // with a trailing '/'; the session logs go to its "Log"
    std::string AccountUID;     // names the session log; used only when it is a GUID text
    // TLS from the first byte; unset: when RemotePort is 995.
    std::optional<bool> ImplicitTls;
    std::chrono::milliseconds ConnectTimeout = kDefaultTimeout;
    std::chrono::milliseconds ReadTimeout = kDefaultTimeout;
    std::chrono::milliseconds ReplyTimeout = kDefaultReplyTimeout;
    std::chrono::milliseconds CapaProbeTimeout = kDefaultCapaProbeTimeout;
    // The time-outs of each DNS blacklist lookup.
    xqvUtils::TDnsblOptions Dnsbl;
    // Borrowed; null: platform::messages::MainDispatcher() and the program's
    // session port (ProgramSessionPort()).
    platform::messages::IDispatcher* Dispatcher = nullptr;
    ISessionPort* Port = nullptr;
};

class TListener {
  public:
    // Opens the server's side of a session: connected, not yet greeted.
    using TServerConnector = std::function<std::unique_ptr<platform::net::LineStream>()>;

    // Reads the session-log option, opens the log, and starts listening.
    // Throws platform::net::NetError when the local port cannot be bound.
    explicit TListener(TListenerSettings settings);
    ~TListener();
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;

    int LocalPort() const;
    // The session log's path; empty when the session log is off.
    const std::string& LogPath() const { return log_.Path(); }

    // Writes one session-log line; does nothing when the log is off; never fails.
    void Log(const std::string& kind, const std::string& text) { log_.Write(kind, text); }

    // Serves one client on the calling thread, as the accepting thread serves
    // each connection: for a client and server that are line streams of any
    // kind (tests drive it with a written transcript). One at a time.
    void Serve(std::unique_ptr<platform::net::LineStream> client, const TServerConnector& connect);

  private:
    // What a session step leaves for the next.
    enum class TNext { Continue, End };
    // A command handler: takes the client's line.
    using THandler = TNext (TListener::*)(const std::string& line);
    struct TCommand {
        const char* Word;
        // When set, the handler applies only when the whole line (trimmed) is
        // the word alone (true) or has more after it (false).
        std::optional<bool> WholeLine;
        THandler Handler;
        // Logged with the failure that ends the session.
        const char* FailureCode;
    };
    // What a fetch or relay from the server became.
    enum class TFetch {
        Fetched,
        Refused,  // the server answered -ERR; the session can go on
        Broken,   // the connection failed part way: the server's replies are out of step
    };

    // --- The session (xqvListener.cpp).
    void Session(std::unique_ptr<platform::net::Connection> client);
    void RunSession(const TServerConnector& connect);
    // Connects, runs TLS as configured or offered, reads the greeting and
    // passes it to the client.
    void ConnectServer(const TServerConnector& connect);
    void StartTlsWhenOffered();
    // How far ConnectServer came: what a failure there is reported as.
    enum class TConnectStep { Connect, Tls, Greeting, Probe, Stls, Done };
    // The client's reply and the user's notice for a failure before the
    // greeting: the cause and the server, on one line.
    std::string ServerFailureText(const std::exception& failure) const;
    // Tells the user of each new cause per account and server (UserNotice.h),
    // whether or not the session log is on; once a session of the account
    // has reached its server, every cause is new again.
    void TellServerFailure(const std::exception& failure, const std::string& text);
    void CloseServer();
    void ListenException(const std::string& message);
    static const TCommand& FindCommand(const std::string& line);
    // Reads and answers one client command.
    TNext HandleCommand();
    // Runs a handler; a failure is logged with its code and ends the session.
    TNext Guarded(const char* failureCode, const std::function<TNext()>& step);

    TNext HandleQuit(const std::string& line);
    TNext HandleAuth(const std::string& line);
    TNext HandleCapa(const std::string& line);
    TNext HandleStls(const std::string& line);
    // Any other command: relayed with its one-line reply.
    TNext RelayCommand(const std::string& line);

    // --- Listing (Listing.cpp): answered from the message table.
    TNext HandleList(const std::string& line);
    TNext HandleListN(const std::string& line);
    TNext HandleStat(const std::string& line);
    TNext HandleDele(const std::string& line);
    TNext HandleUidl(const std::string& line);
    TNext HandleUidlN(const std::string& line);
    TNext HandleTop(const std::string& line);
    // RSET: relayed; when the server takes it, every deletion of the session is undone.
    TNext HandleRset(const std::string& line);
    // LIST n and UIDL n: one line about one message of the table.
    TNext AnswerOne(const std::string& line, const char* command);
    // Fills the table when it is not yet; false when the server refused LIST.
    bool EnsureTable();
    // Asks the server for LIST without telling the client and fills the table.
    void FetchServerList();
    // Sends LIST and reads the reply line by line into current, or, when it
    // is null, into the table, which it fills; false and the status line for
    // a refusal. A listing beyond the table's bound (kMaxListedMessages) is
    // answered -ERR to the client and throws: the session ends.
    bool ReadServerListing(const char* logText, std::string& status,
                           TMessageTable::TServerListing* current);
    bool ServerHasTop();
    // Deletes black-listed mail on the server before the client counts it.
    void PurgeBlacklisted();
    // The list the From address of the server's message is on.
    TListMatch CheckHeaders(uint32_t serverNumber);

    // --- Retrieval (Retrieval.cpp): every message is classified before the
    // client gets it or its replacement.
    TNext HandleRetr(const std::string& line);
    // The progress record of retrieving the entry.
    void SendRetrievalProgress(const TMessageData& entry);
    TNext ProcessMessage(const TMessageData& entry);
    // Classifies a fetched whole message and delivers it, its replacement or
    // nothing; stores and counts it as the verdict says.
    TNext JudgeAndDeliver(platform::files::TTempFile file);
    // TOP of a message of the server. The server is asked for one body line
    // more than the client asked for: a reply without it holds the whole message and takes the road
    // of RETR (judged, replaced, stored, counted). Any other reply goes to the client as the server
    // would have sent it for the client's own count.
    TNext TopOfServer(const TMessageData& entry, uint64_t bodyLines);
    // TOP of a message relayed unexamined (over the scan limit), asked and
    // cut as TopOfServer; kept for the delivery log when the reply turns out
    // to be the whole message.
    TNext RelayTop(const TMessageData& entry, uint64_t bodyLines);
    // Sends RETR for the entry's server number; the server's status line.
    std::string AskServerRetr(const TMessageData& entry);
    TFetch FetchToFile(const TMessageData& entry, const std::string& path);
    TNext PassThrough(const TMessageData& entry);
    // Relays RETR to the client as it comes while keeping the message in path
    // (none when empty); kept: path holds all of it, within the delivery
    // log's limit. Refused: the server's negative reply went to the client.
    // Throws when the relay fails part way.
    TFetch RelayMessage(const TMessageData& entry, const std::string& path, bool& kept);
    TNext DeliverReleased(const TMessageData& entry);
    // Deciphers the released entry's stored body into a new temporary file;
    // empty when the quarantine holds no body for it. Throws when deciphering fails.
    std::string DecipherReleased(const TMessageData& entry);
    // Sends the deciphered released message whole, as RETR is answered, and
    // hands it to the delivery log; its row stays in the quarantine until the
    // log keeps it or the session ends with QUIT (released rows below).
    TNext SendReleased(const TMessageData& entry, platform::files::TTempFile file);
    void RemoveReleased(const std::string& fileName);
    // Serves TOP for a released entry from its stored body; a count that
    // covers the whole message retrieves it, as RETR does.
    TNext TopOfReleased(const TMessageData& entry, uint64_t bodyLines);
    // At the client's QUIT: the released messages the client had whole leave
    // the quarantine, before the next session can list them again.
    void RemoveSentReleased();
    bool DeleteBlacklistedOn();
    bool QuarantineOff();

    // --- Lines (xqvListener.cpp). A time-out or failure throws platform::net::NetError.
    // Ask the server and log: logs the command (as loggedAs when given), sends
    // it, and reads and logs the one-line reply.
    std::string AskServer(const std::string& command,
                          const std::optional<std::string>& loggedAs = std::nullopt);
    // Send to the client and log: a line of the proxy's own making.
    void Reply(const std::string& line);
    // A status or command-sized line from the server.
    std::string ReadServerLine(std::size_t maxLength = platform::net::kMaxCommandLine);
    // Part of one line of a reply body; starts: the line begins with it, ends:
    // the line ends with it.
    using TPieceSink = std::function<void(std::string_view text, bool starts, bool ends)>;
    // Reads a reply body after its status line up to the line ".", which is not
    // passed on, in pieces of bounded size, so that a line of any length goes
    // through without being held whole.
    void ReadReplyBody(const TPieceSink& piece);
    // Relays a message body (TOP, RETR) to the client as it comes and logs
    // each line as dots of its length; keep (when set) gets every piece too.
    // With bodyLines, the lines past the header and that many body lines are
    // read, logged and kept, but not relayed.
    void RelayMessageBody(const TPieceSink& keep, std::optional<uint64_t> bodyLines = std::nullopt);
    // Relays the rest of a capability-style reply after a positive status line,
    // up to and including "." or an empty line; with hideStls, a line that
    // offers STLS (OffersStls) is logged but not sent.
    void RelayReplyBody(bool hideStls = false);
    // Bounds one whole reply of the server on top of each read's own time-out;
    // the earlier bound comes back when it goes.
    class TReplyDeadline {
      public:
        TReplyDeadline(platform::net::LineStream& stream, std::chrono::milliseconds limit);
        ~TReplyDeadline() { stream_.SetDeadline(previous_); }
        TReplyDeadline(const TReplyDeadline&) = delete;
        TReplyDeadline& operator=(const TReplyDeadline&) = delete;

      private:
        platform::net::LineStream& stream_;
        std::optional<platform::net::TimePoint> previous_;
    };
    TReplyDeadline ReplyDeadline() { return TReplyDeadline(*server_, settings_.ReplyTimeout); }
    // Throws when the client has hung up, so that nothing is stored or counted
    // for a message nobody will receive.
    void EnsureClientThere();
    // A client line; a client that stays silent for the read time-out yields an
    // empty line.
    std::string ReadClientLine();
    void WriteServer(const std::string& line);
    // Sends a line the server gave (and the session logged) to the client.
    void WriteClient(const std::string& line);
    // What a client's line is logged as: masked as MaskClientLine says, or
    // wholly when it may be the answer of a SASL exchange.
    std::string LoggedClientLine(const std::string& line) const;
    void LoadSessionOptions();

    const TListenerSettings settings_;
    TSessionLog log_;
    TMainThreadLink main_;
    TClassifier classifier_;

    // Session state, touched only by the session thread while a session runs.
    // StopSession is also set by the accepting thread when listening fails.
    std::atomic<bool> StopSession{false};
    // The settings read at the session's start (the port's ReadSettings).
    TSessionSettings sessionOptions_;
    TMessageTable table_;
    // The body file names of the released messages sent whole this session
    // whose rows are still in the quarantine.
    std::set<std::string> releasedSent_;
    TSessionKey sessionKey_ = 0;
    // The AUTH being handled was refused.
    bool authRefused_ = false;
    TConnectStep connectStep_ = TConnectStep::Done;
    std::unique_ptr<TClientStream> client_;
    std::unique_ptr<platform::net::LineStream> server_;
    std::optional<TDelivery> delivery_;

    // Wakes the waits of the server connection when the listener stops.
    platform::net::StopEvent serverStop_;
    // What a session has raised and not yet lowered: set and cleared by the
    // session's main-thread calls; after the join the destructor releases what
    // is still set, and delivers a final progress record the stop cancelled.
    bool sessionCounted_ = false;
    bool busyCounted_ = false;
    std::optional<TProgressRecord> undeliveredProgress_;

    std::unique_ptr<platform::net::TcpServer> tcpServer_;  // last, so it goes first
};

}  // namespace xqvListener
