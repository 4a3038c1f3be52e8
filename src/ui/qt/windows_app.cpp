#include "ui/qt/windows_app.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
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

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// True when a local stream socket at `path` accepts a connection; `abstract`
// for the abstract name space of Linux.
bool Connects(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return false;
    const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(socket);
    return connected;
}

// An X display "[host]:number[.screen]". A local one must have its server
// listening (Qt ends the program outright when it cannot connect); a display
// on another host is taken as it is.
bool XDisplayReachable(const std::string& display) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix") return true;
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    const std::string path = "/tmp/.X11-unix/X" + number;
    return Connects(path, true) || Connects(path, false);
}

// A Wayland display: a socket name under XDG_RUNTIME_DIR, or an absolute path.
bool WaylandDisplayReachable(const std::string& display) {
    if (display.front() == '/') return Connects(display, false);
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    return !runtime.empty() && Connects(runtime + "/" + display, false);
}

}  // namespace

bool WindowsAvailable() {
    if (!Variable("QT_QPA_PLATFORM").empty()) return true;
    const std::string x = Variable("DISPLAY");
    const std::string wayland = Variable("WAYLAND_DISPLAY");
    return (!x.empty() && XDisplayReachable(x)) || (!wayland.empty() && WaylandDisplayReachable(wayland));
}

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
            if (finished.load()) {
                QApplication::quit();  // the final plot was still up
                return;
            }
            if (closed) return;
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
                    // The final fit stays on screen until the user closes it.
                    PlotWindow* plot = ui.plotWindow();
                    if (plot != nullptr && plot->isVisible() && !closed) {
                        QObject::connect(plot, &QObject::destroyed, &app, [] { QApplication::quit(); });
                        return;
                    }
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
