/*
 * Implements the session port by reading settings through TSettings and passing counts, receive
 * markers and program messages to the borrowed TProgramState. The store checks come from the
 * TSessionStoresPort base, which is built over the owner's session stores.
 */
#include "core/xqvOptions/ProgramSessionPort.h"

#include <algorithm>

#include "core/xqvOptions/ProgramState.h"
#include "core/xqvOptions/Settings.h"
#include "core/xqvOptions/StoreOwner.h"
#include "platform/messages/ThreadCheck.h"

namespace xqvOptions {

using platform::messages::RequireDispatcherThread;

TProgramSessionPort::TProgramSessionPort(TProgramState& state, TStoreOwner& stores)
    : TSessionStoresPort(stores.SessionStores()), state_(state) {}

xqvListener::TSessionSettings TProgramSessionPort::ReadSettings() {
    // The full snapshot is taken only on the dispatcher thread, which this call checks before any
    // setting is read.
    RequireDispatcherThread("TProgramSessionPort::ReadSettings");
    xqvListener::TSessionSettings s;
    s.LogSessions = TSettings::GetLogSessions();
    s.DeleteBlacklisted = TSettings::GetDeleteBlacklisted();
    s.Scan.DontScan = TSettings::GetDontScan();
    s.Scan.SizeLimit = TSettings::GetMaxSizeBytes();
    // The limit stays empty unless DontStore is set.
    s.DeliveryLogLimit.reset();
    if (TSettings::GetDontStore()) {
        const int32_t kilobytes = TSettings::GetMaxSizeDeliveryLog();
        // The setting is in kilobytes, and a negative value is clamped to 0: -5 gives 0, and 200
        // gives 204800 bytes. Widening to 64 bits before the multiply keeps large values from
        // overflowing.
        s.DeliveryLogLimit = static_cast<uint64_t>(std::max(kilobytes, 0)) * 1024;
    }
    s.UseQuarantine = TSettings::GetUseQuarantine();
    s.ResolveDNS = TSettings::GetResolveDNS();
    s.ReplacementSender = TSettings::GetReplacementSender();
    return s;
}

// The session's own reads at each use, on its thread: the registry takes any
// thread, and a message must not wait for the main thread.
bool TProgramSessionPort::ReadDeleteBlacklisted() { return TSettings::GetDeleteBlacklisted(); }
bool TProgramSessionPort::ReadUseQuarantine() { return TSettings::GetUseQuarantine(); }
std::string TProgramSessionPort::ReadReplacementSender() {
    return TSettings::GetReplacementSender();
}
bool TProgramSessionPort::ReadResolveDNS() { return TSettings::GetResolveDNS(); }

// The counts and the receive markers are kept by TProgramState; the port only forwards them.
void TProgramSessionPort::ChangeSessionCount(bool up) { state_.ChangeSessionCount(up); }
void TProgramSessionPort::ChangeBusyCount(bool up) { state_.ChangeBusyCount(up); }

void TProgramSessionPort::BeginReceiving(xqvListener::TSessionKey key) {
    state_.BeginReceiving(key);
}
void TProgramSessionPort::EndReceiving(xqvListener::TSessionKey key) { state_.EndReceiving(key); }
void TProgramSessionPort::DispatchProgramMessage(platform::messages::TMessage& message) {
    state_.DispatchProgramMessage(message);
}

}  // namespace xqvOptions
