// Pictures of the E-mail Accounts page, the account dialog and the mail-client
// restart notice, for the tray program's picture tool. The page shows sample
// accounts of every kind from a registry of its own in a temporary folder
// (QUILLON_REGISTRY_DIR points there while the pictures are made); no listener
// is started.
//
// Threads: main (GUI) thread, with a QApplication (any platform, offscreen too).
#pragma once

#include <QString>
#include <QStringList>

namespace AccountsPictures {

// Writes accounts-page.png, account-dialog.png and client-restart.png into
// folder (which must exist) and returns the paths written; a picture that
// cannot be saved is left out of the list.
QStringList WriteAccountsPictures(const QString& folder);
inline constexpr int kAccountsPictureCount = 3;

}  // namespace AccountsPictures
