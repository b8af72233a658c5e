// unquill1: the uninstaller. It removes what the installer recorded, after
// giving the mail clients their own settings back and closing the tray
// program; its exit code says how it ended (Uninstallation::TExitCode).
#include <QApplication>

#include "platform/shell/Xdg.h"
#include "setup/uninstaller/Boxes/Boxes.h"
#include "setup/uninstaller/Uninstallation/Uninstall.h"

int main(int argc, char** argv) {
    // Started without a login session's runtime folder (su, sudo -i): the one
    // quillon falls back to, so that its bus and its lock are found.
    platform::shell::UseRuntimeFolder();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon Uninstall"));
    Boxes::TMessageBoxes boxes;
    Uninstallation::TUninstallRun run(boxes);
    return run.Run();
}
