// quillon: the tray program.
#include <QApplication>
#include <string>
#include <vector>

#include "core/Quillon/Quillon.h"
#include "platform/process/ProgramFolder.h"
#include "platform/shell/Xdg.h"
#include "ui/QtAdapter/QtProgramHost.h"

int main(int argc, char** argv) {
    // Started without a login session's runtime folder: take the one every
    // start of this user falls back to, so that Qt, the session bus at its
    // "bus" and the programs we start agree with the single-instance lock.
    // No other thread runs yet.
    platform::shell::UseRuntimeFolder();
    QApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    Quillon::TStartupSettings settings;
    settings.ProgramFile = platform::process::ProgramFolder() + "quillon";
    // Debian's; started only when there is no session bus.
    settings.BusDaemon = "/usr/bin/dbus-daemon";
    int code = 0;
    {
        Quillon::TProgram program;
        QtAdapter::TQtProgramHost host;
        code = Quillon::ProgramMain(args, host, program, settings);
    }
    return code;
}
