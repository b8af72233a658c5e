// Pictures of the pop-ups with sample texts, for the tray program's picture
// tool: each window is drawn off screen and written as a PNG file.
//
// Threads: main (GUI) thread, with a QApplication (any platform, offscreen too).
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>

class QWidget;

namespace NoticePictures {

// Writes the widget's picture as folder/name; the path goes into written
// when it was saved.
void SavePicture(QWidget& widget, const QString& folder, const QString& name, QStringList& written);

// Writes warning.png, quarantine-notice.png, progress.png and splash.png into
// folder (which must exist) and returns the paths written; a picture that
// cannot be saved is left out of the list.
QStringList WriteNoticePictures(const QString& folder);
inline constexpr int kNoticePictureCount = 4;

// A window as the screen shows it: only what lies inside its shape.
QPixmap ShapedPicture(QWidget* window);

}  // namespace NoticePictures
