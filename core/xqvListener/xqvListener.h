// TListener: the local POP3 proxy of one protected account. It listens on
// 127.0.0.1 at the account's local port and serves one mail client at a time:
// for each client it connects to the real POP3 server (TLS from the start on
// port 995, otherwise upgraded with STLS when the server offers it), relays the
// greeting, then reads the client's commands one line at a time and answers
// each through the command table, mostly by relaying it and the reply.
//
// Threads: create and destroy a TListener on the main thread (the thread of the
// main-thread dispatcher). Each listener has an accepting thread and at most one
// session thread. A session reaches the options store and the account's window
// only through the dispatcher: invoke() for the synchronised calls and the
// progress record, post() for the mail counts. Destroying the listener cancels a
// session's pending invoke(), wakes every wait of its sockets, joins its
// threads, and only then releases what the session could not release itself
// (session and busy counts, the final progress record) and closes the log.
//
// Ownership: the listener owns its sockets, threads and log file. The options
// store and the dispatcher are borrowed and must outlive the listener; the
// account's window is held weakly, so messages that arrive after the window has
// gone are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/xqvMessage/MessageData.h"
#include "core/xqvOptions/xqvOptions.h"
#include "platform/files/AppendFile.h"
#include "platform/messages/Dispatcher.h"
#include "platform/messages/ProgramMessages.h"
#include "platform/net/Connection.h"
#include "platform/net/LineReader.h"
#include "platform/net/TcpServer.h"

namespace xqvListener {

using xqvMessage::TMsgArray;
using xqvOptions::TSessionKey;

// Connect and read time-out of both connections.
inline constexpr std::chrono::milliseconds kDefaultTimeout{255000};
// The port on which a POP3 server speaks TLS from the start.
inline constexpr int kPop3sPort = 995;

// Caption of the session's progress records.
inline constexpr const char* kReceivingCaption = "Receiving messages...";

// A session's progress, the content of message 1328. A record whose total is 0
// or whose current equals its total is the session's final report.
struct TProgressRecord {
    TSessionKey SessionKey = 0;  // the same in every record of one session
    std::string Caption;
    int32_t Total = 0;
    int32_t Current = 0;
};

// The account's hidden window, as a session sees it. Called on the main thread.
class INotifyWindow {
  public:
    INotifyWindow() = default;
    virtual ~INotifyWindow() = default;
    INotifyWindow(const INotifyWindow&) = delete;
    INotifyWindow& operator=(const INotifyWindow&) = delete;

    // A posted program message: 1327 WM_MAIL_STATS (good / spam to add; 0 / 0
    // when a session ends).
    virtual void ProgramMessage(platform::messages::TMessage& message) = 0;
    // 1328 WM_RECEIVE_PROGRESS, sent: the session waits until this returns.
    virtual void ReceiveProgress(const TProgressRecord& record) = 0;
};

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
    // Borrowed; null: platform::messages::MainDispatcher() and TOptions::Instance().
    platform::messages::IDispatcher* Dispatcher = nullptr;
    xqvOptions::TOptions* Options = nullptr;
};

// Log kinds; all six characters wide.
inline constexpr const char* kKindClient = "CLIENT";
inline constexpr const char* kKindServer = "SERVER";
inline constexpr const char* kKindDebug = "DEBUG ";

// True for a GUID text: 8-4-4-4-12 hex digits, optionally in braces.
bool IsGUIDText(std::string_view text);
// The text a client line is logged as: user names, passwords, APOP digests
// and AUTH initial responses are masked; every other line is logged as it is.
std::string MaskClientLine(const std::string& line);
// The command word of a client line: its first blank-separated token, with
// blanks and control characters around it removed.
std::string CommandWord(std::string_view line);

class TListener {
  public:
    // Reads the session-log option, opens the log, and starts listening.
    // Throws platform::net::NetError when the local port cannot be bound.
    explicit TListener(TListenerSettings settings);
    virtual ~TListener();
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;

    int LocalPort() const;
    // The session log's path; empty when the session log is off.
    const std::string& LogPath() const { return logPath_; }

    // Writes one session-log line; does nothing when the log is off; never fails.
    void Log(const std::string& kind, const std::string& text);

