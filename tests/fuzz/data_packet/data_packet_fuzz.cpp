// The data-packet loader on any text, with the fields of a store that has
// every kind: what loads saves, loads again to the same rows and saves to the
// same text; no two rows share an id, and an id once handed out (or read) is
// never handed out again, across deletions, saves and loads.
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "core/xqvXMLStorage/DataPacket.h"

namespace {

using namespace xqvXMLStorage;

std::vector<TFieldDef> Fields() {
    return {{"ID", TFieldType::AutoInc, 0, true}, {"Address", TFieldType::String, 20, true},
            {"Received", TFieldType::DateTime},   {"Stamp", TFieldType::TimeStamp},
            {"Flagged", TFieldType::Boolean},     {"Size", TFieldType::Integer}};
}

// Every id of the table; fails on one that two rows share.
std::set<int32_t> Ids(const TDataPacketTable& t) {
    std::set<int32_t> ids;
    for (const TRecord& row : t.Rows()) {
        if (const auto* id = std::get_if<int32_t>(&row[0]))
            FUZZ_CHECK(ids.insert(*id).second, "two rows share the id " + std::to_string(*id));
    }
    return ids;
}

// Saves and loads into a fresh table; the text and the rows must come back.
TDataPacketTable RoundTrip(const TDataPacketTable& t, const char* when) {
    const std::string saved = t.SaveToString();
    TDataPacketTable again(Fields());
    std::string error;
    FUZZ_CHECK(again.LoadFromString(saved, &error) == TLoadResult::Loaded,
               std::string("a saved packet does not load ") + when + ": " + error);
    FUZZ_CHECK(again.Rows() == t.Rows(),
               std::string("the rows changed in a save and load ") + when);
    FUZZ_CHECK(again.NextAutoInc() == t.NextAutoInc(),
               std::string("the id counter changed in a save and load ") + when);
    FUZZ_CHECK(again.SaveToString() == saved, std::string("a second save differs ") + when);
    return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzzsupport::AsText(data, size);
    TDataPacketTable table(Fields());
    if (table.LoadFromString(text) != TLoadResult::Loaded) {
        FUZZ_CHECK(table.RowCount() == 0, "an unreadable packet left rows");
        return 0;
    }
    std::set<int32_t> handedOut = Ids(table);
    TDataPacketTable loaded = RoundTrip(table, "after the load");

    // Rows added with what the input holds, the last one deleted again: its
    // id must not come back.
    if (loaded.NextAutoInc() > INT32_MAX - 2) return 0;
    for (int i = 0; i < 2; ++i) {
        const size_t row = loaded.Append();
        const auto* id = std::get_if<int32_t>(&loaded.Row(row)[0]);
        FUZZ_CHECK(id != nullptr, "an appended row got no id");
        FUZZ_CHECK(handedOut.insert(*id).second,
                   "an id was handed out again: " + std::to_string(*id));
        loaded.Set(row, 1, std::string(text.substr(0, 64)));
        loaded.Set(row, 4, i == 0);
        loaded.Set(row, 5, static_cast<int32_t>(size));
    }
    Ids(loaded);
    loaded.Delete(loaded.RowCount() - 1);
    TDataPacketTable after = RoundTrip(loaded, "after an append and a deletion");
    if (after.NextAutoInc() > INT32_MAX) return 0;
    const size_t row = after.Append();
    const auto* id = std::get_if<int32_t>(&after.Row(row)[0]);
    FUZZ_CHECK(id != nullptr && handedOut.insert(*id).second,
               "an id came back after a deletion, a save and a load");
    Ids(after);
    return 0;
}
