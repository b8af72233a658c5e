#include "setup/uninstaller/Boxes/Boxes.h"

#include "setup/installer/MessageBoxes/MessageBoxes.h"

namespace Boxes {

Uninstallation::TBoxAnswer TMessageBoxes::MessageBox(const std::string& caption,
                                                     const std::string& text,
                                                     Uninstallation::TBoxKind kind,
                                                     Uninstallation::TBoxButtons buttons,
                                                     bool topmost) {
    return MessageBoxes::ShowMessageBox(nullptr, caption, text, kind, buttons, topmost);
}

}  // namespace Boxes
