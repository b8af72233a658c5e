// The client's side of a session: its line stream, and the masking of lines
// that may be SASL answers. A client that pipelines its SASL answer sends it
// before it can know that the AUTH was refused, so the line after a refusal,
// and every line that had already arrived with it when the reply to it began
// to go out, may carry credentials: such a line is logged masked. It is still
// dispatched as a command, so the stream stays in step.
//
// Threads: the session thread.
#pragma once

#include <memory>
#include <optional>

#include "platform/net/LineStream.h"

namespace xqvListener {

class TClientStream final : public platform::net::LineStream {
  public:
    explicit TClientStream(std::unique_ptr<platform::net::LineStream> stream)
        : stream_(std::move(stream)) {}

    // Around the handling of each command line read from the client.
    void BeginCommand() {
        masking_ = answersPending_;
        unreadAtReply_.reset();
    }
    void EndCommand(bool authRefused) {
        answersPending_ =
            authRefused || (masking_ && unreadAtReply_.value_or(stream_->HasUnread()));
        masking_ = false;
    }
    // The command line being handled is logged wholly masked.
    bool Masking() const { return masking_; }

    std::string ReadLine(platform::net::Millis timeout, std::size_t maxLength) override {
        return stream_->ReadLine(timeout, maxLength);
    }
    bool ReadPiece(platform::net::Millis timeout, std::size_t maxPiece,
                   std::string& piece) override {
        return stream_->ReadPiece(timeout, maxPiece, piece);
    }
    bool ReadsBodyBlocks() const override { return stream_->ReadsBodyBlocks(); }
    bool ReadBodyBlock(platform::net::Millis timeout, std::size_t maxBlock, bool atBodyStart,
                       std::string& block) override {
        return stream_->ReadBodyBlock(timeout, maxBlock, atBodyStart, block);
    }
    void WriteLine(std::string_view line, platform::net::Millis timeout) override {
        NoteReply();
        stream_->WriteLine(line, timeout);
    }
    void WriteAll(std::string_view data, platform::net::Millis timeout) override {
        NoteReply();
        stream_->WriteAll(data, timeout);
    }
    std::size_t Buffered() const override { return stream_->Buffered(); }
    bool HasUnread() const override { return stream_->HasUnread(); }
    bool PeerHasHungUp() const override { return stream_->PeerHasHungUp(); }
    void StartTls(const std::string& host, platform::net::Millis timeout) override {
        stream_->StartTls(host, timeout);
    }
    std::optional<platform::net::TimePoint> Deadline() const override {
        return stream_->Deadline();
    }
    void SetDeadline(std::optional<platform::net::TimePoint> deadline) override {
        stream_->SetDeadline(deadline);
    }
    bool IsOpen() const override { return stream_->IsOpen(); }
    void Close() override { stream_->Close(); }

  private:
    // What the client sent before it could see this reply came along with
    // the masked line; what it sends afterwards answers the reply.
    void NoteReply() {
        if (masking_ && !unreadAtReply_) unreadAtReply_ = stream_->HasUnread();
    }

    std::unique_ptr<platform::net::LineStream> stream_;
    // A SASL answer may be on its way: set by a refused AUTH, kept while the
    // client lines that came with it are still being read.
    bool answersPending_ = false;
    bool masking_ = false;
    // Whether more of the client's lines were waiting when the reply to the
    // masked line began to go out; unset until then.
    std::optional<bool> unreadAtReply_;
};

}  // namespace xqvListener
