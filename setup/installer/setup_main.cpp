// setup: the installer wizard. It installs Quillon from the folder it is
// started from (the setup folder), which holds the program files and the
// distributor's files; its exit code says how the run ended
// (MainForm::TSetupExitCode).
#include <QApplication>

#include "platform/shell/Xdg.h"
#include "setup/installer/Installation/DistributionCodes.h"
#include "setup/installer/Installation/InstallManifest.h"
#include "setup/installer/Installation/ShellFolders.h"
#include "setup/installer/MainForm/MainForm.h"

int main(int argc, char** argv) {
    // Started without a login session's runtime folder (su, sudo -i): the one
    // quillon falls back to, so that a running quillon is found on its bus.
    platform::shell::UseRuntimeFolder();
    const std::string folder = Installation::SetupFolder();
    Installation::TInstallManifest manifest;
    // The distributor's codes come first, before the window exists. A record
    // that cannot be used stops the run before it writes anything.
    Installation::StartSetup(folder, manifest);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon Setup"));
    MainForm::TSetupFormSettings settings;
    settings.Install.SetupFolder = folder;
    MainForm::TFarlakeSetupForm form(manifest, settings);
    form.show();
    form.exec();
    return form.ExitCode();
}
