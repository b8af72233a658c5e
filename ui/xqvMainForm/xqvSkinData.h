// TSkinDataModule's stored skins as Qt style sheets: the main window's and its
// pages' look (StoredSkin_Main), the message boxes of the pages and their
// dialogs (StoredSkin_Dialogs) and those of the main window (StoredSkin_Tool).
//
// Threads: constant data, any thread.
#pragma once

namespace xqvSkinData {

inline constexpr const char* kStoredSkinMain = R"(
#FarlakeQuillonMainForm { background: #e9eef6; }
#NavigationPanel {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #2b3f66, stop:1 #3d5585);
    border-right: 1px solid #1d2b47;
}
#NavigationPanel QPushButton {
    color: #ffffff;
    text-align: left;
    padding-left: 12px;
    border: 1px solid #4a669a;
    border-radius: 4px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5572a8, stop:1 #3b5486);
}
#NavigationPanel QPushButton:hover { background: #6a88c0; }
#NavigationPanel QPushButton:checked {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f5c451, stop:1 #e39a1c);
    color: #1d2b47;
    border-color: #b77a10;
}
#NavigationPanel QPushButton:disabled { color: #8797b5; background: #34476e; }
#pnlMain { background: #f7f9fc; }
)";

inline constexpr const char* kStoredSkinDialogs = R"(
QMessageBox { background: #f4f7fc; font-family: Arial; font-size: 14px; }
QMessageBox QPushButton { min-width: 72px; padding: 3px 10px; }
)";

inline constexpr const char* kStoredSkinTool = R"(
QMessageBox { background: #eef2f9; font-family: Arial; font-size: 14px; }
QMessageBox QPushButton { min-width: 72px; padding: 3px 10px; }
)";

}  // namespace xqvSkinData
