/*
 * Paints the pattern plot on any QPainter device, turning fractions of the drawing area into
 * pixels through Area. PaintPlot fills the area white, then draws the axes, the curves and the
 * titles in that order, so each later layer lies over the earlier ones, and it restores the
 * painter's state at the end. DrawMarker is shared by the data points, the Bragg marks and the
 * legend samples, so each sample looks like its plot entry. WritePlotImage picks SVG or PNG from
 * the file name, sets up the device and then calls PaintPlot.
 */
#include "ui/qt/plot_painter.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#ifdef PELLAMAR_HAVE_QT_SVG
#include <QSvgGenerator>
#endif

namespace pellamar {

namespace {

// The serif hint guides the font matcher when the named face is not installed.
QFont PlotFont(const char* face, int points) {
    QFont font(QString::fromLatin1(face));
    font.setStyleHint(QFont::Serif);
    font.setPointSize(points);
    return font;
}

// Fractions of the drawing area to pixels.
struct Area {
    double w, h;
    // (0.5, 0.5) in a 1200 by 700 area is the pixel (600, 350).
    QPointF At(double x, double y) const { return {x * w, y * h}; }
};

// Text with its top-left corner at (x, y), on `background` when it is valid.
void WriteText(QPainter& painter, const Area& area, const QString& text, double x, double y, const QColor& colour,
               const QColor& background = QColor()) {
    // Measured with the painter's current font, so callers set the font first.
    const QFontMetricsF metrics(painter.font());
    const QPointF corner = area.At(x, y);
    // The background covers the text's box, hiding any curve under a legend entry.
    if (background.isValid()) painter.fillRect(QRectF(corner, metrics.size(0, text)), background);
    painter.setPen(colour);
    // drawText places the baseline, so the ascent is added to put the top of the text at y.
    painter.drawText(corner + QPointF(0.0, metrics.ascent()), text);
}

void DrawAxes(QPainter& painter, const Area& area, const PlotLayout& layout) {
    constexpr double L = PlotLayout::L, T = PlotLayout::T, R = PlotLayout::R, B = PlotLayout::B;
    // The frame's width follows the height but is at least one pixel: 2.1 pixels at 700 high.
    QPen frame(kCurveColour, std::max(1.0, 0.003 * area.h));
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(area.At(L, T), area.At(R, B)));
    const std::size_t xCount = layout.xTicks.size(), yCount = layout.yTicks.size();
    // The first and last entries are not drawn; each tick goes 0.01 inward from both opposite
    // sides of the frame.
    for (std::size_t k = 1; k + 1 < xCount; ++k) {
        const double X = layout.xTicks[k];
        painter.drawLine(area.At(X, B), area.At(X, B - 0.01));
        painter.drawLine(area.At(X, T), area.At(X, T + 0.01));
    }
    for (std::size_t k = 1; k + 1 < yCount; ++k) {
        const double Y = layout.yTicks[k];
        painter.drawLine(area.At(L, Y), area.At(L + 0.01, Y));
        painter.drawLine(area.At(R - 0.01, Y), area.At(R, Y));
    }
    painter.setFont(PlotFont("Times New Roman", 12));
    // Both axes' labels share the 12-point font and the curve colour.
    for (const auto* labels : {&layout.xLabels, &layout.yLabels}) {
        for (const AxisLabel& label : *labels) {
            WriteText(painter, area, QString::fromStdString(label.text), label.x, label.y, kCurveColour);
        }
    }
}

void DrawCurves(QPainter& painter, const Area& area, const PlotData& plot, const PlotLayout& layout) {
    constexpr double L = PlotLayout::L, T = PlotLayout::T, R = PlotLayout::R, B = PlotLayout::B;
    // The whole plot keeps every point inside the frame (clamped); a zoomed
    // view cuts at the frame instead.
    if (layout.zoomed) painter.setClipRect(QRectF(area.At(L, T), area.At(R, B)));
    // Points outside the frame in x are dropped in either mode; only y is clamped or clipped.
    auto visible = [&](double X) { return X >= L && X <= R; };
    auto clampY = [&](double Y) { return layout.zoomed ? Y : std::clamp(Y, T, B); };
    // The smaller side sets marker sizes, so markers stay round whatever the aspect ratio.
    const double unit = std::min(area.w, area.h);

    painter.setPen(QPen(kObservedColour, 1.0));
    for (std::size_t i = 0; i < plot.size(); ++i) {
        const double X = layout.X(plot.x[i]);
        // Open circles of size 1.5: r = 0.003 of the unit, 2.1 pixels at 700.
        if (visible(X)) DrawMarker(painter, area.At(X, clampY(layout.Y(plot.yobs[i]))), 4, 1.5, unit);
    }

    // A generic lambda, so the calculated and difference curves use the same builder; left-out
    // points make the line join the nearest visible neighbours.
    auto polyline = [&](auto intensity) {
        QPolygonF line;
        line.reserve(static_cast<int>(plot.size()));
        for (std::size_t i = 0; i < plot.size(); ++i) {
            const double X = layout.X(plot.x[i]);
            if (visible(X)) line << area.At(X, clampY(layout.Y(intensity(i))));
        }
        painter.drawPolyline(line);
    };
    painter.setPen(QPen(kCurveColour, 1.0));
    polyline([&](std::size_t i) { return static_cast<double>(plot.ycalc[i]); });
    polyline([&](std::size_t i) { return layout.DifferenceY(plot, i); });

    painter.setPen(QPen(kBraggColour, 1.0));
    for (const PlotTick& tick : plot.ticks) {
        const double X = layout.X(tick.position);
        // Bars of size 2.5: r = 0.005 of the unit, a half-length of 7 pixels at 700.
        if (visible(X)) DrawMarker(painter, area.At(X, clampY(layout.Y(layout.TickRowY(tick.phase)))), 8, 2.5, unit);
    }
    // Turned off so that the titles drawn next are not cut at the frame.
    painter.setClipping(false);
}

void DrawTitles(QPainter& painter, const Area& area, const PlotData& plot, const PlotLayout& layout) {
    painter.setFont(PlotFont("Times New Roman", 14));
    // The x title starts at 0.6 across, 0.075 below the frame's bottom.
    WriteText(painter, area, QString::fromStdString(plot.xTitle), 0.6, PlotLayout::B + 0.075, kCurveColour);

    // The intensity title reads upwards, centred on the middle of the height.
    const QString yTitle = QString::fromLatin1(kPlotYTitle);
    const QFontMetricsF metrics(painter.font());
    painter.save();
    // After the translation and the -90 degree turn, text runs upwards from that point; shifting
    // by half its advance centres it there.
    painter.translate(area.At(layout.xLab - 0.05, 0.5));
    painter.rotate(-90.0);
    painter.setPen(kCurveColour);
    painter.drawText(QPointF(-metrics.horizontalAdvance(yTitle) / 2.0, 0.0), yTitle);
    painter.restore();

    const QString title = QString::fromStdString(plot.title);
    // The advance as a fraction of the width, so the title is centred on 0.5.
    const double width = metrics.horizontalAdvance(title) / area.w;
    WriteText(painter, area, title, 0.5 - width / 2.0, 0.05, kCurveColour);

    painter.setFont(PlotFont("Times", 10));
    // In the order of kLegendTexts: observed points, two curves, Bragg marks.
    const QColor colours[4] = {kObservedColour, kCurveColour, kCurveColour, kBraggColour};
    const QFontMetricsF legend(painter.font());
    double widest = 0.0;
    for (const char* text : kLegendTexts) widest = std::max(widest, legend.horizontalAdvance(QString::fromLatin1(text)));
    // The samples stand in a column right of the texts, drawn as the plot draws each entry.
    const double from = 0.7 + widest / area.w + 0.01, to = from + 0.03;
    const double unit = std::min(area.w, area.h);
    // Half the text height as a fraction, so each sample lies on the middle of its text row.
    const double halfLine = 0.5 * legend.height() / area.h;
    for (int k = 0; k < 4; ++k) {
        // Rows are 0.035 apart from 0.2 down.
        const double y = 0.2 + 0.035 * k;
        WriteText(painter, area, QString::fromLatin1(kLegendTexts[k]), 0.7, y, colours[k], Qt::white);
        painter.setPen(QPen(colours[k], 1.0));
        const double middle = y + halfLine;
        if (k == 0) {
            DrawMarker(painter, area.At(0.5 * (from + to), middle), 4, 1.5, unit);
        } else if (k == 3) {
            DrawMarker(painter, area.At(0.5 * (from + to), middle), 8, 2.5, unit);
        } else {
            painter.drawLine(area.At(from, middle), area.At(to, middle));
        }
    }
}

}  // namespace

