#include "ui/qt/plot_image_ui.h"

#include <clocale>

#include <QFile>
#include <QGuiApplication>

#include "io/plot_layout.h"
#include "ui/qt/plot_painter.h"

namespace pellamar {

bool PlotImageUI::SavePlotImage(const PlotData& plot, const std::string& path) {
    return WritePlotImage(plot, MakePlotLayout(plot), QFile::decodeName(path.c_str()));
}

int RunWithPlotImages(int argc, char** argv, UserInterface& terminal,
                      const std::function<int(UserInterface&)>& job) {
    // No display is used, whatever the environment names.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = argc;
    QGuiApplication app(qtArgc, argv);
    // Qt takes the locale of the environment; numbers keep a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    PlotImageUI ui(terminal);
    return job(ui);
}

}  // namespace pellamar
