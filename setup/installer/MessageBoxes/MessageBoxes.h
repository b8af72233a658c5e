// The installer's and the uninstaller's message boxes on Qt: a plain
// QMessageBox with the caption, icon and buttons asked for, its text shown as
// plain text with CR LF (and a lone CR) as line breaks. Enter answers with
// the default button: No for a confirmation with Yes and No (it warns against
// what Yes does), as the program's own boxes do; else the first button.
//
// Threads: the GUI thread only.
#pragma once

#include <string>

#include "setup/installer/Installation/MessageBox.h"

class QWidget;

namespace MessageBoxes {

// Shows the box modally and returns the button that closed it; closing it
// without a button gives No, Cancel or OK (Refusal). topmost keeps it above
// other windows, as a system-modal box would be.
Installation::TBoxAnswer ShowMessageBox(QWidget* parent, const std::string& caption,
                                        const std::string& text, Installation::TBoxKind kind,
                                        Installation::TBoxButtons buttons, bool topmost = false);

// What a question answers when nobody can answer it any more.
Installation::TBoxAnswer Refusal(Installation::TBoxButtons buttons);

}  // namespace MessageBoxes
