// Filling the white list from the mail clients' address books: the Windows
// address book file (TXMLList::ImportWAB and TXMLList::ScanWABFile) and
// Eudora's nickname file. The Outlook contacts come through the user
// interface's import dialog.
//
// The address book scan does not parse the file's format: it looks for the
// e-mail property's tag bytes 0x03 0x30 and takes the UTF-16 text that follows
// (at most 37 characters) as a candidate, cut at three zero bytes and then at
// the first character below '-'; a candidate with an at sign and a full stop
// is an address. A candidate that the end of the file cuts short before its
// end is skipped.
//
// Only regular files are read, each up to a size limit; a bigger file is read
// up to the limit. Each import adds its addresses with one save of the list.
//
// Threads: main thread, like the lists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace xqvXMLStorage {

class TXMLList;

// The registry key whose default value names the Windows address book file.
inline constexpr const char* kWabFileNameKey = "\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name";
// The nickname file, in the parent folder of Eudora's configuration folder.
inline constexpr const char* kEudoraNicknameFile = "nndbase.txt";
// The most of a file the imports read.
inline constexpr size_t kAddressBookLimit = 64u << 20;

// The addresses the scan finds in the bytes of an address book, in file order
// (duplicates included).
std::vector<std::string> ScanAddressBook(std::string_view bytes);

// The addresses of the "alias" lines of a nickname file's text: the third
// blank-separated field, split at commas.
std::vector<std::string> NicknameAddresses(std::string_view text);

// Adds the addresses of Eudora's nickname file to list (the white list). The
// file is found through the "DataPath" value the Eudora plug-in records; when
// that is missing, empty or not an absolute path nothing is read. The number
// of addresses added.
size_t ImportEudoraAddressBook(TXMLList& list);

}  // namespace xqvXMLStorage
