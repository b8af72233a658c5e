// The program's session port (core/xqvListener/SessionPort.h): what a
// listener's session reaches, over the options store's pieces. The settings
// come from the registry at each read, the list checks and the storing go to
// the owner's stores, the counts and the notices to the program state.
//
// Threads: main thread, as SessionPort.h says (the reads at each use: any
// thread); the checks are the pieces' and the stores port's.
//
// Ownership: the options store owns its port; the pieces are borrowed.
#pragma once

#include "core/xqvListener/SessionStoresPort.h"

namespace xqvOptions {

class TProgramState;
class TStoreOwner;

class TProgramSessionPort final : public xqvListener::TSessionStoresPort {
  public:
    TProgramSessionPort(TProgramState& state, TStoreOwner& stores);

    xqvListener::TSessionSettings ReadSettings() override;
    bool ReadDeleteBlacklisted() override;
    bool ReadUseQuarantine() override;
    std::string ReadReplacementSender() override;
    bool ReadResolveDNS() override;

    void ChangeSessionCount(bool up) override;
    void ChangeBusyCount(bool up) override;

    void BeginReceiving(xqvListener::TSessionKey key) override;
    void EndReceiving(xqvListener::TSessionKey key) override;
    void DispatchProgramMessage(platform::messages::TMessage& message) override;

  private:
    TProgramState& state_;
};

}  // namespace xqvOptions
