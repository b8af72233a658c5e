// The installer's wizard window TFarlakeSetupForm: five pages (welcome,
// licence, install location and options, progress, finish) that the user
// moves through with "< Prev", "Next >" and "Cancel" (later "Finish") only.
// The progress page runs the installation (Installation/InstallRun.h) on a
// worker thread, so the window stays alive while files are copied and the
// learning database downloads; the run reaches the window only through the
// IInstallerUI the form gives it, whose calls come back to the GUI thread.
//
// Threads: the GUI thread, apart from the run's worker. Destroying the form
// while a run is going abandons its open questions and waits for it.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "setup/installer/Installation/InstallRun.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;

namespace Installation {
class TInstallManifest;
}

namespace MainForm {

inline constexpr const char* kFormCaption = "Farlake Quillon Installation";
inline constexpr const char* kMessageCaption = "Quillon Setup";

// The progress page's note during the run and after it, by outcome.
inline constexpr const char* kProgressWaitNote =
    "Please wait while Setup installs Quillon on your computer.";
inline constexpr const char* kProgressDoneNote = "Setup has installed Quillon on your computer.";
inline constexpr const char* kProgressProblemsNote =
    "Setup has installed Quillon on your computer, but some steps failed.";
inline constexpr const char* kProgressNotInstalledNote =
    "Setup has not installed Quillon on your computer.";
// The finish panel's first text: after a run that went through, and after one
// with failures (its icon is then a warning sign, not the tick).
inline constexpr const char* kFinishedThanks =
    "Thank you for using Quillon. We hope this provides you with enhanced privacy, performance "
    "and peace of mind. We encourage you to";
inline constexpr const char* kFinishedProblems =
    "Quillon was installed, but not every step went through: the list was shown when the "
    "installation ended. Run Setup again once they are mended. We encourage you to";

// The exit codes of setup, one per outcome.
enum TSetupExitCode : int {
    kExitInstalled = 0,     // installed; also when cancelled before anything was written
    kExitProblems = 1,      // installed, but steps failed (the run listed them)
    kExitNotInstalled = 2,  // the checks stopped the run, quillon was kept running, or the
                            // main program could not be written
};

struct TSetupFormSettings {
    // The run's settings; SetupFolder is where License.txt and the files come from.
    Installation::TInstallSettings Install;
    // Chooses a folder, starting at start; empty when the user cancels. The
    // default is the desktop's folder dialog.
    std::function<std::string(QWidget* owner, const std::string& start)> ChooseFolder;
};

class TQtInstallerUI;

class TFarlakeSetupForm : public QDialog {
    Q_OBJECT

  public:
    TFarlakeSetupForm(Installation::TInstallManifest& manifest, TSetupFormSettings settings,
                      QWidget* parent = nullptr);
    ~TFarlakeSetupForm() override;

    // Pages and controls, by the names the handlers use.
    QStackedWidget* pcMain = nullptr;
    QWidget* tsWelcome = nullptr;
    QWidget* tsLicence = nullptr;
    QWidget* tsLocation = nullptr;
    QWidget* tsProgress = nullptr;
    QWidget* tsFinished = nullptr;
    QPlainTextEdit* memoLicense = nullptr;
    QGroupBox* rgAgree = nullptr;
    QRadioButton* rbAgree = nullptr;
    QRadioButton* rbDisagree = nullptr;
    QLineEdit* edtInstallPath = nullptr;
    QToolButton* btnBrowse = nullptr;
    QCheckBox* cbxStartMenu = nullptr;
    QCheckBox* cbxDesktop = nullptr;
    QCheckBox* cbCheck4Update = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* lblProgressNote = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* imgFinished = nullptr;
    QLabel* lblFinished = nullptr;
    QCheckBox* cbLaunchProgram = nullptr;
    QCheckBox* cbViewHelp = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnPrev = nullptr;

    // The page "Next >" opens (none disables it) and the one "< Prev" opens.
    QWidget* NextPage = nullptr;
    QWidget* PrevPage = nullptr;
    // The chosen install folder, without a trailing '/'.
    std::string InstallDir;
    bool Finished = false;

    const Installation::TInstallRun& InstallRun() const { return *run_; }
    // True while the installation runs on its worker.
    bool Running() const { return running_; }
    // How setup ends (TSetupExitCode), from the run's outcome.
    int ExitCode() const { return exitCode_; }

    // Shows a page without its show handler: for pictures of the pages.
    void ShowPageOnly(QWidget* page);

  public slots:
    void btnNextClick();
    void btnPrevClick();
    void btnCancelClick();
    void btnBrowseClick();
    void rgAgreeClick();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void BuildPages();
    void FormCreate();
    void OpenPage(QWidget* page);
    void UpdateButtons();
    void tsWelcomeShow();
    void tsLicenceShow();
    void tsLocationShow();
    void tsProgressShow();
    void tsFinishedShow();
    void CancelDownloadClick();
    void RunEnded(bool went);
    void SetDownloadCancel(bool enabled);

    friend class TQtInstallerUI;

    Installation::TInstallManifest& manifest_;
    TSetupFormSettings settings_;
    std::unique_ptr<TQtInstallerUI> ui_;
    std::unique_ptr<Installation::TInstallRun> run_;
    std::thread worker_;
    bool running_ = false;
    bool downloadCancel_ = false;
    bool closing_ = false;
    // Progress values are 64-bit; the bar's are divided by this.
    int64_t progressScale_ = 1;
    int exitCode_ = kExitInstalled;
};

}  // namespace MainForm
