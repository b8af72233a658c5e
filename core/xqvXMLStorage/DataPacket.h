// The data-packet table beneath the address lists and the message folders: a
// table of typed fields and rows kept in memory and stored as an XML data
// packet (DATAPACKET with METADATA/FIELDS declarations and ROWDATA rows, one
// attribute per field), the format the stores' Folder.nbx files have always had.
//
// The reader accepts packets saved with a pending change log (RowState marks
// and the CHANGE_LOG parameter) and without; the writer always writes the rows
// merged. Every stored text is cleaned first (valid UTF-8, characters XML cannot
// carry replaced) and cut to its field's width at a character boundary, so no
// text can make the file unreadable. A packet of the old single-byte code page
// (no encoding declaration, bytes that are not UTF-8) is read as Windows-1252.
// Auto-increment values only ever grow, also across deletions of the last row,
// saves and loads, and no two rows share one.
//
// Threads: a table belongs to one thread (the main thread for the stores).
// Rows are handed out as plain values; nothing refers back into the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/RegistryCalls/RegVariant.h"

namespace xqvXMLStorage {

using RegistryCalls::TDateTime;

enum class TFieldType {
    AutoInc,    // 32-bit integer the table assigns when a row is appended
    String,     // text of at most Width characters
    DateTime,   // date and time
    TimeStamp,  // date and time, declared as a time stamp
    Boolean,
    Integer,  // 32-bit signed
};

struct TFieldDef {
    std::string Name;
    TFieldType Type = TFieldType::String;
    int Width = 0;  // characters, String only
    bool Required = false;
};

// A field's value; monostate is the empty (null) value. Strings hold
// std::string, Integer and AutoInc int32_t, Boolean bool, the dates TDateTime.
using TValue = std::variant<std::monostate, int32_t, std::string, TDateTime, bool>;
using TRecord = std::vector<TValue>;

enum class TLoadResult {
    Loaded,
    Missing,     // no file: an empty table
    Unreadable,  // not a readable data packet: an empty table
};

// Append on a table whose auto-increment values are all used up.
class EIdsExhausted : public std::runtime_error {
  public:
    EIdsExhausted() : std::runtime_error("no new record id is left") {}
};

class TDataPacketTable {
  public:
    explicit TDataPacketTable(std::vector<TFieldDef> fields);

    const std::vector<TFieldDef>& Fields() const { return fields_; }
    // Index of the field of that name (letter case ignored), -1 when none.
    int FieldIndex(std::string_view name) const;

    size_t RowCount() const { return rows_.size(); }
    const TRecord& Row(size_t index) const { return rows_.at(index); }
    const std::vector<TRecord>& Rows() const { return rows_; }

    // Appends a row, every field empty but the auto-increment ones, which get
    // the next value. Returns the new row's index. Throws EIdsExhausted (and
    // appends nothing) when the next value would pass the largest one.
    size_t Append();
    // Sets one field. A value of the wrong kind for the field is stored empty;
    // texts are cleaned and cut to the field's width. Auto-increment fields are
    // the table's own and are not changed here.
    void Set(size_t row, int field, TValue value);
    void Delete(size_t row);
    // Puts a row taken out with Delete back at index (its values as they
    // were, auto-increment ones included), when the deletion could not be kept.
    void Reinsert(size_t index, TRecord record);
    // The value the next appended row gets; past the largest 32-bit value
    // when none is left.
    int64_t NextAutoInc() const { return nextAutoInc_; }
    // For replaying a change record: a row's values replaced whole (cleaned
    // as Set does; an auto-increment value taken as it stands), a row
    // appended with its values, the counter raised to at least next, and the
    // rows whose keep flag is false removed (in one pass).
    void Overwrite(size_t row, const TRecord& record);
    size_t AppendRecord(const TRecord& record);
    void RaiseAutoInc(int64_t next);
    void KeepRows(const std::vector<bool>& keep);

    // Replaces the rows with the packet's. Fields are matched by name; a field
    // the packet lacks is empty, one it has beyond ours is dropped, and a value
    // that does not convert to the field's type is empty. On Missing or
    // Unreadable the table is emptied (the auto-increment counter stays).
    TLoadResult LoadFromString(std::string_view xml, std::string* error = nullptr);
    TLoadResult LoadFromFile(const std::string& path, std::string* error = nullptr);
    std::string SaveToString() const;
    // Atomic replacement of the file (temporary file, flush, rename); the
    // folder must exist. False on failure, with the old file left as it was.
    bool SaveToFile(const std::string& path, std::string* error = nullptr) const;

  private:
    void Clear();
    bool HasAutoInc() const;

    std::vector<TFieldDef> fields_;
    std::vector<TRecord> rows_;
    int64_t nextAutoInc_ = 1;
    mutable size_t lastSaveSize_ = 0;  // to size the next save's buffer at once
};

// Valid UTF-8 that XML can carry (invalid bytes and characters XML 1.0 cannot
// hold become U+FFFD), cut to at most maxChars characters (0: no limit).
std::string CleanText(std::string_view text, size_t maxChars = 0);
// Characters of a text as CleanText counts them (a byte that is not UTF-8 is one).
size_t CharCount(std::string_view text);
// Texts of the date-time fields: "yyyymmddThh:nn:sszzz".
std::string FormatPacketDateTime(TDateTime value);
bool ParsePacketDateTime(std::string_view text, TDateTime& value);

}  // namespace xqvXMLStorage
