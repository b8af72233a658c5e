// quillon-pictures: writes PNG pictures of the main window, its pages (the
// E-mail Accounts page with its dialogs and the address-list pages with theirs
// among them), its close dialog, its tray menu, the tray icon's frames and the
// pop-ups into the folder named on the command line, drawn on Qt's offscreen
// platform, so that the look can be reviewed without a desktop. The pages read
// a registry of the tool's own, so the pictures show sample values, never the
// user's.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "core/xqvOptions/xqvOptions.h"
#include "ui/tools/AccountsPictures/AccountsPictures.h"
#include "ui/tools/ListPictures/ListPictures.h"
#include "ui/tools/MailPagePictures/MailPagePictures.h"
#include "ui/tools/NoticePictures/NoticePictures.h"
#include "ui/xqvFarlakeForm/xqvFarlakeForm.h"
#include "ui/xqvMainForm/xqvCloseDialogForm.h"
#include "ui/xqvMainForm/xqvMainForm.h"
#include "ui/xqvOptionsForm/xqvOptionsForm.h"

namespace {

// Writes name.png into dir. A null picture or a failed save is reported on stderr; each file
// written is printed on stdout.
bool Save(const QPixmap& picture, const QDir& dir, const char* name) {
    QString path = dir.filePath(QString::fromUtf8(name) + ".png");
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::fprintf(stderr, "quillon-pictures: cannot write %s\n", path.toUtf8().constData());
        return false;
    }
    std::printf("%s\n", path.toUtf8().constData());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with 2 on a usage error, and with 1 on any other failure.
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillon-pictures FOLDER\n");
        return 2;
    }
    // Set before QApplication is built, because the platform plugin is chosen during its
    // construction.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // NOLINT(concurrency-mt-unsafe): no thread yet
    QApplication app(argc, argv);
    QDir dir;
    // mkpath creates any missing parent folders and also succeeds when the folder already exists.
    if (!dir.mkpath(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "quillon-pictures: cannot make %s\n", argv[1]);
        return 1;
    }
    dir.setPath(QString::fromLocal8Bit(argv[1]));

    // The registry folder lives until main returns and is removed then; every window below reads
    // and writes it instead of the user's registry.
    QTemporaryDir registry;
    if (!registry.isValid()) {
        std::fprintf(stderr, "quillon-pictures: no folder for a registry of its own\n");
        return 1;
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no thread yet
    setenv("QUILLON_REGISTRY_DIR", registry.path().toLocal8Bit().constData(), 1);
    // Fixed counts and engine version, so the pages show the same sample numbers on every run.
    xqvOptions::TOptions::SetSpamCount(1234);
    xqvOptions::TOptions::SetHamCount(5678);
    xqvOptions::TOptions::SetEngineVersion(105);
    // Registered before the window is made, so the window knows the Options and About pages from
    // its start.
    xqvOptionsForm::RegisterOptionsPage();
    xqvFarlakeForm::RegisterAboutPage();
    xqvMainForm::TFarlakeQuillonMainForm form({});
    form.SetHint("Receiving messages...");
    form.SetIconList(xqvOptions::TTrayIconList::ilDownloading);
    form.ShowPage(xqvMainForm::TPage::About);
    form.show();
    QApplication::processEvents();

    // ok collects every result with &=, so one failure still lets the remaining pictures be tried
    // but makes the exit code 1.
    bool ok = Save(form.grab(), dir, "main-window");
    xqvMainForm::TCloseDialog* dialog = form.CloseDialog();
    dialog->adjustSize();
    // The close dialog is grabbed through ShapedPicture, so anything outside its mask is left
    // transparent.
    ok &= Save(NoticePictures::ShapedPicture(dialog), dir, "close-dialog");
    // Sizes the menu without popping it up, so the grab has its real size.
    form.PopupMenuXP->adjustSize();
    ok &= Save(form.PopupMenuXP->grab(), dir, "tray-menu");
    ok &= Save(form.CurrentPage()->grab(), dir, "about-page");

    form.ShowPage(xqvMainForm::TPage::Options);
    QApplication::processEvents();
    // qobject_cast gives null if the current page is not the Options form. In that case the run
    // stops with 1 and no later picture is made.
    auto* options = qobject_cast<xqvOptionsForm::TOptionsFrom*>(form.CurrentPage());
    if (!options) {
        std::fprintf(stderr, "quillon-pictures: the Options page did not open\n");
        return 1;
    }
    const char* const sheets[3] = {"options-program", "options-filter", "options-sensitivity"};
    // Tabs 0 to 2 are shown in the order of sheets. ShowTabMarker is called after each switch,
    // before the grab.
    for (int sheet = 0; sheet < 3; ++sheet) {
        options->PageControl->setCurrentIndex(sheet);
        options->ShowTabMarker();
        ok &= Save(options->grab(), dir, sheets[sheet]);
    }

    using L = xqvOptions::TTrayIconList;
    // Row order in the strip: normal, downloading, quarantine.
    const L lists[] = {L::ilNormal, L::ilDownloading, L::ilQuarantine};
    const int n = xqvMainForm::TTrayState::kFramesPerList;
    // One 32×32 cell per frame. With n frames the strip is 32n by 96, and frame f of row r is
    // drawn at (32f, 32r).
    QPixmap strip(32 * n, 32 * 3);
    // A white background, so transparent parts of the icons show as white.
    strip.fill(Qt::white);
    {
        // The painter lives in its own block, so it has finished with the strip before the strip
        // is saved.
        QPainter p(&strip);
        for (int row = 0; row < 3; ++row)
            for (int f = 0; f < n; ++f)
                p.drawPixmap(32 * f, 32 * row,
                             xqvMainForm::TrayFrame(lists[row], f).pixmap(32, 32));
    }
    ok &= Save(strip, dir, "tray-icons");

    // The picture modules do not print, so their paths are printed here. A count below the
    // module's constant means some picture is missing.
    const QStringList notices = NoticePictures::WriteNoticePictures(dir.path());
    for (const QString& path : notices) std::printf("%s\n", path.toUtf8().constData());
    if (notices.size() != NoticePictures::kNoticePictureCount) {
        std::fprintf(stderr, "quillon-pictures: cannot write every pop-up's picture\n");
        ok = false;
    }
    const QStringList accounts = AccountsPictures::WriteAccountsPictures(dir.path());
    for (const QString& path : accounts) std::printf("%s\n", path.toUtf8().constData());
    if (accounts.size() != AccountsPictures::kAccountsPictureCount) {
        std::fprintf(stderr, "quillon-pictures: cannot write every accounts picture\n");
        ok = false;
    }
    const QStringList pages = MailPagePictures::WriteMailPagePictures(dir.path());
    for (const QString& path : pages) std::printf("%s\n", path.toUtf8().constData());
    if (pages.size() != MailPagePictures::kMailPagePictureCount) {
        std::fprintf(stderr, "quillon-pictures: cannot write every mail page's picture\n");
        ok = false;
    }
    const QStringList listPictures = ListPictures::WriteListPictures(dir.path());
    for (const QString& path : listPictures) std::printf("%s\n", path.toUtf8().constData());
    if (listPictures.size() != ListPictures::kListPictureCount) {
        std::fprintf(stderr, "quillon-pictures: cannot write every address-list picture\n");
        ok = false;
    }
    // Returns 0 only when every picture and every module's full set was written.
    return ok ? 0 : 1;
}
