#include "ui/tools/NoticePictures/NoticePictures.h"

#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <memory>

#include "ui/xqvProgressForm/xqvProgressForm.h"
#include "ui/xqvQuarantineNotificationForm/xqvQuarantineNotificationForm.h"
#include "ui/xqvSplashForm/xqvSplashForm.h"
#include "ui/xqvWarningForm/xqvWarningForm.h"

namespace NoticePictures {
void SavePicture(QWidget& widget, const QString& folder, const QString& name,
                 QStringList& written) {
    const QString path = QDir(folder).filePath(name);
    if (widget.grab().save(path, "PNG")) written << path;
}

QStringList WriteNoticePictures(const QString& folder) {
    QStringList written;

    // The warning frees itself when it closes; the pointer is only borrowed.
    auto* warning = new xqvWarningForm::TWarningForm(nullptr, {});
    warning->ShowWarning("Quarantine size exceeded! Please remove old messages.",
                         xqvOptions::TPage::Quarantine, "Open QUARANTINE");
    SavePicture(*warning, folder, QStringLiteral("warning.png"), written);
    warning->close();

    xqvQuarantineNotificationForm::TQuarantineNotificationForm notice({});
    notice.ShowNotice();
    SavePicture(notice, folder, QStringLiteral("quarantine-notice.png"), written);
    notice.hide();

    // No main window and the record of the fourth of ten messages. The option
    // decides whether it would show; the picture is drawn either way.
    xqvProgressForm::TProgressForm progress;
    const xqvListener::TProgressRecord record{1, xqvListener::kReceivingCaption, 10, 4};
    progress.UpdateProgress(&record);
    SavePicture(progress, folder, QStringLiteral("progress.png"), written);
    progress.close();

    xqvSplashForm::TSplashForm splash;  // with the program's own version
    SavePicture(splash, folder, QStringLiteral("splash.png"), written);
    splash.hide();
    return written;
}

QPixmap ShapedPicture(QWidget* window) {
    QPixmap picture = window->grab();
    if (window->mask().isEmpty()) return picture;
    QPixmap shaped(picture.size());
    shaped.fill(Qt::transparent);
    QPainter p(&shaped);
    p.setClipRegion(window->mask());
    p.drawPixmap(0, 0, picture);
    return shaped;
}

}  // namespace NoticePictures
