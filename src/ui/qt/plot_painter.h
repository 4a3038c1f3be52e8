// The drawing of the pattern plot with QPainter, shared by the plot window,
// the image files it saves and the image written without a display: the
// frame and its scales, the observed points in red, the calculated and
// difference curves in black, one row of green Bragg marks per phase, the
// titles and the legend, at the places the plot layout gives.
#pragma once

#include <QColor>
#include <QPointF>
#include <QSize>
#include <QString>

#include "io/plot_data.h"
#include "io/plot_layout.h"

class QPainter;

namespace pellamar {

inline const QColor kObservedColour(255, 0, 0);
inline const QColor kCurveColour(0, 0, 0);
inline const QColor kBraggColour(0, 128, 0);

// The size of an image written without a window.
inline constexpr QSize kPlotImageSize(1200, 700);

// A marker of `kind` at `at`, in the pen's colour, r = 0.002 size of `unit`
// pixels: 1 plus, 2 cross, 3 both, 4 circle, 5 filled circle, 6 square,
// 7 filled square, 8 vertical bar of half-length 2r.
void DrawMarker(QPainter& painter, QPointF at, int kind, double size, double unit);

// Paints the plot on a white area of `size` pixels.
void PaintPlot(QPainter& painter, QSize size, const PlotData& plot, const PlotLayout& layout);

// Writes the plot to `path`: an SVG drawing when the name ends in ".svg"
// (where the build has Qt's SVG module), else a PNG image. False on failure.
bool WritePlotImage(const PlotData& plot, const PlotLayout& layout, const QString& path,
                    QSize size = kPlotImageSize);

// True when this build can write SVG drawings.
bool CanWriteSvg();

}  // namespace pellamar
