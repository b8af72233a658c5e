// What the scoring tests share: a plain message (its body line given) and
// the GTUBE test message, as message files hold them, and the staged program
// folder.
#pragma once

#include <string>

namespace testsupport {

inline const char kPlainMessage[] =
    "Message-ID: <20261215090000.12345@mail.example.org>\r\n"
    "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\n"
    "From: Alice Example <alice@example.org>\r\n"
    "To: Bob Example <bob@example.net>\r\n"
    "Subject: Notes from the meeting\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "Hi Bob,\r\n"
    "\r\n"
    "here are the notes from this morning: %BODY%.\r\n"
    "The next meeting is on Thursday at ten.\r\n"
    "\r\n"
    "Alice\r\n"
    "\r\n.\r\n";

inline std::string PlainMessage(const std::string& body) {
    std::string text = kPlainMessage;
    text.replace(text.find("%BODY%"), 6, body);
    return text;
}

inline const char kGtubeMessage[] =
    "Message-ID: <GTUBE1.1010101@example.net>\r\n"
    "Date: Wed, 23 Jul 2003 23:30:00 +0200\r\n"
    "From: Sender <sender@example.net>\r\n"
    "To: Recipient <recipient@example.net>\r\n"
    "Subject: Test spam mail (GTUBE)\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "This is the GTUBE, the\r\n"
    "\tGeneric\r\n\tTest for\r\n\tUnsolicited\r\n\tBulk\r\n\tEmail\r\n"
    "\r\n"
    "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\r\n"
    "\r\n.\r\n";

inline std::string StageFolder() { return std::string(QUILLON_BINARY_DIR) + "/stage/"; }

}  // namespace testsupport
