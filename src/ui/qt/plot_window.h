// The live plot window: the pattern plot of the last refinement cycle, with
// zoom (mouse wheel about the cursor, or a rectangle dragged with the left
// button), pan (drag with the right or middle button), a reset (double click,
// the Home key or the tool button), a read-out of the cursor position, its
// intensity and the nearest Bragg mark, and saving as PNG or SVG.
#pragma once

#include <optional>

#include <QMainWindow>
#include <QPoint>
#include <QWidget>

#include "io/plot_data.h"
#include "io/plot_layout.h"

class QLabel;
class QRubberBand;

namespace pellamar {

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    explicit PlotWidget(QWidget* parent = nullptr);

    // A new plot; the zoomed view, if any, stays.
    void SetPlot(PlotData plot);
    const PlotData& plot() const { return plot_; }
    PlotLayout Layout() const { return MakePlotLayout(plot_, view_); }
    const std::optional<PlotView>& view() const { return view_; }
    void SetView(const std::optional<PlotView>& view);
    void ResetView() { SetView(std::nullopt); }

    // The read-out for a point of the widget: position, intensity, and the
    // nearest Bragg mark with its indices and phase.
    QString ReadOut(QPoint at) const;

signals:
    void cursorMoved(const QString& readOut);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The data point under a point of the widget.
    QPointF DataAt(const PlotLayout& layout, QPointF at) const;

    PlotData plot_;
    std::optional<PlotView> view_;
    QRubberBand* band_ = nullptr;
    QPoint pressAt_;
    bool panning_ = false;
    PlotView panFrom_;
};

class PlotWindow : public QMainWindow {
    Q_OBJECT
public:
    PlotWindow();

    PlotWidget* plotWidget() const { return plot_; }

    // Asks for a file name and saves the plot as it is shown (PNG or SVG).
    void SaveAs();

private:
    PlotWidget* plot_;
    QLabel* readOut_;
};

}  // namespace pellamar
