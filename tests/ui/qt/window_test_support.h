// What the window tests share: the windowed form run on a job, and the job
// thread's ways to act on the GUI thread and to answer a dialog once it is up.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <functional>

#include "ui/qt/windows_app.h"

namespace pellamar::windowtest {

inline char gProgramName[] = "pellamar_window_tests";
inline char* gArgv[] = {gProgramName, nullptr};

inline int RunJobInWindows(const std::function<int(UserInterface&)>& job) { return RunWithWindows(1, gArgv, job); }

// From the job thread: run `task` on the GUI thread and wait for it.
inline void OnGui(const std::function<void()>& task) {
    QMetaObject::invokeMethod(qApp, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

// From the job thread, before the call that opens a dialog: once a visible
// top-level T is there, `act` is called on it on the GUI thread until it
// returns true (it may wait for the dialog to fill in).
template <class T>
void WhenShown(std::function<bool(T*)> act) {
    QMetaObject::invokeMethod(
        qApp,
        [act = std::move(act)] {
            auto* timer = new QTimer(qApp);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            QObject::connect(timer, &QTimer::timeout, [timer, act, deadline] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* shown = qobject_cast<T*>(widget);
                    if (shown != nullptr && shown->isVisible() && act(shown)) {
                        timer->deleteLater();
                        timer->stop();
                        return;
                    }
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << "the expected dialog did not come up, or was never ready";
                    timer->stop();
                    timer->deleteLater();
                    // Let the job go on rather than hang the test.
                    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
                }
            });
            timer->start(10);
        },
        Qt::QueuedConnection);
}

inline bool PressButton(QMessageBox* box, QMessageBox::StandardButton which) {
    QAbstractButton* button = box->button(which);
    if (button == nullptr) return false;
    button->click();
    return true;
}

}  // namespace pellamar::windowtest
