#include "setup/installer/MainForm/MainForm.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "setup/installer/Installation/DistributionCodes.h"
#include "setup/installer/Installation/ShellFolders.h"
#include "setup/installer/MainForm/SetupArtwork.h"
#include "setup/installer/MessageBoxes/MessageBoxes.h"
#include "shared/xqvUtils/WebPage.h"

namespace MainForm {

using Installation::TBoxAnswer;
using Installation::TBoxButtons;
using Installation::TBoxKind;

namespace {

constexpr int kWidth = 585;
constexpr int kHeight = 355;
constexpr int kPageHeight = 305;
constexpr int kSideWidth = 110;

QString ToQt(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }

// Line breaks of the texts are CR LF; a label wants LF.
QString ToDisplayText(const std::string& text) {
    return ToQt(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

TBoxAnswer ShowBox(QWidget* parent, const std::string& text, TBoxKind kind, TBoxButtons buttons) {
    return MessageBoxes::ShowMessageBox(parent, kMessageCaption, text, kind, buttons);
}

QLabel* Picture(QWidget* page, const QRect& geometry, const QPixmap& pixmap) {
    auto* label = new QLabel(page);
    label->setGeometry(geometry);
    label->setPixmap(pixmap);
    return label;
}

QLabel* TextLabel(QWidget* page, const QRect& geometry, const QString& text) {
    auto* label = new QLabel(text, page);
    label->setGeometry(geometry);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

std::string ChooseWithDialog(QWidget* owner, const std::string& start) {
    const QString chosen =
        QFileDialog::getExistingDirectory(owner, QStringLiteral("Choose where to install Quillon"),
                                          ToQt(start), QFileDialog::ShowDirsOnly);
    return chosen.toStdString();
}

}  // namespace

// The run's view of the window. Its calls come from the worker; each is
// carried out on the GUI thread. Questions wait for their answer unless the
// form is going away, when they get the cautious answer.
class TQtInstallerUI : public Installation::IInstallerUI {
  public:
    explicit TQtInstallerUI(TFarlakeSetupForm& form) : form_(form) {}

    void Abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        answered_.notify_all();
    }

    void SetStatus(const std::string& text) override {
        Post([this, text] { form_.lblStatus->setText(ToDisplayText(text)); });
    }
    void SetProgressMaximum(int64_t maximum) override {
        Post([this, maximum] {
            form_.progressScale_ = maximum > INT_MAX ? maximum / INT_MAX + 1 : 1;
            form_.ProgressBar->setMaximum(static_cast<int>(maximum / form_.progressScale_));
        });
    }
    void SetProgressPosition(int64_t position) override {
        // Downloads report every block: only the newest value is shown, and
        // one update at a time waits in the queue.
        position_ = position;
        if (positionPosted_.exchange(true)) return;
        Post([this] {
            positionPosted_ = false;
            const int64_t value = position_ / form_.progressScale_;
            form_.ProgressBar->setValue(
                static_cast<int>(std::min<int64_t>(value, form_.ProgressBar->maximum())));
        });
    }
    void AdvanceProgress() override {
        Post([this] {
            QProgressBar* bar = form_.ProgressBar;
            bar->setValue(std::min(bar->value() + 1, bar->maximum()));
        });
    }
    void EnableDownloadCancel(bool enabled) override {
        Post([this, enabled] { form_.SetDownloadCancel(enabled); });
    }
    TBoxAnswer MessageBox(const std::string& text, TBoxKind kind, TBoxButtons buttons) override {
        struct TPending {
            bool done = false;
            TBoxAnswer answer = TBoxAnswer::OK;
        };
        auto pending = std::make_shared<TPending>();
        {
            std::lock_guard lock(mutex_);
            if (abandoned_) return MessageBoxes::Refusal(buttons);
        }
        Post([this, pending, text, kind, buttons] {
            const TBoxAnswer answer = ShowBox(&form_, text, kind, buttons);
            std::lock_guard lock(mutex_);
            pending->answer = answer;
            pending->done = true;
            answered_.notify_all();
        });
        std::unique_lock lock(mutex_);
        answered_.wait(lock, [&] { return pending->done || abandoned_; });
        return pending->done ? pending->answer : MessageBoxes::Refusal(buttons);
    }

  private:
    void Post(std::function<void()> work) {
        QMetaObject::invokeMethod(&form_, std::move(work), Qt::QueuedConnection);
    }

    TFarlakeSetupForm& form_;
    std::mutex mutex_;
    std::condition_variable answered_;
    bool abandoned_ = false;
    std::atomic<int64_t> position_{0};
    std::atomic<bool> positionPosted_{false};
};

TFarlakeSetupForm::TFarlakeSetupForm(Installation::TInstallManifest& manifest,
                                     TSetupFormSettings settings, QWidget* parent)
    : QDialog(parent), manifest_(manifest), settings_(std::move(settings)) {
    if (!settings_.ChooseFolder) settings_.ChooseFolder = ChooseWithDialog;
    ui_ = std::make_unique<TQtInstallerUI>(*this);
    run_ = std::make_unique<Installation::TInstallRun>(*ui_, manifest_, settings_.Install);
    BuildPages();
    FormCreate();
}

TFarlakeSetupForm::~TFarlakeSetupForm() {
    if (worker_.joinable()) {
        ui_->Abandon();
        run_->CancelDownload();
        worker_.join();
    }
}

void TFarlakeSetupForm::BuildPages() {
    setObjectName(QStringLiteral("FarlakeSetupForm"));
    // A fixed dialog without border icons: the buttons below are the only way on.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kWidth, kHeight);

    pcMain = new QStackedWidget(this);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    pcMain->setGeometry(0, 0, kWidth, kPageHeight);
    const QRect full(0, 0, kWidth, kPageHeight);
    const QRect side(0, 0, kSideWidth, kPageHeight);
    const int left = kSideWidth + 12;
    const int right = kWidth - left - 12;

    auto makePage = [&](const char* name) {
        auto* page = new QWidget(pcMain);
        page->setObjectName(QString::fromUtf8(name));
        pcMain->addWidget(page);
        return page;
    };

    tsWelcome = makePage("tsWelcome");
    Picture(tsWelcome, full, WelcomePicture(full.size()));

    tsLicence = makePage("tsLicence");
    Picture(tsLicence, side, SidePicture(side.size()));
    memoLicense = new QPlainTextEdit(tsLicence);
    memoLicense->setObjectName(QStringLiteral("memoLicense"));
    memoLicense->setGeometry(left, 12, right, 212);
    memoLicense->setReadOnly(true);
    memoLicense->setFrameShape(QFrame::NoFrame);
    memoLicense->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont memoFont(QStringLiteral("Arial"));
    memoFont.setPixelSize(12);
    memoLicense->setFont(memoFont);
    rgAgree = new QGroupBox(tsLicence);
    rgAgree->setObjectName(QStringLiteral("rgAgree"));
    rgAgree->setGeometry(left, 232, right, 62);
    rbAgree = new QRadioButton(QStringLiteral("I Agree"), rgAgree);
    rbAgree->setObjectName(QStringLiteral("rbAgree"));
    rbDisagree = new QRadioButton(QStringLiteral("I do NOT Agree"), rgAgree);
    rbDisagree->setObjectName(QStringLiteral("rbDisagree"));
    auto* agreeLayout = new QVBoxLayout(rgAgree);
    agreeLayout->addWidget(rbAgree);
    agreeLayout->addWidget(rbDisagree);
    connect(rbAgree, &QRadioButton::toggled, this, &TFarlakeSetupForm::rgAgreeClick);

    tsLocation = makePage("tsLocation");
    Picture(tsLocation, side, SidePicture(side.size()));
    TextLabel(tsLocation, QRect(left, 16, right, 18),
              QStringLiteral("Current Quillon Installation Location"));
    edtInstallPath = new QLineEdit(tsLocation);
    edtInstallPath->setObjectName(QStringLiteral("edtInstallPath"));
    edtInstallPath->setGeometry(left, 38, right - 34, 24);
    edtInstallPath->setReadOnly(true);
    edtInstallPath->setToolTip(QStringLiteral("Quillon install path."));
    btnBrowse = new QToolButton(tsLocation);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setGeometry(left + right - 28, 38, 28, 24);
    btnBrowse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    connect(btnBrowse, &QToolButton::clicked, this, &TFarlakeSetupForm::btnBrowseClick);
    auto* options = new QGroupBox(tsLocation);
    options->setGeometry(left, 76, right, 104);
    cbxStartMenu = new QCheckBox(QStringLiteral("Add link to Start Menu"), options);
    cbxStartMenu->setObjectName(QStringLiteral("cbxStartMenu"));
    cbxDesktop = new QCheckBox(QStringLiteral("Create Desktop Shortcut"), options);
    cbxDesktop->setObjectName(QStringLiteral("cbxDesktop"));
    cbCheck4Update = new QCheckBox(
        QStringLiteral("Automatically Check for Updates (Internet connection required.)"), options);
    cbCheck4Update->setObjectName(QStringLiteral("cbCheck4Update"));
    auto* optionsLayout = new QVBoxLayout(options);
    for (QCheckBox* box : {cbxStartMenu, cbxDesktop, cbCheck4Update}) {
        box->setChecked(true);
        optionsLayout->addWidget(box);
    }
    TextLabel(tsLocation, QRect(left, 192, right, 40),
              QStringLiteral("Deselect the check box next to any option you do not want. Click "
                             "Next to continue the installation."));

    tsProgress = makePage("tsProgress");
    Picture(tsProgress, full, ProgressPicture(full.size()));
    lblProgressNote = TextLabel(tsProgress, QRect(40, 110, kWidth - 80, 44),
                                QString::fromUtf8(kProgressWaitNote));
    lblProgressNote->setObjectName(QStringLiteral("lblProgressNote"));
    QFont noteFont(QStringLiteral("Tahoma"));
    noteFont.setPixelSize(14);
    lblProgressNote->setFont(noteFont);
    lblProgressNote->setStyleSheet(
        QStringLiteral("color: %1;").arg(PaleText().name(QColor::HexRgb)));
    lblStatus = new QLabel(tsProgress);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setGeometry(40, 196, kWidth - 80, 22);
    lblStatus->setTextFormat(Qt::PlainText);
    QFont statusFont(QStringLiteral("Tahoma"));
    statusFont.setPixelSize(14);
    statusFont.setBold(true);
    lblStatus->setFont(statusFont);
    lblStatus->setStyleSheet(QStringLiteral("color: #ffffff;"));
    ProgressBar = new QProgressBar(tsProgress);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(40, 226, kWidth - 80, 20);
    ProgressBar->setTextVisible(false);
    ProgressBar->setRange(0, 12);
    ProgressBar->setValue(0);

    tsFinished = makePage("tsFinished");
    Picture(tsFinished, side, SidePicture(side.size()));
    auto* panel = new QFrame(tsFinished);
    panel->setGeometry(left, 14, right, 120);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    imgFinished = new QLabel(panel);
    imgFinished->setObjectName(QStringLiteral("imgFinished"));
    imgFinished->setGeometry(12, 14, 48, 48);
    imgFinished->setPixmap(PanelIcon(48));
    lblFinished =
        TextLabel(panel, QRect(72, 12, right - 84, 54), QString::fromUtf8(kFinishedThanks));
    lblFinished->setObjectName(QStringLiteral("lblFinished"));
    TextLabel(panel, QRect(72, 66, right - 84, 40),
              QStringLiteral("tell us what you think: the comment form in the support section "
                             "of our web site reaches us directly."));
    cbLaunchProgram = new QCheckBox(QStringLiteral("Start Quillon"), tsFinished);
    cbLaunchProgram->setObjectName(QStringLiteral("cbLaunchProgram"));
    cbLaunchProgram->setGeometry(left + 8, 150, right - 8, 22);
    cbLaunchProgram->setChecked(true);
    cbViewHelp = new QCheckBox(QStringLiteral("View Help File"), tsFinished);
    cbViewHelp->setObjectName(QStringLiteral("cbViewHelp"));
    cbViewHelp->setGeometry(left + 8, 176, right - 8, 22);
    cbViewHelp->setChecked(true);

    auto* bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("pnlBottom"));
    bottom->setGeometry(0, kPageHeight, kWidth, kHeight - kPageHeight);
    bottom->setFrameShape(QFrame::StyledPanel);
    btnPrev = new QPushButton(QStringLiteral("< Prev"), bottom);
    btnPrev->setObjectName(QStringLiteral("btnPrev"));
    btnPrev->setGeometry(kWidth - 288, 12, 86, 27);
    btnNext = new QPushButton(QStringLiteral("Next >"), bottom);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnNext->setGeometry(kWidth - 196, 12, 86, 27);
    btnNext->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), bottom);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(kWidth - 98, 12, 86, 27);
    connect(btnNext, &QPushButton::clicked, this, &TFarlakeSetupForm::btnNextClick);
    connect(btnPrev, &QPushButton::clicked, this, &TFarlakeSetupForm::btnPrevClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFarlakeSetupForm::btnCancelClick);
}

