#include "setup/uninstaller/Boxes/Boxes.h"

#include "setup/installer/MainForm/MessageBoxes.h"

namespace Boxes {

Uninstallation::TBoxAnswer TMessageBoxes::MessageBox(const std::string& caption,
                                                     const std::string& text,
                                                     Uninstallation::TBoxKind kind,
                                                     Uninstallation::TBoxButtons buttons,
                                                     bool topmost) {
    return MainForm::ShowMessageBox(nullptr, caption, text, kind, buttons, topmost);
}

}  // namespace Boxes
