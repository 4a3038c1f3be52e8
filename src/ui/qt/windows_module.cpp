/*
 * Exports the single lookup function, which returns a pointer to a static table of entry points
 * built on its first call.
 */
#include "ui/qt/windows_module.h"

#include "ui/qt/plot_image_ui.h"
#include "ui/qt/windows_app.h"

extern "C" __attribute__((visibility("default"))) const pellamar::WindowsEntries* PellamarWindowsEntries() {
    static const pellamar::WindowsEntries entries{&pellamar::WindowsAvailable, &pellamar::RunWithWindows,
                                                  &pellamar::RunWithPlotImages};
    return &entries;
}