void TFarlakeSetupForm::FormCreate() {
    setWindowTitle(QString::fromUtf8(kFormCaption));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - kWidth) / 2, area.y() + (area.height() - kHeight) / 2);
    }
    OpenPage(tsWelcome);
    InstallDir = Installation::FindInstallDir();
    edtInstallPath->setText(ToQt(InstallDir));
    Finished = false;
    UpdateButtons();
}

void TFarlakeSetupForm::ShowPageOnly(QWidget* page) { pcMain->setCurrentWidget(page); }

void TFarlakeSetupForm::OpenPage(QWidget* page) {
    if (page == nullptr) return;
    pcMain->setCurrentWidget(page);
    if (page == tsWelcome) tsWelcomeShow();
    if (page == tsLicence) tsLicenceShow();
    if (page == tsLocation) tsLocationShow();
    if (page == tsProgress) tsProgressShow();
    if (page == tsFinished) tsFinishedShow();
}

void TFarlakeSetupForm::UpdateButtons() {
    btnNext->setEnabled(NextPage != nullptr);
    btnPrev->setEnabled(PrevPage != nullptr);
}

void TFarlakeSetupForm::tsWelcomeShow() {
    NextPage = tsLicence;
    PrevPage = nullptr;
    UpdateButtons();
}

void TFarlakeSetupForm::tsLicenceShow() {
    memoLicense->clear();
    memoLicense->setPlainText(ToQt(Installation::ReadLicenceText(settings_.Install.SetupFolder)));
    PrevPage = tsWelcome;
    NextPage = nullptr;
    rbDisagree->setChecked(true);
    btnNext->setEnabled(false);
    UpdateButtons();
}

