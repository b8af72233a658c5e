// Pictures of the mail pages for the tray program's picture tool: the
// Quarantine page with sample rows and one message previewed, the batch
// progress dialog in the middle of a batch, and the Delivery Log page. The
// sample messages live in real stores in a private temporary home (registry
// and data folder), made for the pictures and removed afterwards.
//
// Threads: main (GUI) thread, with a QApplication (any platform, offscreen too).
#pragma once

#include <QString>
#include <QStringList>

namespace MailPagePictures {

// Writes the pictures into folder (which must exist) and returns the paths
// written; a picture that cannot be made or saved is left out of the list.
QStringList WriteMailPagePictures(const QString& folder);
inline constexpr int kMailPagePictureCount = 3;

}  // namespace MailPagePictures
