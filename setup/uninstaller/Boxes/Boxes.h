// The uninstaller's message boxes on the desktop: plain Qt message boxes
// without a parent window (the uninstaller has none).
//
// Threads: the GUI thread, with a QApplication made.
#pragma once

#include "setup/uninstaller/Uninstallation/Uninstall.h"

namespace Boxes {

class TMessageBoxes final : public Uninstallation::IUninstallerUI {
  public:
    Uninstallation::TBoxAnswer MessageBox(const std::string& caption, const std::string& text,
                                          Uninstallation::TBoxKind kind,
                                          Uninstallation::TBoxButtons buttons,
                                          bool topmost) override;
};

}  // namespace Boxes
