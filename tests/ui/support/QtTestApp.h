// The one QApplication of a widget test program, made on first use on Qt's
// offscreen platform, so that the tests need no display. It is kept until the
// process ends: widgets of later tests need it, and tearing it down among the
// other statics at exit gains nothing.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <functional>

namespace uitest {

inline QApplication& TestApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A fixture base that makes sure the application exists before any member
// widget of the fixture is built.
struct TUsesApp {
    TUsesApp() { TestApp(); }
};

// Runs the event loop until done() holds; false when it still does not after a
// generous bound (a hung test, not a time measurement).
inline bool ProcessEventsUntil(const std::function<bool()>& done, int boundMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace uitest
