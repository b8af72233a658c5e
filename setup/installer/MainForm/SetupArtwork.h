// The installer's artwork, painted at run time: the welcome picture, the
// side banner of the licence, location and finish pages, the progress
// picture (the page's note is a label over it) and the finish panel's icon.
//
// Main (GUI) thread only.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>

namespace MainForm {

QPixmap WelcomePicture(QSize size);
QPixmap SidePicture(QSize size);
QPixmap ProgressPicture(QSize size);
// The colour of the texts over the pictures.
QColor PaleText();
// A tick when the installation went through (done), else a warning sign.
QPixmap PanelIcon(int side, bool done = true);

}  // namespace MainForm
