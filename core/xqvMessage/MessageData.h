// One entry of a POP3 session's message table: the server's messages first,
// in listing order, then the account's messages released from the quarantine.
// The client's message number of an entry is its position in the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xqvMessage {

struct TMessageData {
    uint64_t Size = 0;
    uint32_t Number = 0;    // 1-based
    bool Examine = true;    // fetch and classify it (false: over the size limit, or released)
    bool Released = false;  // served from the quarantine, not from the server
    std::string FileName;   // the stored body's file name, released entries only
};

using TMsgArray = std::vector<TMessageData>;

}  // namespace xqvMessage
