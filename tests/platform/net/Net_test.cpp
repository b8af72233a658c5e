// The socket layer against real sockets: line transfer fed byte by byte over a
// socket pair, connects and the one-client listener over loopback, and the TLS
// client against an OpenSSL server with a test CA.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "platform/net/Connection.h"
#include "platform/net/LineReader.h"
#include "platform/net/TcpServer.h"
#include "support/Dovecot.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

namespace {

using namespace platform::net;
using namespace std::chrono_literals;

// Both ends of a socket pair: the test writes raw bytes into peer, the code
// under test reads from conn.
struct Pair {
    StopEvent stop;
    int peer = -1;
    std::unique_ptr<Connection> conn;
    Pair() {
        int fds[2];
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        peer = fds[1];
        conn = std::make_unique<Connection>(fds[0], &stop);
    }
    ~Pair() {
        if (peer >= 0) ::close(peer);
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(peer, bytes.data(), bytes.size(), 0));
    }
    void ClosePeer() {
        ::close(peer);
        peer = -1;
    }
    std::string Received() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, n);
        return out;
    }
};

NetErrorKind KindOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const NetError& e) {
        return e.Kind();
    }
    ADD_FAILURE() << "no NetError thrown";
    return NetErrorKind::Failed;
}

TEST(LineReader, SplitsLinesAsSent) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
        LineEnds ends = LineEnds::CrLf;
    };
    const Case cases[] = {
        {"+OK ready\r\n", {"+OK ready"}},
        {"a\r\nb\nc\r\n", {"a", "b\nc"}},          // a bare LF is data
        {".\n..\nx\r\n.\r\n", {".\n..\nx", "."}},  // so ".\n" ends nothing
        {"\n\r\n", {"\n"}},
        {"\r\n.\r\n", {"", "."}},            // empty line and terminator as they are
        {"x\ry\r\r\n", {"x\ry\r"}},          // a CR inside a line stays
        {"..stuffed\r\n", {"..stuffed"}},    // no unstuffing
        {"  LIST 1  \r\n", {"  LIST 1  "}},  // blanks kept
        {std::string("nul\0byte\r\n", 10), {std::string("nul\0byte", 8)}},
        // A mail client's commands end at a bare LF too, as servers read them.
        {"NOOP\nDELE 1\r\n\nx\r\r\n", {"NOOP", "DELE 1", "", "x\r"}, LineEnds::CrLfOrLf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Pair p;
        p.Send(c.bytes);
        LineReader r(*p.conn, c.ends);
        for (const auto& want : c.lines) EXPECT_EQ(want, r.ReadLine(1s, kMaxCommandLine));
        EXPECT_EQ(0u, r.Buffered());
    }
}