void DrawMarker(QPainter& painter, QPointF at, int kind, double size, double unit) {
    // Size 1.5 with a unit of 700 pixels gives r = 2.1.
    const double r = 0.002 * size * unit;
    const double x = at.x(), y = at.y();
    painter.save();
    // Filled kinds take the pen's colour as brush; save and restore give the caller its brush
    // back.
    const bool filled = kind == 5 || kind == 7;
    painter.setBrush(filled ? QBrush(painter.pen().color()) : QBrush(Qt::NoBrush));
    switch (kind) {
        case 1:
        case 2:
        case 3:
            // Kind 1 draws only the plus, kind 2 only the cross, kind 3 both.
            if (kind != 2) {
                painter.drawLine(QPointF(x, y - r), QPointF(x, y + r));
                painter.drawLine(QPointF(x - r, y), QPointF(x + r, y));
            }
            if (kind != 1) {
                painter.drawLine(QPointF(x - r, y - r), QPointF(x + r, y + r));
                painter.drawLine(QPointF(x - r, y + r), QPointF(x + r, y - r));
            }
            break;
        case 4:
        case 5:
            painter.drawEllipse(at, r, r);
            break;
        case 6:
        case 7:
            painter.drawRect(QRectF(QPointF(x - r, y - r), QPointF(x + r, y + r)));
            break;
        case 8:
            painter.drawLine(QPointF(x, y - 2.0 * r), QPointF(x, y + 2.0 * r));
            break;
        // Any other kind draws nothing.
        default:
            break;
    }
    painter.restore();
}

