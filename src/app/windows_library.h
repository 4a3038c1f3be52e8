// The library of the windows (ui/qt/windows_module.h), loaded when a run
// shows a window or draws a plot image, never for a run in the terminal.
#pragma once

#include <string>

#include "ui/qt/windows_module.h"

namespace pellamar {

// The library's entries, or nullptr with the reason in `problem`. The
// library is looked for only beside the program itself (never on a search
// path the environment sets).
const WindowsEntries* LoadWindowsLibrary(std::string& problem);

}  // namespace pellamar
