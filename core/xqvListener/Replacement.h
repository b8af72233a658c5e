// The replacement message: the short message a client receives in place of
// a message that was quarantined or deleted as spam, with the sender the user
// may set and a date in the form mail headers use.
//
// Threads: any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "shared/RegistrySchema/RegistrySchema.h"

namespace xqvListener {

inline constexpr const char* kReplacementSubject = "This is a Spam replacement message";
// Registry place of the replacement's sender (HKEY_CURRENT_USER, string value);
// empty or missing means kDefaultReplacementSender.
inline constexpr std::string_view kReplacementSenderValue = RegistrySchema::kReplacementSender.Name;
inline constexpr std::string_view kDefaultReplacementSender =
    RegistrySchema::kReplacementSender.DefaultText;

// The replacement's sender address in force: the setting (as stored under
// kReplacementSenderValue) when it is fit for a header line, else the default.
std::string ReplacementSender(std::string_view sender);
// The "Date" header text of a moment: English day and month names whatever the
// locale, local time, and the local offset from UTC ("Fri, 5 Mar 2004 14:03:07 +0100").
std::string ReplacementDate(std::time_t when);
// The whole replacement message, every line ending with CR LF, without the
// POP3 terminator (delivery adds it).
std::string MakeReplacementMessage(std::time_t when, const std::string& sender);

}  // namespace xqvListener