  protected:
    // A command handler: takes the client's line, returns true to end the session.
    using THandler = bool (TListener::*)(const std::string& line);
    struct TCommand {
        const char* Word;
        // When set, the handler applies only when the whole line (trimmed) is
        // the word alone (true) or has more after it (false).
        std::optional<bool> WholeLine;
        THandler Handler;
    };

    // Reads and answers one client command; true ends the session.
    bool HandleCommand();

    bool HandleQuit(const std::string& line);
    bool HandleAuth(const std::string& line);
    bool HandleCapa(const std::string& line);
    bool HandleTop(const std::string& line);
    bool RelayCommand(const std::string& line);
    // Listing and retrieval: relayed as they are until their own handlers come.
    bool HandleList(const std::string& line);
    bool HandleListN(const std::string& line);
    bool HandleStat(const std::string& line);
    bool HandleDele(const std::string& line);
    bool HandleUidl(const std::string& line);
    bool HandleRetr(const std::string& line);

    // Line transfer. Server lines: status and command-sized lines, or body lines
    // of any length. A time-out or failure throws platform::net::NetError.
    std::string ReadServerLine(std::size_t maxLength = platform::net::kMaxCommandLine);
    // A client line; a client that stays silent for the read time-out yields an
    // empty line.
    std::string ReadClientLine();
    void WriteServer(const std::string& line);
    void WriteClient(const std::string& line);
    // Logs the client's line (masked) and relays it to the server.
    void RelayClientLine(const std::string& line);
    // Relays the rest of a multi-line reply after a positive status line, up to
    // and including "."; when emptyEnds, an empty line also ends it. Lines are
    // logged as they are or, when asDots, as runs of '.'; a line that is
    // exactly hideLine (when given) is logged but not sent.
    void RelayReplyBody(bool emptyEnds, bool asDots, std::size_t maxLength,
                        const char* hideLine = nullptr);
    // Relays a command with a one-line reply; failures log code and end the session.
    bool RelaySingle(const std::string& line, const char* code);
    // Relays a command with a multi-line reply.
    bool RelayMulti(const std::string& line, const char* code, bool emptyEnds, bool asDots);

    // Runs task on the main thread and waits; false when it was cancelled (the
    // listener is stopping) or the dispatcher is gone, and the task never ran.
    bool Synchronize(const platform::messages::Task& task);
    // The session's progress record, sent to the account's window; false when
    // it could not be delivered before the listener stopped.
    bool SendProgress(const TProgressRecord& record);
    void PostMailStats(int32_t good, int32_t spam);
    void LoadSessionOptions();

    static bool IsErrStatus(std::string_view status);

    const TListenerSettings settings_;
    platform::messages::IDispatcher* dispatcher_;
    xqvOptions::TOptions* options_;

    // Session state, touched only by the session thread while a session runs.
    // Also set by the accepting thread when listening fails.
    std::atomic<bool> StopSession{false};
    bool ListFetched = false;
    std::string AccountUID;
    bool DeleteBlacklisted = false;
    bool DontScan = false;
    uint64_t SizeLimit = 0;
    TMsgArray messageTable_;
    TSessionKey sessionKey_ = 0;
    std::unique_ptr<platform::net::Connection> client_;
    std::unique_ptr<platform::net::LineReader> clientReader_;
    std::unique_ptr<platform::net::Connection> server_;
    std::unique_ptr<platform::net::LineReader> serverReader_;

  private:
    void Session(std::unique_ptr<platform::net::Connection> client);
    void RunSession();
    // Connects, runs TLS as configured or offered, reads the greeting and
    // passes it to the client.
    void ConnectServer();
    void StartTlsWhenOffered();
    void CloseServer();
    void ListenException(const std::string& message);
    const TCommand* FindCommand(const std::string& line) const;

    std::stop_source stopSource_;
    // Wakes the waits of the server connection when the listener stops.
    platform::net::StopEvent serverStop_;
    // What a session has raised and not yet lowered: set and cleared by the
    // session's main-thread calls; after the join the destructor releases what
    // is still set, and delivers a final progress record the stop cancelled.
    bool sessionCounted_ = false;
    bool busyCounted_ = false;
    std::optional<TProgressRecord> undeliveredProgress_;

    std::mutex logMutex_;  // guards logFile_ writes from the session and accepting threads
    platform::files::TAppendFile logFile_;
    std::string logPath_;

    std::unique_ptr<platform::net::TcpServer> tcpServer_;  // last, so it goes first
};

}  // namespace xqvListener
