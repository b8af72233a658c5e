// A scripted POP3 server for the faults a real server will not produce on
// request: silence, a connection dropped in the middle of a reply, odd status
// lines, huge lines. Listens on 127.0.0.1 at a free port and runs the script
// once for each connection, one after another, on its own thread; every line
// it reads is recorded.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakePop3Server;

// One accepted connection, as the script sees it. Reads wait at most 10 s.
class FakePeer {
  public:
    void Send(const std::string& raw);
    void SendLine(const std::string& line) { Send(line + "\r\n"); }
    // The next line without its CR LF; throws std::runtime_error when the
    // connection ends or nothing comes.
    std::string ReadLine();
    // Reads one line and records a test failure unless it is want.
    void Expect(const std::string& want);
    // Waits until the proxy closes its end (or 10 s pass); true when it did.
    bool WaitForClose();
    void Close();

  private:
    friend class FakePop3Server;
    FakePeer(int fd, FakePop3Server& owner) : fd_(fd), owner_(owner) {}
    int fd_;
    FakePop3Server& owner_;
    std::string buf_;
};

class FakePop3Server {
  public:
    using Script = std::function<void(FakePeer&)>;
    explicit FakePop3Server(Script script);
    ~FakePop3Server();
    FakePop3Server(const FakePop3Server&) = delete;
    FakePop3Server& operator=(const FakePop3Server&) = delete;

    int Port() const { return port_; }
    // Every line read so far, from all connections.
    std::vector<std::string> Received() const;
    int Connections() const { return connections_.load(); }

  private:
    friend class FakePeer;
    void Serve();

    Script script_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<int> current_{-1};
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;  // guards received_
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace testsupport
