#include "ui/qt/windows_app.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include <QApplication>
#include <QTimer>

#include "ui/qt/main_window.h"
#include "ui/qt/window_ui.h"

namespace pellamar {

namespace {

// Exit status of a run whose main window was closed before the job ended.
constexpr int kWindowClosedStatus = 1;

// After the main window is closed the job stops at its next call to the
// windows; a job that is deep in a computation and does not get there in this
// time is cut short.
constexpr int kCloseGraceMilliseconds = 5000;

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool WindowsAvailable() { return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

int RunWithWindows(int argc, char** argv, const std::function<int(UserInterface&)>& job) {
    int status = 0;
    std::exception_ptr failure;
    bool closed = false;
    {
        int qtArgc = argc;
        QApplication app(qtArgc, argv);
        // Qt takes the locale of the environment; the program reads and
        // writes numbers with a decimal point whatever it is.
        std::setlocale(LC_NUMERIC, "C");
        // The job decides when the program ends, not the last window.
        QApplication::setQuitOnLastWindowClosed(false);

        MainWindow window;
        WindowUI ui(window);
        std::atomic<bool> finished{false};

        window.SetCloseHandler([&] {
            if (finished.load() || closed) return;
            closed = true;
            ui.Abandon();
            QTimer::singleShot(kCloseGraceMilliseconds, &app, [&] {
                if (finished.load()) return;
                std::cout.flush();
                std::cerr.flush();
                std::fflush(nullptr);
                std::_Exit(kWindowClosedStatus);
            });
        });
        window.show();

        std::thread worker([&] {
            try {
                status = job(ui);
            } catch (...) {
                failure = std::current_exception();
            }
            QMetaObject::invokeMethod(
                &app,
                [&] {
                    ui.FlushLog();
                    finished.store(true);
                    QApplication::quit();
                },
                Qt::QueuedConnection);
        });
        QApplication::exec();
        worker.join();
    }
    if (closed) return kWindowClosedStatus;
    if (failure) std::rethrow_exception(failure);
    return status;
}

}  // namespace pellamar
