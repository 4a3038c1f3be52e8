// The windowed form of the program: the main log window, the dialogs and the
// message box in Qt 6 Widgets. The job runs on its own thread so that the
// windows stay responsive; a question blocks that thread until it is answered.
#pragma once

#include <functional>

#include "io/user_interface.h"

namespace pellamar {

// True when a Qt platform can be opened (a display, or QT_QPA_PLATFORM set).
bool WindowsAvailable();

// Creates the application and the main window, runs `job` on a worker thread
// with a UserInterface that talks to the windows, and returns the job's exit
// status once it has finished and the windows are closed.
int RunWithWindows(int argc, char** argv, const std::function<int(UserInterface&)>& job);

}  // namespace pellamar