TEST(LineReader, PiecesOfALineOfAnyLength) {
    struct Case {
        std::vector<std::string> sends;  // each written on its own
        size_t maxPiece;
        std::vector<std::pair<std::string, bool>> pieces;  // text, ends the line
    };
    const Case cases[] = {
        {{"abcdefghij\r\n"}, 4, {{"abcd", false}, {"efgh", false}, {"ij", true}}},
        {{"abcd\r\n.\r\n"}, 4, {{"abcd", true}, {".", true}}},  // exactly a piece: whole
        {{"abcde\r\n"}, 4, {{"abcd", false}, {"e", true}}},
        {{"abc\r", "\nx\r\n"}, 4, {{"abc", true}, {"x", true}}},  // CR LF across two reads
        {{"abcd\r", "\n"}, 4, {{"abcd", true}}},
        {{"abc", "d\r", "x\r\n"}, 4, {{"abcd", false}, {"\rx", true}}},  // a lone CR is data
        {{"ab\ncd\r\n"}, 4, {{"ab\nc", false}, {"d", true}}},
        {{"\r\n"}, 4, {{"", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sends.front());
        Pair p;
        LineReader r(*p.conn);
        auto got = std::async(std::launch::async, [&] {
            std::vector<std::pair<std::string, bool>> out;
            std::string piece;
            while (out.size() < c.pieces.size()) {
                const bool ends = r.ReadPiece(2s, c.maxPiece, piece);
                out.push_back({piece, ends});
            }
            return out;
        });
        for (const auto& bytes : c.sends) {
            p.Send(bytes);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(c.pieces, got.get());
        EXPECT_EQ(0u, r.Buffered());
    }
}

// A body read in blocks is the body as sent up to its terminating line,
// however the sends split it; a block never ends inside a line that fits in
// it, and what follows the terminator stays for the next read.
TEST(LineReader, BodyBlocksEndAtTheTerminatingLine) {
    struct Case {
        const char* name;
        std::vector<std::string> sends;
        size_t maxBlock;
        std::string body;  // what the blocks hold together
    };
    const std::string longLine(50, 'L');
    const Case cases[] = {
        {"empty body", {".\r\nNEXT\r\n"}, 16, ""},
        {"empty body in bits", {".", "\r", "\nNEXT\r\n"}, 16, ""},
        {"stuffed lines kept", {"..a\r\n..\r\nb\r\n.\r\nNEXT\r\n"}, 64, "..a\r\n..\r\nb\r\n"},
        {"end split everywhere", {"a\r", "\n", ".", "\r", "\n", "NEXT\r\n"}, 16, "a\r\n"},
        {"a dot line that is not the end", {"x\r\n.y\r\n.\r\nNEXT\r\n"}, 16, "x\r\n.y\r\n"},
        {"lines longer than a block",
         {longLine + "\r\n" + longLine + "\r\n.\r\nNEXT\r\n"},
         16,
         longLine + "\r\n" + longLine + "\r\n"},
        {"bare LF and CR are data",
         {"a\n.\r\nb\r.\r\n\r\n.\r\nNEXT\r\n"},
         8,
         "a\n.\r\nb\r.\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        LineReader r(*p.conn);
        auto got = std::async(std::launch::async, [&] {
            std::string body, block;
            size_t biggest = 0;
            bool cutLine = false;
            for (bool start = true, ended = false; !ended; start = false) {
                ended = r.ReadBodyBlock(2s, c.maxBlock, start, block);
                biggest = std::max(biggest, block.size());
                if (!block.empty() && !block.ends_with("\r\n") && block.size() < c.maxBlock - 4)
                    cutLine = true;
                body += block;
            }
            EXPECT_LE(biggest, c.maxBlock);
            EXPECT_FALSE(cutLine);
            return body;
        });
        for (const auto& bytes : c.sends) {
            p.Send(bytes);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(c.body, got.get());
        EXPECT_EQ("NEXT", r.ReadLine(1s, kMaxCommandLine));
    }
}

TEST(LineReader, ALongLineIsNeverHeldWhole) {
    Pair p;
    const size_t total = 8 << 20;
    std::thread writer([&] {
        const std::string block(1 << 16, 'z');
        for (size_t sent = 0; sent < total; sent += block.size()) {
            ::send(p.peer, block.data(), block.size(), MSG_NOSIGNAL);
        }
        ::send(p.peer, "\r\n", 2, MSG_NOSIGNAL);
    });
    LineReader r(*p.conn);
    std::string piece;
    size_t received = 0, mostBuffered = 0;
    for (bool ends = false; !ends;) {
        ends = r.ReadPiece(5s, kLinePiece, piece);
        received += piece.size();
        mostBuffered = std::max(mostBuffered, r.Buffered());
    }
    writer.join();
    EXPECT_EQ(total, received);
    EXPECT_LT(mostBuffered, 2 * kLinePiece);
}

TEST(LineReader, LineArrivingInPiecesIsOneLine) {
    Pair p;
    LineReader r(*p.conn);
    auto line = std::async(std::launch::async, [&] { return r.ReadLine(5s, kMaxCommandLine); });
    for (const char* piece : {"US", "ER al", "ice\r", "\nPASS"}) {
        p.Send(piece);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ("USER alice", line.get());
    p.Send(" x\r\n");
    EXPECT_EQ("PASS x", r.ReadLine(1s, kMaxCommandLine));
}

TEST(LineReader, LengthLimitAppliesOnlyWhenGiven) {
    const std::string longLine(100 * 1024, 'a');
    {
        Pair p;
        p.Send(longLine + "\r\nnext\r\n");
        LineReader r(*p.conn);
        EXPECT_EQ(longLine, r.ReadLine(1s, kUnlimitedLine));
        EXPECT_EQ("next", r.ReadLine(1s, kMaxCommandLine));
    }
    {
        Pair p;
        p.Send(longLine + "\r\n");
        LineReader r(*p.conn);
        EXPECT_EQ(NetErrorKind::LineTooLong, KindOf([&] { r.ReadLine(1s, kMaxCommandLine); }));
    }
    {
        // Exactly at the limit is allowed, also with the CR of its end.
        Pair p;
        p.Send(std::string(kMaxCommandLine, 'b') + "\r\n" + std::string(kMaxCommandLine + 1, 'c') +
               "\n");
        LineReader r(*p.conn);
        EXPECT_EQ(kMaxCommandLine, r.ReadLine(1s, kMaxCommandLine).size());
        EXPECT_EQ(NetErrorKind::LineTooLong, KindOf([&] { r.ReadLine(1s, kMaxCommandLine); }));
    }
}

TEST(LineReader, EndsOfTheStream) {
    {
        // A cut line is not a line.
        Pair p;
        p.Send("+OK 12 oct");
        p.ClosePeer();
        LineReader r(*p.conn);
        EXPECT_EQ(NetErrorKind::Closed, KindOf([&] { r.ReadLine(1s, kMaxCommandLine); }));
    }
    {
        Pair p;
        p.Send("last\r\n");
        p.ClosePeer();
        LineReader r(*p.conn);
        EXPECT_EQ("last", r.ReadLine(1s, kMaxCommandLine));
        EXPECT_EQ(NetErrorKind::Closed, KindOf([&] { r.ReadLine(1s, kMaxCommandLine); }));
    }
    {
        Pair p;
        LineReader r(*p.conn);
        EXPECT_EQ(NetErrorKind::Timeout, KindOf([&] { r.ReadLine(20ms, kMaxCommandLine); }));
        // Nothing was lost by the time-out.
        p.Send("late\r\n");
        EXPECT_EQ("late", r.ReadLine(1s, kMaxCommandLine));
    }
}

TEST(Connection, StopWakesABlockedReadAndEveryLaterCall) {
    Pair p;
    LineReader r(*p.conn);
    std::atomic<pid_t> reader{0};
    auto kind = std::async(std::launch::async, [&] {
        reader = testsupport::CurrentThreadId();
        return KindOf([&] { r.ReadLine(60s, kMaxCommandLine); });
    });
    // The stop comes while the read waits in the kernel.
    ASSERT_TRUE(testsupport::WaitFor([&] { return reader != 0; }));
    ASSERT_TRUE(testsupport::WaitThreadBlocked(reader));
    p.stop.Signal();
    EXPECT_EQ(NetErrorKind::Stopped, kind.get());
    EXPECT_EQ(NetErrorKind::Stopped, KindOf([&] { r.WriteLine("NOOP", 1s); }));
}

// The relay's wait for its server also watches its client.
TEST(Connection, AWaitEndsWhenTheWatchedClientHangsUp) {
    struct Case {
        const char* name;
        std::function<void(Pair&)> client;
        NetErrorKind kind;
    };
    const Case cases[] = {
        {"closed", [](Pair& c) { c.ClosePeer(); }, NetErrorKind::Closed},
        {"ended its stream", [](Pair& c) { ::shutdown(c.peer, SHUT_WR); }, NetErrorKind::Closed},
        // Commands still to be read: it waits for their replies.
        {"ended its stream after a pipelined command",
         [](Pair& c) {
             c.Send("QUIT\r\n");
             ::shutdown(c.peer, SHUT_WR);
         },
         NetErrorKind::Timeout},
        {"still there", [](Pair&) {}, NetErrorKind::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair server, client;
        server.conn->WatchPeer({client.conn->Fd(), [] { return size_t{0}; }});
        LineReader r(*server.conn);
        std::atomic<pid_t> reader{0};
        auto kind = std::async(std::launch::async, [&] {
            reader = testsupport::CurrentThreadId();
            return KindOf([&] { r.ReadLine(800ms, kMaxCommandLine); });
        });
        // The client acts while the read waits for the server.
        ASSERT_TRUE(testsupport::WaitFor([&] { return reader != 0; }));
        ASSERT_TRUE(testsupport::WaitThreadBlocked(reader));
        c.client(client);
        EXPECT_EQ(c.kind, kind.get());
    }
    // Bytes the client's reader holds count as unread as well.
    Pair server, client;
    ::shutdown(client.peer, SHUT_WR);
    server.conn->WatchPeer({client.conn->Fd(), [] { return size_t{6}; }});
    LineReader r(*server.conn);
    EXPECT_EQ(NetErrorKind::Timeout, KindOf([&] { r.ReadLine(100ms, kMaxCommandLine); }));
    EXPECT_FALSE(client.conn->HasHungUp(6));
    EXPECT_TRUE(client.conn->HasHungUp(0));
}

TEST(Connection, ADeadlineBoundsAReplyThatTrickles) {
    Pair p;
    std::atomic<bool> reading{true};
    // A byte every 10 ms: each wait is short, the line never ends in time.
    std::thread trickle([&] {
        for (int i = 0; i < 300 && reading; ++i) {
            ::send(p.peer, "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(10ms);
        }
        ::send(p.peer, "\r\n", 2, MSG_NOSIGNAL);
    });
    LineReader r(*p.conn);
    p.conn->SetDeadline(std::chrono::steady_clock::now() + 200ms);
    try {
        r.ReadLine(1s, kMaxCommandLine);
        ADD_FAILURE() << "the line came whole";
    } catch (const NetError& e) {
        EXPECT_EQ(NetErrorKind::Timeout, e.Kind());
        EXPECT_STREQ("Reply timed out", e.what());
    }
    reading = false;
    trickle.join();
    // Lifted, the connection reads on as before.
    p.conn->SetDeadline(std::nullopt);
    EXPECT_EQ('x', r.ReadLine(1s, kMaxCommandLine).back());
}

TEST(Connection, WritesLinesWithCrLf) {
    Pair p;
    LineReader r(*p.conn);
    r.WriteLine("USER alice", 1s);
    r.WriteLine("", 1s);
    EXPECT_EQ("USER alice\r\n\r\n", p.Received());
    p.ClosePeer();
    // Writing to a closed peer fails without a SIGPIPE ending the test program.
    EXPECT_EQ(NetErrorKind::Closed, KindOf([&] {
                  for (int i = 0; i < 100; ++i) r.WriteLine(std::string(65536, 'x'), 1s);
              }));
}

TEST(Connection, ConnectRefusedAndUnresolvable) {
    const int port = testsupport::FreeTcpPort();
    try {
        Connection::Connect("127.0.0.1", port, 2s, nullptr);
        FAIL() << "connected to a closed port";
    } catch (const NetError& e) {
        EXPECT_EQ(NetErrorKind::Failed, e.Kind());
        EXPECT_STREQ("Connection refused", e.what());
    }
    EXPECT_EQ(NetErrorKind::Failed,
              KindOf([] { Connection::Connect("no-such-host.invalid", 110, 2s, nullptr); }));
}

// Runs the session handler of a TcpServer that greets, echoes one line and
// waits for the test to let it go.
struct EchoServer {
    std::atomic<int> sessions{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::unique_ptr<TcpServer> server;
    std::vector<std::string> listenErrors;

    EchoServer() {
        server = std::make_unique<TcpServer>(
            TcpServer::Settings{},
            [this](std::unique_ptr<Connection> c) {
                ++sessions;
                LineReader r(*c);
                try {
                    r.WriteLine("+OK hello", 1s);
                    r.WriteLine("echo " + r.ReadLine(5s, kMaxCommandLine), 1s);
                    released.wait();
                    r.ReadLine(60s, kMaxCommandLine);  // until the client goes or the stop
                } catch (const NetError&) {
                }
            },
            [this](const std::string& m) { listenErrors.push_back(m); });
    }
};

TEST(TcpServer, OneClientAtATimeAndTheNextOneAfterIt) {
    EchoServer s;
    ASSERT_GT(s.server->Port(), 0);

    auto first = Connection::Connect("127.0.0.1", s.server->Port(), 2s, nullptr);
    LineReader r1(*first);
    EXPECT_EQ("+OK hello", r1.ReadLine(2s, kMaxCommandLine));
    r1.WriteLine("one", 1s);
    EXPECT_EQ("echo one", r1.ReadLine(2s, kMaxCommandLine));

    // A second client is closed at once and never sees a byte.
    auto second = Connection::Connect("127.0.0.1", s.server->Port(), 2s, nullptr);
    LineReader r2(*second);
    EXPECT_EQ(NetErrorKind::Closed, KindOf([&] { r2.ReadLine(5s, kMaxCommandLine); }));
    EXPECT_EQ(1, s.sessions.load());

    s.release.set_value();
    first.reset();
    // Once the first session is over, the next client is served.
    std::string greeting;
    for (int i = 0; i < 200 && greeting.empty(); ++i) {
        auto third = Connection::Connect("127.0.0.1", s.server->Port(), 2s, nullptr);
        LineReader r3(*third);
        try {
            greeting = r3.ReadLine(2s, kMaxCommandLine);
        } catch (const NetError&) {
            std::this_thread::sleep_for(10ms);  // the first session was still ending
        }
    }
    EXPECT_EQ("+OK hello", greeting);
    EXPECT_TRUE(s.listenErrors.empty());
}

// A client that reconnects as soon as it has its last reply is served, while
// the session it left still finishes its own steps.
TEST(TcpServer, TheNextClientIsServedOnceTheSessionIsEnding) {
    std::atomic<int> sessions{0};
    std::unique_ptr<TcpServer> server;
    server = std::make_unique<TcpServer>(
        TcpServer::Settings{},
        [&](std::unique_ptr<Connection> c) {
            const int n = ++sessions;
            LineReader r(*c);
            try {
                r.WriteLine("+OK session " + std::to_string(n), 1s);
                r.ReadLine(5s, kMaxCommandLine);
                server->SessionEnding();
                r.WriteLine("+OK bye", 1s);
                c->Close();
            } catch (const NetError&) {
            }
            std::this_thread::sleep_for(200ms);  // the session's last steps
        },
        nullptr);
    for (int round = 1; round <= 3; ++round) {
        auto c = Connection::Connect("127.0.0.1", server->Port(), 2s, nullptr);
        LineReader r(*c);
        EXPECT_EQ("+OK session " + std::to_string(round), r.ReadLine(5s, kMaxCommandLine));
        r.WriteLine("QUIT", 1s);
        EXPECT_EQ("+OK bye", r.ReadLine(5s, kMaxCommandLine));
    }
    server->Stop();
    EXPECT_EQ(3, sessions.load());
}

TEST(TcpServer, StopEndsARunningSessionAndFreesThePort) {
    auto s = std::make_unique<EchoServer>();
    const int port = s->server->Port();
    auto c = Connection::Connect("127.0.0.1", port, 2s, nullptr);
    LineReader r(*c);
    EXPECT_EQ("+OK hello", r.ReadLine(2s, kMaxCommandLine));
    r.WriteLine("x", 1s);
    EXPECT_EQ("echo x", r.ReadLine(2s, kMaxCommandLine));
    s->release.set_value();
    // The session is blocked in a 60 s read; stopping wakes it and joins it.
    s->server->Stop();
    EXPECT_FALSE(s->server->SessionRunning());
    EXPECT_EQ(NetErrorKind::Closed, KindOf([&] { r.ReadLine(2s, kMaxCommandLine); }));
    s.reset();
    // The port can be bound again at once.
    TcpServer again(
        TcpServer::Settings{"127.0.0.1", port, 0}, [](auto) {}, nullptr);
    EXPECT_EQ(port, again.Port());
}

TEST(TcpServer, PortInUseRaisesToTheCreator) {
    EchoServer s;
    EXPECT_EQ(NetErrorKind::Failed, KindOf([&] {
                  TcpServer(
                      TcpServer::Settings{"127.0.0.1", s.server->Port(), 0}, [](auto) {}, nullptr);
              }));
}

// A one-connection TLS server on a thread: handshake, then echo one line.
class TlsEchoServer {
  public:
    TlsEchoServer(const std::string& cert, const std::string& key) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        EXPECT_EQ(1, SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()));
        EXPECT_EQ(1, SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM));
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a));
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listen_, 1);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TlsEchoServer() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
        SSL_CTX_free(ctx_);
    }
    int Port() const { return port_; }

  private:
    void Serve() {
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string line;
            char ch;
            while (SSL_read(ssl, &ch, 1) == 1 && ch != '\n') line += ch;
            std::string reply = "tls " + line + "\n";
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }

    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

class Tls : public ::testing::Test {
  protected:
    void SetUp() override {
        cert_ = testsupport::MakeTestCertificate(env_.Root());
        ASSERT_TRUE(cert_.Ok()) << cert_.Error;
    }
    // Connects to a fresh server and checks the certificate against checkName.
    std::string Exchange(const std::string& checkName) {
        TlsEchoServer server(cert_.CertFile, cert_.KeyFile);
        auto c = Connection::Connect("127.0.0.1", server.Port(), 2s, nullptr);
        c->StartTls(checkName, 5s);
        EXPECT_TRUE(c->IsTls());
        LineReader r(*c);
        r.WriteLine("hello", 2s);
        return r.ReadLine(2s, kMaxCommandLine);
    }
    testsupport::TestEnv env_;
    testsupport::TestCertificate cert_;
};

TEST_F(Tls, TrustedCertificateWithMatchingNameOrAddress) {
    env_.Set(kExtraCaFileVariable, cert_.CaFile);
    EXPECT_EQ("tls hello", Exchange("localhost"));
    EXPECT_EQ("tls hello", Exchange("127.0.0.1"));
}

TEST_F(Tls, PeerGoneIsClosedWithoutSigpipe) {
    env_.Set(kExtraCaFileVariable, cert_.CaFile);
    auto server = std::make_unique<TlsEchoServer>(cert_.CertFile, cert_.KeyFile);
    auto c = Connection::Connect("127.0.0.1", server->Port(), 2s, nullptr);
    c->StartTls("localhost", 5s);
    LineReader r(*c);
    r.WriteLine("bye", 2s);
    EXPECT_EQ("tls bye", r.ReadLine(2s, kMaxCommandLine));
    server.reset();  // the server has closed its end
    EXPECT_EQ(NetErrorKind::Closed, KindOf([&] { r.ReadLine(2s, kMaxCommandLine); }));
    // Writing into the closed connection fails; it must not end the program.
    EXPECT_NE(NetErrorKind::Timeout, KindOf([&] {
                  for (int i = 0; i < 100; ++i) r.WriteLine(std::string(65536, 'x'), 2s);
              }));
}

TEST_F(Tls, FailedChecksAreFailedConnections) {
    struct Case {
        const char* name;
        bool trustCa;
        const char* checkName;
        const char* reason;
    };
    const Case cases[] = {
        {"unknown CA", false, "localhost", "unable to get local issuer certificate"},
        {"other host name", true, "pop.example.com", "hostname mismatch"},
        {"other address", true, "127.0.0.2", "IP address mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_.Set(kExtraCaFileVariable, c.trustCa ? cert_.CaFile : "");
        try {
            Exchange(c.checkName);
            ADD_FAILURE() << "the handshake passed";
        } catch (const NetError& e) {
            EXPECT_EQ(NetErrorKind::Tls, e.Kind());
            EXPECT_TRUE(e.CertificateRefused());
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.reason)) << e.what();
        }
    }
}

TEST_F(Tls, PeerThatNeverAnswersTimesOut) {
    // A listening socket that nobody accepts on: the connect succeeds, the
    // handshake gets no answer.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(fd, 1);
    auto c = Connection::Connect("127.0.0.1", ntohs(a.sin_port), 2s, nullptr);
    EXPECT_EQ(NetErrorKind::Timeout, KindOf([&] { c->StartTls("localhost", 100ms); }));
    ::close(fd);
}

}  // namespace

// Ports that tests give listeners must not be ones the kernel may hand to an
// outgoing connection of a test running beside them in the meantime.
TEST(TestPorts, ListenerPortsLieOutsideTheEphemeralRangeAndDoNotRepeat) {
    int low = 0, high = 0;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    ASSERT_TRUE(range >> low >> high);
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        SCOPED_TRACE(type == SOCK_STREAM ? "tcp" : "udp");
        std::set<int> seen;
        for (int i = 0; i < 200; ++i) {
            const int port = testsupport::FreeLoopbackPort(type);
            ASSERT_GT(port, 0);
            EXPECT_TRUE(port < low || port > high) << port;
            EXPECT_TRUE(seen.insert(port).second) << port;
        }
    }
}
