#include "shared/unzip/ZipExtract.h"

#include <algorithm>
#include <functional>

#include "platform/shell/Xdg.h"
#include "shared/unzip/ExtractTo.h"
#include "shared/unzip/ZipRead.h"

namespace unzip {

namespace {

// Walks the directory of a ZIP file; false when IsZipFile refuses it or the
// walk stopped before the end record or short of the entries it announces.
bool WalkDirectory(std::string_view archive, const std::function<void(const TZipEntry&)>& each) {
    if (!IsZipFile(archive)) return false;
    TZipDirEntry record;
    size_t count = 0;
    for (int code = FirstZipEntry(archive, record); code == kZipEntryRead;
         code = NextZipEntry(record)) {
        each(record);
        ++count;
    }
    return record.ReachedEnd && count == record.EntryCount;
}

// Splits an entry name at "\" into the parts of its output path. False for a
// name that could reach outside the target: cut, empty, absolute, with a drive
// letter, a NUL or a ".." part. Empty and "." parts are dropped.
bool SplitEntryName(const TZipEntry& entry, std::vector<std::string>& parts) {
    const std::string& name = entry.Name;
    if (entry.NameCut || name.empty() || name[0] == '\\' || name.find('\0') != std::string::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('\\', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return true;
}

}  // namespace

void ForceFolders(std::string_view folder) {
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!path.empty()) platform::shell::ForceFolders(path, 0755);
}

bool ListZipEntries(std::string_view archive, std::vector<TZipListItem>& list) {
    return WalkDirectory(archive, [&](const TZipEntry& e) {
        list.push_back({e.Name, e.HeaderOffset});
    });
}

bool ExtractAllFromZip(std::string_view archive, std::string_view targetFolder,
                       std::vector<TZipFailure>* failures, uint64_t sizeLimit) {
    bool all = true;
    const auto fail = [&](const TZipEntry* entry, int code) {
        all = false;
        if (failures == nullptr) return;
        if (entry)
            failures->push_back({entry->Name, code, entry->StoredName});
        else
            failures->push_back({"", code, ""});
    };
    ForceFolders(targetFolder);
    std::vector<TZipEntry> entries;
    if (!WalkDirectory(archive, [&](const TZipEntry& e) { entries.push_back(e); }))
        fail(nullptr, kZipBadArchive);
    // A bomb is refused by what it announces, before anything is written.
    uint64_t announced = 0;
    for (const TZipEntry& entry : entries) {
        announced += entry.Size;
        if (announced > sizeLimit) {
            fail(nullptr, kZipTooLarge);
            return false;
        }
    }

    uint64_t left = sizeLimit;
    for (const TZipEntry& entry : entries) {
        detail::TOutputPlace place;
        place.Base = std::string(targetFolder);
        if (!SplitEntryName(entry, place.Below)) {
            fail(&entry, kZipUnsafeName);
            continue;
        }
        if (IsSymbolicLinkEntry(entry)) {
            fail(&entry, kZipLinkEntry);
            continue;
        }
        const bool folderEntry = entry.Name.back() == '\\';
        if (!folderEntry) {
            if (place.Below.empty()) {
                fail(&entry, kZipUnsafeName);
                continue;
            }
            place.File = place.Below.back();
            place.Below.pop_back();
        }
        int code;
        if (folderEntry) {
            platform::files::TFolder folder;
            code = detail::OpenPlace(place, folder);
        } else {
            uint64_t written = 0;
            code = detail::ExtractEntryTo(archive, place, 0, entry.HeaderOffset, nullptr, 0, &entry,
                                          left, &written);
            left -= std::min(left, written);
        }
        if (code == detail::kZipThroughLink) code = kZipUnsafeName;
        if (code != kZipDone) fail(&entry, code);
        if (code == kZipTooLarge) break;
    }
    return all;
}

}  // namespace unzip
