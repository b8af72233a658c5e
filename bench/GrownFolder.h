// A message folder as a long-used one is: its Folder.nbx holding rows whose
// bodies are all in Contents, written at once instead of added one by one,
// for the benchmarks that compare a cost at 1,000 rows with the same at
// 50,000.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/xqvXMLStorage/MessageFolder.h"

namespace benchsupport {

// Writes rows rows into folderPath (a folder's GetFolder(): data folder +
// "/FLQNDF/FLQNQF" or "/FLQNDF/FLQNDLF"), every one added at added, each
// with a small body of its own and reason (the quarantine's) when given; a
// Folder.nbx already there is replaced. Returns the ms of the table's one
// whole save.
inline double WriteGrownFolder(const std::string& folderPath, size_t rows,
                               xqvXMLStorage::TDateTime added, const std::string& reason = {}) {
    using xqvXMLStorage::TDataPacketTable;
    const std::string contents = folderPath + "/" + xqvXMLStorage::kContentsFolderName;
    std::filesystem::create_directories(contents);
    TDataPacketTable table(xqvXMLStorage::TXMLFolder::DefineFields());
    const int from = table.FieldIndex("FROM_FIELD_");
    const int account = table.FieldIndex("ACCOUNT_ID_FIELD_");
    const int subject = table.FieldIndex("SUBJECT_FIELD_");
    const int date = table.FieldIndex("DATE_FIELD_");
    const int dt = table.FieldIndex("DT_FIELD_");
    const int data = table.FieldIndex("DATA_FIELD_");
    const int size = table.FieldIndex("MESSAGE_SIZE_FIELD_");
    const int why = table.FieldIndex("REASON_");
    for (size_t i = 0; i < rows; ++i) {
        const size_t r = table.Append();
        const std::string body =
            contents + "/0C6F2B1A-1111-4A2B-9C3D-" + std::to_string(100000000000 + i);
        std::ofstream(body, std::ios::binary) << std::string(64, 'b');  // no flush: setup only
        table.Set(r, from,
                  "Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.com>");
        table.Set(r, account, std::string("4F1C2D3E-0000-4000-8000-00000000ACC1"));
        table.Set(r, subject, "A typical subject line, number " + std::to_string(i));
        table.Set(r, date, added);
        table.Set(r, dt, added);
        table.Set(r, data, body);
        table.Set(r, size, int32_t{64});
        if (!reason.empty()) table.Set(r, why, reason);
    }
    const auto start = std::chrono::steady_clock::now();
    table.SaveToFile(folderPath + "/" + xqvXMLStorage::kRecordFileName);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace benchsupport
