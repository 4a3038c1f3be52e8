#include "ui/qt/plot_image_ui.h"

#include <clocale>

#include <QFile>
#include <QGuiApplication>
#include <QString>

#include "io/plot_layout.h"
#include "ui/qt/plot_painter.h"

namespace pellamar {

namespace {

QtMessageHandler qtHandler = nullptr;

// A batch run that draws plot images ends normally with nothing on standard
// error. Qt tells a user without XDG_RUNTIME_DIR (a job run as root from a
// script) where it put its runtime folder instead: that notice is about Qt's
// set-up, not the run, and is left out. Qt's other messages pass as before.
void LeaveOutSetUpNotices(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    if (qtHandler != nullptr) qtHandler(type, context, text);
}

}  // namespace

bool PlotImageUI::SavePlotImage(const PlotData& plot, const std::string& path) {
    return WritePlotImage(plot, MakePlotLayout(plot), QFile::decodeName(path.c_str()));
}

int RunWithPlotImages(int argc, char** argv, UserInterface& terminal,
                      const std::function<int(UserInterface&)>& job) {
    // No display is used, whatever the environment names.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qtHandler = qInstallMessageHandler(LeaveOutSetUpNotices);
    int qtArgc = argc;
    QGuiApplication app(qtArgc, argv);
    // Qt takes the locale of the environment; numbers keep a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    PlotImageUI ui(terminal);
    return job(ui);
}

}  // namespace pellamar
