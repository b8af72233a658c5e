// TOptionsFrom: the main window's Options page. Every control shows one option
// of the options store, read when the page is made, and writes it back as soon
// as the user changes it (there is no Apply). Loading writes nothing. Number
// fields keep to their sound ranges and are written when their editing ends.
// The page also sets the filter sensitivity (rules/local.cf), opens the
// program-updates web page and runs the rules update with its gauge.
//
// Threads: GUI thread only. The rules update's status line and the update
// itself run on threads of their own and report back through the page's own
// dispatcher; while the update runs, the page and the main window's
// navigation are disabled.
// Ownership: the main window makes the page when it is opened and frees it
// when another page replaces it; the page borrows the window (and, through
// it, the options store). Freeing the page cancels an update under way.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/xqvRules/RulesUpdateThread.h"
#include "shared/InetDownloads/InetDownloads.h"
#include "ui/xqvUpdateCheck/WebPages.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;

namespace InetDownloads {
class TDownloadThread;
}
namespace QtAdapter {
class TQtDispatcher;
}
namespace ShapedForm {
class TLinkLabel;
}
namespace xqvMainForm {
class TFarlakeQuillonMainForm;
}

namespace xqvOptionsForm {

inline constexpr const char* kNoConnectionText = "Please connect to the Internet and try again.";
inline constexpr const char* kUpToDateText = "Your software definitions are up to date.";
inline constexpr const char* kDeleteAutomaticallyText =
    "You seleted to delete suspected SPAM messages\r\nautomatically. Depending on SPAM "
    "filter\r\nsensetivity level, you can lose some\r\nlegimate E-mail messages. Please select "
    "\"NO\"\r\nto temporarely place suspected SPAM in\r\nQuarantine for review.\r\n\r\n         "
    "Do you want to proceed?";
// The gauge's maximum when the status line names none.
inline constexpr int kDefaultGaugeMaximum = 2560;

// Sound ranges of the number fields.
inline constexpr int kMinKilobytes = 1;
inline constexpr int kMaxKilobytes = 4194303;  // below 4 GiB in bytes
inline constexpr int kMinDays = 1;
inline constexpr int kMaxDays = 3650;

// The gauge's maximum from the status line: field 3 when it is a number above
// 0, kDefaultGaugeMaximum otherwise.
int GaugeMaximum(const std::string& statusLine);

// What the page tells the user when a rules update has ended; empty: nothing.
std::string RulesUpdateMessage(const xqvRules::TRulesUpdateResult& result);

class TOptionsFrom : public QWidget {
    Q_OBJECT
  public:
    // owner may be null (pictures): then only the static options are read
    // and written, and the sensitivity is read from the program folder.
    explicit TOptionsFrom(xqvMainForm::TFarlakeQuillonMainForm* owner, QWidget* parent = nullptr);
    ~TOptionsFrom() override;

    void LoadOptions();
    void ShowTabMarker();
    // The sheets: 0 Program, 1 Filter, 2 Sensitivity.
    int ActiveSheet() const;
    // Whether a rules update is under way.
    bool Updating() const { return updating_; }
    // Bounds of the update's downloads (tests shorten them).
    InetDownloads::TDownloadLimits Limits;

    // Tabs
    ShapedForm::TLinkLabel *Image1 = nullptr, *Image2 = nullptr, *Image3 = nullptr;
    QLabel *iProgram = nullptr, *iFilter = nullptr, *iSensetivity = nullptr;
    QStackedWidget* PageControl = nullptr;
    QWidget *tsProgram = nullptr, *tsFilter = nullptr, *tsSensetivity = nullptr;
    // Program
    QCheckBox *cbLoadAtStartup = nullptr, *cbDisableSplash = nullptr, *cbShowTooltips = nullptr,
              *cbDisplayProgress = nullptr, *cbLog = nullptr, *cbAutoupdate = nullptr;
    QPushButton *btnUpdateProgram = nullptr, *btnUpdateEngine = nullptr;
    QProgressBar* Gauge = nullptr;
    // Filter
    QCheckBox *cbDontScan = nullptr, *cbDontStore = nullptr, *cbDeleteFromQuarantine = nullptr,
              *cbDeleteFromDeliveryLog = nullptr, *cbDeleteBlacklisted = nullptr,
              *cbResolveDNS = nullptr;
    QSpinBox *edMaxSize = nullptr, *edMaxSizeDeliveryLog = nullptr, *edMaxDaysQuarantine = nullptr,
             *edMaxDaysDeliveryLog = nullptr;
    QRadioButton *rbMove2Quarantine = nullptr, *rbDeleteAutomatically = nullptr;
    // Sensitivity
    QSlider* slTreshold = nullptr;
    std::array<ShapedForm::TLinkLabel*, 5> lbLevel{};  // lbLevel[0] is lbLevel1

  protected:
    // A number still being edited when the page goes (another page, the
    // tray) is written as if its editing had ended.
    void hideEvent(QHideEvent* event) override;

  private:
    void Image2Click();
    void Image1Click();
    void Image3Click();
    void ShowSheet(int index);

    void cbDontScanClick();
    void cbDontStoreClick();
    void cbDeleteFromQuarantineClick();
    void cbDeleteFromDeliveryLogClick();
    void rbMove2QuarantineClick();
    void rbDeleteAutomaticallyClick();
    void slTresholdChange(int level);
    void btnUpdateProgramClick();
    void btnUpdateEngineClick();

    void StatusLineArrived(const std::string& reply);
    void DownloadProgress(int64_t bytes);
    void RulesUpdateDone(const xqvRules::TRulesUpdateResult& result);
    void FinishUpdate();
    std::string ProgramFile() const;
    int ReadSensitivity() const;

    QPointer<xqvMainForm::TFarlakeQuillonMainForm> owner_;
    bool updating_ = false;
    // Limits of the check under way: Limits with the end its two fetches of
    // the status line share.
    InetDownloads::TDownloadLimits checkLimits_;
    std::unique_ptr<QtAdapter::TQtDispatcher> dispatcher_;
    // After the dispatcher, so that they end before it goes.
    xqvUpdateCheck::TWebPages webPages_;
    std::unique_ptr<InetDownloads::TDownloadThread> statusDownload_;
    std::unique_ptr<xqvRules::TRulesUpdateThread> rulesUpdate_;
};

// Registers the page with the main window's page table.
void RegisterOptionsPage();

}  // namespace xqvOptionsForm