void TFarlakeSetupForm::rgAgreeClick() {
    NextPage = rbAgree->isChecked() ? tsLocation : nullptr;
    UpdateButtons();
}

void TFarlakeSetupForm::tsLocationShow() {
    PrevPage = tsLicence;
    rbDisagree->setChecked(true);
    NextPage = tsProgress;
}

void TFarlakeSetupForm::btnBrowseClick() {
    std::string start = Installation::ShellFolder(Installation::kShellProgramFiles);
    struct stat st;
    if (::stat(start.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        start = QDir::homePath().toStdString();
    const std::string chosen = settings_.ChooseFolder(this, start);
    if (chosen.empty()) return;
    InstallDir = Installation::InstallDirFor(chosen);
    edtInstallPath->setText(ToQt(InstallDir));
}

void TFarlakeSetupForm::tsProgressShow() {
    NextPage = nullptr;
    PrevPage = nullptr;
    progressScale_ = 1;
    ProgressBar->setRange(0, 12);
    ProgressBar->setValue(0);
    UpdateButtons();
    btnCancel->setEnabled(false);
    lblStatus->setText(QString::fromUtf8(Installation::kStatusRegistry));

    Installation::TInstallChoices choices;
    choices.InstallDir = InstallDir;
    choices.StartMenu = cbxStartMenu->isChecked();
    choices.Desktop = cbxDesktop->isChecked();
    choices.CheckForUpdate = cbCheck4Update->isChecked();
    running_ = true;
    worker_ = std::thread([this, choices] {
        bool went = false;
        try {
            went = run_->Run(choices);
        } catch (...) {
            went = false;
        }
        QMetaObject::invokeMethod(
            this, [this, went] { RunEnded(went); }, Qt::QueuedConnection);
    });
}

void TFarlakeSetupForm::RunEnded(bool went) {
    if (worker_.joinable()) worker_.join();
    running_ = false;
    SetDownloadCancel(false);
    // Without its program nothing is installed, whatever else the run wrote.
    const bool installed = went && run_->ProgramInstalled();
    const bool problems = installed && !run_->Failures().empty();
    exitCode_ = !installed ? kExitNotInstalled : problems ? kExitProblems : kExitInstalled;
    // The pages say how it ended, not what it was doing.
    lblProgressNote->setText(QString::fromUtf8(!installed ? kProgressNotInstalledNote
                                               : problems ? kProgressProblemsNote
                                                          : kProgressDoneNote));
    imgFinished->setPixmap(PanelIcon(48, !problems));
    lblFinished->setText(QString::fromUtf8(problems ? kFinishedProblems : kFinishedThanks));
    if (installed) {
        NextPage = tsFinished;
    } else {
        // Nothing was installed, so nothing can be started or read: the way
        // out is Cancel.
        btnCancel->setEnabled(true);
    }
    UpdateButtons();
}

void TFarlakeSetupForm::SetDownloadCancel(bool enabled) {
    downloadCancel_ = enabled;
    btnCancel->setEnabled(enabled);
}

void TFarlakeSetupForm::CancelDownloadClick() {
    if (ShowBox(this, Installation::kCancelDownloadQuestion, TBoxKind::Confirmation,
                TBoxButtons::YesNo) != TBoxAnswer::Yes)
        return;
    run_->CancelDownload();
    ProgressBar->setValue(ProgressBar->maximum());
}

void TFarlakeSetupForm::tsFinishedShow() {
    NextPage = nullptr;
    PrevPage = nullptr;
    btnCancel->setText(QStringLiteral("Finish"));
    btnCancel->setEnabled(true);
    cbLaunchProgram->setChecked(true);
    Finished = true;
    UpdateButtons();
}

void TFarlakeSetupForm::btnNextClick() {
    OpenPage(NextPage);
    UpdateButtons();
}

void TFarlakeSetupForm::btnPrevClick() {
    OpenPage(PrevPage);
    UpdateButtons();
}

void TFarlakeSetupForm::btnCancelClick() {
    if (downloadCancel_) {
        CancelDownloadClick();
        return;
    }
    if (running_ || !btnCancel->isEnabled()) return;
    // Gone from the screen while the browser's launchers are waited for; what
    // no browser could be started for is shown before the program ends.
    closing_ = true;
    hide();
    const std::vector<std::string> failed = run_->FinishActions(
        InstallDir, Finished, cbLaunchProgram->isChecked(), cbViewHelp->isChecked());
    for (const std::string& address : failed)
        ShowBox(this, xqvUtils::NoBrowserText(address), TBoxKind::Warning, TBoxButtons::OK);
    QDialog::done(QDialog::Accepted);
}

void TFarlakeSetupForm::reject() {
    // Escape means the "Cancel" button, when it is there to press.
    if (btnCancel->isEnabled()) btnCancelClick();
}

void TFarlakeSetupForm::closeEvent(QCloseEvent* event) {
    if (closing_) {
        QDialog::closeEvent(event);
        return;
    }
    // Closed by the window manager: as "Cancel", never during the run.
    event->ignore();
    if (btnCancel->isEnabled()) btnCancelClick();
}

}  // namespace MainForm
