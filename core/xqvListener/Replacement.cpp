/*
 * Builds the replacement message: checks a sender address before it goes into the From header,
 * formats a Date header in a fixed English form, and joins fixed header and body lines with CR LF.
 */
#include "core/xqvListener/Replacement.h"

#include <cstdio>

namespace xqvListener {

std::string ReplacementSender(std::string_view sender) {
    // The value goes into a header line: nothing that could end or bend it.
    bool usable = !sender.empty();
    // Any byte up to space, DEL, angle brackets or a double quote rejects the setting; bytes 0x80
    // and up pass, so "spam filter@x" and an empty setting both fall back to the default.
    for (unsigned char c : sender) {
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '"') usable = false;
    }
    return std::string(usable ? sender : kDefaultReplacementSender);
}

std::string ReplacementDate(std::time_t when) {
    // The names come from these tables, so the locale never changes them.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    // tm_gmtoff is seconds east of UTC: -19800 s is -330 minutes, printed as -0530 (330 / 60 = 5,
    // 330 % 60 = 30).
    const long offset = local.tm_gmtoff / 60;
    const long absOffset = offset < 0 ? -offset : offset;
    char buf[64];
    // %d leaves the day unpadded, as in "5 Mar".
    std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                  local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', absOffset / 60,
                  absOffset % 60);
    return buf;
}

std::string MakeReplacementMessage(std::time_t when, const std::string& sender) {
    std::string m;
    m += "To: You\r\n";
    m += "From: \"Your Anti-Spam program\" <" + sender + ">\r\n";
    m += std::string("Subject: ") + kReplacementSubject + "\r\n";
    m += "Content-Type: text\r\n";
    m += "Date: " + ReplacementDate(when) + "\r\n";
    // This empty line ends the header; body lines follow.
    m += "\r\n";
    m += "This is a Spam replacement message.\r\n";
    m += "\r\n";
    m += "Original message has been either permanently deleted (if\r\n";
    m += "the sender was on your Blacklist) or temporarely placed\r\n";
    m += "in Quarantine for yor review.\r\n";
    m += "\r\n";
    m += "\r\n";
    m += "If you found this message in your Inbox, please\r\n";
    m += "create a message rule in your E-mail cllient software to\r\n";
    m += "delete messages like this.\r\n";
    return m;
}

}  // namespace xqvListener
