// The windows as a library of their own, loaded only when a window is shown
// or a plot image drawn: a run in the terminal does not load Qt (its loading
// and set-up cost milliseconds of every start). This header names the
// library's entry points and their types; it includes no Qt.
#pragma once

#include <functional>

#include "io/user_interface.h"

namespace pellamar {

// The library's file, beside the program.
inline constexpr const char* kWindowsLibraryFile = "libpellamar-windows.so";

using WindowsJob = std::function<int(UserInterface&)>;

// What the library gives: WindowsAvailable, RunWithWindows and
// RunWithPlotImages (ui/qt/windows_app.h, ui/qt/plot_image_ui.h).
struct WindowsEntries {
    bool (*windowsAvailable)();
    int (*runWithWindows)(int argc, char** argv, const WindowsJob& job);
    int (*runWithPlotImages)(int argc, char** argv, UserInterface& terminal, const WindowsJob& job);
};

}  // namespace pellamar

// The one symbol the program looks up in the library.
extern "C" const pellamar::WindowsEntries* PellamarWindowsEntries();
