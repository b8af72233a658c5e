// The program's own messages between its parts, with the numbers they have
// always had (WM_USER + 301 to 307), and the record a message travels in.
//
// A message carries its two parameters by value. Nothing that lives on a
// sender's stack (a progress record, say) is ever passed by address: a sender
// that needs to hand over more than two numbers captures a copy in the task it
// gives to the dispatcher (Dispatcher.h) instead.
#pragma once

#include <cstdint>

namespace platform::messages {

inline constexpr uint32_t WM_USER = 0x0400;

// The quarantine's stored bodies passed their size limit; 0 / 0.
inline constexpr uint32_t WM_QUARANTINE_FULL = WM_USER + 301;  // 1325
// The delivery log's stored bodies passed their size limit; 0 / 0.
inline constexpr uint32_t WM_DELIVERYLOG_FULL = WM_USER + 302;  // 1326
// A session's counts: good messages / spam messages to add; 0 / 0 ends the session.
inline constexpr uint32_t WM_MAIL_STATS = WM_USER + 303;  // 1327
// A session's progress; the record travels by value with the call, not in the message.
inline constexpr uint32_t WM_RECEIVE_PROGRESS = WM_USER + 304;  // 1328
// The black list holds 800 addresses or more; 0 / 0.
inline constexpr uint32_t WM_BLACKLIST_FULL = WM_USER + 305;  // 1329
// Result of a DNS blacklist lookup: 1 when it failed, else 0 / 0. Ignored.
inline constexpr uint32_t WM_DNSBL_RESULT = WM_USER + 306;  // 1330
// The E-mail Accounts page reloads its list.
inline constexpr uint32_t WM_RELOAD_ACCOUNTS = WM_USER + 307;  // 1331

// One message: its number, two 32-bit parameters and a result word that a
// receiver may set.
struct TMessage {
    uint32_t Msg = 0;
    int32_t WParam = 0;
    int32_t LParam = 0;
    int32_t Result = 0;
};

}  // namespace platform::messages
