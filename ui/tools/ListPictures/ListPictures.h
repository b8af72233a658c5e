// Pictures of the address-list pages and their dialogs with sample addresses,
// for the tray program's picture tool: the Whitelist and Blacklist pages in
// the main window, the address dialog and the Outlook contacts import, each
// drawn off screen and written as a PNG file. The sample lists live in a
// temporary folder of their own, never in the user's data folder.
//
// Threads: main (GUI) thread, with a QApplication (any platform, offscreen too).
#pragma once

#include <QString>
#include <QStringList>

namespace ListPictures {

// Writes whitelist-page.png, blacklist-page.png, address-dialog.png and
// outlook-import.png into folder (which must exist) and returns the paths
// written; a picture that cannot be made is left out of the list.
QStringList WriteListPictures(const QString& folder);
inline constexpr int kListPictureCount = 4;

}  // namespace ListPictures
