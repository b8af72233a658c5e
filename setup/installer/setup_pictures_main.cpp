// setup-pictures: writes PNG pictures of the installer's pages into the
// folder named on the command line, drawn on Qt's offscreen platform, so
// that the look can be reviewed without a desktop. Nothing is installed.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <cstdlib>

#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/MainForm/MainForm.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: setup-pictures FOLDER\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // NOLINT(concurrency-mt-unsafe): no thread yet
    QApplication app(argc, argv);
    QDir dir;
    if (!dir.mkpath(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "setup-pictures: cannot make %s\n", argv[1]);
        return 1;
    }
    dir.setPath(QString::fromLocal8Bit(argv[1]));

    // The licence comes from the source's distribution files; the manifest is
    // never written, as no page that installs is opened.
    Installation::TInstallManifest manifest(dir.filePath("unused.manifest").toStdString());
    MainForm::TSetupFormSettings settings;
    settings.Install.SetupFolder = QUILLON_SOURCE_DIR "/setup/installer/distribution/";
    MainForm::TFarlakeSetupForm form(manifest, settings);
    form.show();

    bool ok = true;
    auto save = [&](const char* name) {
        QApplication::processEvents();
        const QString path = dir.filePath(QString::fromUtf8(name) + ".png");
        if (!form.grab().save(path, "PNG")) {
            std::fprintf(stderr, "setup-pictures: cannot write %s\n", path.toUtf8().constData());
            ok = false;
            return;
        }
        std::printf("%s\n", path.toUtf8().constData());
    };
    save("setup-welcome");
    form.btnNextClick();
    save("setup-licence");
    form.rbAgree->setChecked(true);
    form.btnNextClick();
    save("setup-location");
    // The two last pages as the run leaves them, without running it.
    form.ShowPageOnly(form.tsProgress);
    form.lblStatus->setText(QStringLiteral("Copying files..."));
    form.ProgressBar->setValue(5);
    form.btnPrev->setEnabled(false);
    form.btnNext->setEnabled(false);
    form.btnCancel->setEnabled(false);
    save("setup-progress");
    form.ShowPageOnly(form.tsFinished);
    form.btnCancel->setText(QStringLiteral("Finish"));
    form.btnCancel->setEnabled(true);
    save("setup-finished");
    return ok ? 0 : 1;
}
