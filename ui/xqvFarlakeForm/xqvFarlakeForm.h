// TFarlakeForm: the main window's About page, the first page it shows: the
// program's version and build, the version of the installed filter rules
// (the engine), and the message counters, refreshed whenever a session
// reports its counts (program message 1327).
//
// Threads: GUI thread only. Ownership: made by the main window when the page
// opens, freed when another page replaces it; it borrows nothing beyond the
// call.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "core/xqvOptions/xqvOptions.h"

class QGroupBox;
class QLabel;

namespace xqvFarlakeForm {

// The engine version as shown: v div 100, '.', v mod 100 (105: "1.5", 110: "1.10").
std::string EngineVersionText(int32_t version);

// Version and build from a file version text of four dot-separated numbers
// ("1.0.0.79": "v1.0" and "79"); both empty for any other text.
struct TVersionTexts {
    std::string Version;
    std::string Build;
};
TVersionTexts VersionTexts(const std::string& fileVersion);

class TFarlakeForm : public QWidget, public xqvOptions::IProgramMessageReceiver {
    Q_OBJECT
  public:
    // programFile: the file whose version is shown.
    explicit TFarlakeForm(std::string programFile, QWidget* parent = nullptr);

    void ShowStatistics();
    void ShowVersions();

    // xqvOptions::IProgramMessageReceiver: 1327 refreshes the counters.
    void ProgramMessage(platform::messages::TMessage& message) override;

    QLabel *edVersion = nullptr, *edBuild = nullptr, *lblEngineVersion = nullptr;
    QGroupBox* pnl_About = nullptr;
    QLabel *lblTotal = nullptr, *lblSPAM = nullptr, *lblHam = nullptr;

  private:
    std::string programFile_;
};

// Registers the page with the main window's page table.
void RegisterAboutPage();

}  // namespace xqvFarlakeForm
