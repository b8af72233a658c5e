// A line-oriented peer as a protocol session sees it: lines read and written
// with time-outs, message bodies in pieces of bounded size, a deadline over a
// whole reply, and what a relay needs to know about the peer. A session that
// reads and writes only through it can be driven by the socket layer
// (SocketLineStream, over a Connection) or, in tests, by a written
// transcript, so that a protocol is checked line by line without a network.
//
// Lines end as the LineReader the stream was made with says; every call
// either completes or throws NetError.
//
// Threads: one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/Connection.h"
#include "platform/net/LineReader.h"

namespace platform::net {

class LineStream {
  public:
    LineStream() = default;
    virtual ~LineStream() = default;
    LineStream(const LineStream&) = delete;
    LineStream& operator=(const LineStream&) = delete;

    // As LineReader::ReadLine, ReadPiece and WriteLine.
    virtual std::string ReadLine(Millis timeout, std::size_t maxLength) = 0;
    virtual bool ReadPiece(Millis timeout, std::size_t maxPiece, std::string& piece) = 0;
    virtual void WriteLine(std::string_view line, Millis timeout) = 0;
    // Writes bytes as they are (blocks of lines already ended).
    virtual void WriteAll(std::string_view data, Millis timeout) = 0;
    // Whether ReadBodyBlock can be used: a stream that reads lines only
    // (a written transcript) cannot.
    virtual bool ReadsBodyBlocks() const { return false; }
    // As LineReader::ReadBodyBlock.
    virtual bool ReadBodyBlock(Millis /*timeout*/, std::size_t /*maxBlock*/, bool /*atBodyStart*/,
                               std::string& /*block*/) {
        throw NetError(NetErrorKind::Closed, "This stream reads lines only");
    }

    // Bytes that have arrived and not yet been read as lines.
    virtual std::size_t Buffered() const = 0;
    // True when bytes of the peer wait to be read.
    virtual bool HasUnread() const = 0;
    // True when the peer has gone with nothing left to read from it.
    virtual bool PeerHasHungUp() const = 0;

    // Runs the TLS client handshake, host checked against the certificate.
    virtual void StartTls(const std::string& host, Millis timeout) = 0;
    // Every wait ends by the deadline at the latest (see Connection).
    virtual std::optional<TimePoint> Deadline() const = 0;
    virtual void SetDeadline(std::optional<TimePoint> deadline) = 0;

    // Ends the watch of another peer that the stream's waits keep (see
    // Connection::WatchPeer): what follows must be done even for a peer gone.
    virtual void StopWatchingPeer() {}

    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
};

// The socket layer's line stream: owns the connection and its line reader.
class SocketLineStream final : public LineStream {
  public:
    explicit SocketLineStream(std::unique_ptr<Connection> connection,
                              LineEnds ends = LineEnds::CrLf)
        : conn_(std::move(connection)), reader_(*conn_, ends) {}

    std::string ReadLine(Millis timeout, std::size_t maxLength) override {
        return reader_.ReadLine(timeout, maxLength);
    }
    bool ReadPiece(Millis timeout, std::size_t maxPiece, std::string& piece) override {
        return reader_.ReadPiece(timeout, maxPiece, piece);
    }
    void WriteLine(std::string_view line, Millis timeout) override {
        reader_.WriteLine(line, timeout);
    }
    void WriteAll(std::string_view data, Millis timeout) override {
        conn_->WriteAll(data, timeout);
    }
    bool ReadsBodyBlocks() const override { return true; }
    bool ReadBodyBlock(Millis timeout, std::size_t maxBlock, bool atBodyStart,
                       std::string& block) override {
        return reader_.ReadBodyBlock(timeout, maxBlock, atBodyStart, block);
    }
    std::size_t Buffered() const override { return reader_.Buffered(); }
    bool HasUnread() const override { return reader_.HasUnread(); }
    bool PeerHasHungUp() const override { return reader_.PeerHasHungUp(); }
    void StartTls(const std::string& host, Millis timeout) override {
        conn_->StartTls(host, timeout);
    }
    std::optional<TimePoint> Deadline() const override { return conn_->Deadline(); }
    void SetDeadline(std::optional<TimePoint> deadline) override { conn_->SetDeadline(deadline); }
    void StopWatchingPeer() override { conn_->WatchPeer({}); }
    bool IsOpen() const override { return conn_->IsOpen(); }
    void Close() override { conn_->Close(); }

    Connection& Conn() { return *conn_; }

  private:
    std::unique_ptr<Connection> conn_;
    LineReader reader_;
};

}  // namespace platform::net