void PaintPlot(QPainter& painter, QSize size, const PlotData& plot, const PlotLayout& layout) {
    const Area area{static_cast<double>(size.width()), static_cast<double>(size.height())};
    // Saved and restored so the caller's render hints, pen and font come back after the plot.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(0.0, 0.0, area.w, area.h), Qt::white);
    DrawAxes(painter, area, layout);
    DrawCurves(painter, area, plot, layout);
    DrawTitles(painter, area, plot, layout);
    painter.restore();
}

bool CanWriteSvg() {
#ifdef PELLAMAR_HAVE_QT_SVG
    // Fixed when the program is built, by PELLAMAR_HAVE_QT_SVG.
    return true;
#else
    return false;
#endif
}

bool WritePlotImage(const PlotData& plot, const PlotLayout& layout, const QString& path, QSize size) {
    // ".SVG" matches too; without the SVG module false is returned rather than writing a PNG under
    // that name.
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
#ifdef PELLAMAR_HAVE_QT_SVG
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        // 96 dots per inch, as set for the PNG image.
        svg.setResolution(96);
        svg.setTitle(QString::fromLatin1(kPlotWindowTitle));
        QPainter painter;
        // A painter that cannot begin on the generator gives false without drawing.
        if (!painter.begin(&svg)) return false;
        PaintPlot(painter, size, plot, layout);
        return painter.end();
#else
        return false;
#endif
    }
    // No alpha channel is needed, since PaintPlot fills the whole area white.
    QImage image(size, QImage::Format_RGB32);
    // Point sizes of the fonts at 96 dots per inch, whatever the screen.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    QPainter painter(&image);
    PaintPlot(painter, size, plot, layout);
    painter.end();
    // Always PNG, whatever the extension of `path`.
    return image.save(path, "PNG");
}

}  // namespace pellamar
