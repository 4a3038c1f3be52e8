/*
 * PlotWidget keeps one PlotData and an optional PlotView and repaints through PaintPlot with the
 * layout from Layout(). The wheel, a left drag and a right or middle drag change the view through
 * ZoomView, a new PlotView and PanView, each passed to SetView, which asks for a repaint. Every
 * mouse move also emits a read-out of the data under the cursor, which PlotWindow shows in its
 * status bar. PlotWindow adds a toolbar to reset the view or save the plot, Ctrl+W and Escape
 * shortcuts, and places itself by screen fractions.
 */
#include "ui/qt/plot_window.h"

#include <cmath>

#include <QAction>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QStatusBar>
#include <QToolBar>
#include <QWheelEvent>

#include "ui/qt/main_window.h"
#include "ui/qt/plot_painter.h"

namespace pellamar {

namespace {

// One step of the mouse wheel scales the view by this factor.
constexpr double kWheelZoom = 0.8;
// A dragged rectangle smaller than this (pixels) is a click, not a zoom.
constexpr int kSmallestBand = 5;

}  // namespace

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent) {
    // Tracking gives move events with no button pressed, so the read-out follows the cursor.
    setMouseTracking(true);
    // Strong focus lets the widget receive the Home key.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 240);
    // PaintPlot fills the whole widget, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PlotWidget::SetPlot(PlotData plot) {
    plot_ = std::move(plot);
    update();
}

void PlotWidget::SetView(const std::optional<PlotView>& view) {
    view_ = view;
    update();
}

void PlotWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintPlot(painter, size(), plot_, Layout());
}

QPointF PlotWidget::DataAt(const PlotLayout& layout, QPointF at) const {
    // A pixel divided by the widget's size gives the fraction the layout maps back to data.
    return {layout.DataX(at.x() / width()), layout.DataY(at.y() / height())};
}

QString PlotWidget::ReadOut(QPoint at) const {
    const PlotLayout layout = Layout();
    const QPointF data = DataAt(layout, at);
    // The position is shown with 4 decimals, the intensity with 1.
    QString text = QStringLiteral("%1 = %2    Intensity = %3")
                       .arg(QString::fromStdString(plot_.xTitle))
                       .arg(data.x(), 0, 'f', 4)
                       .arg(data.y(), 0, 'f', 1);
    // When NearestTick finds no reflection, only the position and intensity are shown.
    if (const PlotTick* tick = NearestTick(plot_, data.x())) {
        text += QStringLiteral("    Nearest reflection: (%1 %2 %3) phase %4 at %5")
                    .arg(tick->h)
                    .arg(tick->k)
                    .arg(tick->l)
                    .arg(tick->phase)
                    .arg(tick->position, 0, 'f', 4);
    }
    return text;
}

void PlotWidget::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units, one step; a purely horizontal scroll gives 0 and is ignored.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0.0) return;
    const PlotLayout layout = Layout();
    const QPointF centre = DataAt(layout, event->position());
    // The factor is 0.8 for one notch one way and 1.25 the other, about the data point under the
    // cursor.
    SetView(ZoomView(layout.ShownView(), centre.x(), centre.y(), std::pow(kWheelZoom, steps)));
    event->accept();
}

void PlotWidget::mousePressEvent(QMouseEvent* event) {
    // Kept for every button: the band and the pan both measure from it.
    pressAt_ = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // Made once, on the first left press, as a child of the widget.
        if (band_ == nullptr) band_ = new QRubberBand(QRubberBand::Rectangle, this);
        band_->setGeometry(QRect(pressAt_, QSize()));
        band_->show();
    } else if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        panning_ = true;
        // The view at the press is kept, so each move is measured from the press rather than added
        // up.
        panFrom_ = Layout().ShownView();
    }
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (band_ != nullptr && band_->isVisible()) band_->setGeometry(QRect(pressAt_, at).normalized());
    if (panning_) {
        const PlotView& from = panFrom_;
        // Pixels over the frame's pixel width times the span: a 100-pixel drag on an 800-pixel
        // frame with a span of 40 gives dx = -5; y has no minus, as screen y grows downwards.
        const double dx = -(at.x() - pressAt_.x()) / (PlotLayout::W * width()) * (from.xHi - from.xLo);
        const double dy = (at.y() - pressAt_.y()) / (PlotLayout::H * height()) * (from.yHi - from.yLo);
        SetView(PanView(from, dx, dy));
    }
    emit cursorMoved(ReadOut(at));
}

void PlotWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && band_ != nullptr && band_->isVisible()) {
        band_->hide();
        const QRect box = band_->geometry();
        // Boxes under 5 pixels either way are clicks and leave the view as it was.
        if (box.width() >= kSmallestBand && box.height() >= kSmallestBand) {
            const PlotLayout layout = Layout();
            const QPointF a = DataAt(layout, box.topLeft()), b = DataAt(layout, box.bottomRight());
            // The box's left and right corners give the x range; the y values come from the bottom
            // corner (b), then the top one (a).
            SetView(PlotView{a.x(), b.x(), b.y(), a.y()});
        }
    }
    // Only the release of a panning button ends a pan; a left release does not.
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) panning_ = false;
}

// Any double click returns to the whole plot.
void PlotWidget::mouseDoubleClickEvent(QMouseEvent*) { ResetView(); }

void PlotWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Home) {
        ResetView();
        return;
    }
    // Other keys go to the base class, so they reach the window's handling.
    QWidget::keyPressEvent(event);
}

PlotWindow::PlotWindow() : plot_(new PlotWidget(this)), readOut_(new QLabel(this)) {
    setWindowTitle(QString::fromLatin1(kPlotWindowTitle));
    setCentralWidget(plot_);
    QToolBar* tools = addToolBar(QStringLiteral("Plot"));
    tools->setMovable(false);
    // The toolbar's reset goes straight to the widget.
    tools->addAction(QStringLiteral("Reset view"), plot_, &PlotWidget::ResetView);
    tools->addAction(QStringLiteral("Save image..."), this, &PlotWindow::SaveAs);
    statusBar()->addWidget(readOut_, 1);
    // Each read-out replaces the status bar's text.
    connect(plot_, &PlotWidget::cursorMoved, readOut_, &QLabel::setText);

    // Ctrl+W closes the window; Escape first leaves a zoomed view, then closes.
    auto* closing = new QAction(QStringLiteral("Close"), this);
    closing->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closing, &QAction::triggered, this, &QWidget::close);
    // Added to the window, so the shortcut works while the window is active.
    addAction(closing);
    auto* escape = new QAction(this);
    escape->setShortcut(Qt::Key_Escape);
    connect(escape, &QAction::triggered, this, [this] {
        // A zoomed view is left first, so the window closes only on the second press.
        if (plot_->Layout().zoomed) {
            plot_->ResetView();
        } else {
            close();
        }
    });
    addAction(escape);

    // From 0.47 of the screen height to the bottom, since 0.47 + 0.53 = 1.
    const QRect place = ScreenFraction(QGuiApplication::primaryScreen(), 0.15, 0.47, 0.70, 0.53);
    move(place.topLeft());
    resize(place.size());
}

void PlotWindow::SaveAs() {
    QString filters = QStringLiteral("PNG image (*.png)");
    // SVG is offered only when this build can write it.
    if (CanWriteSvg()) filters += QStringLiteral(";;SVG drawing (*.svg)");
    QString chosen;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the plot"), QString(), filters, &chosen);
    if (path.isEmpty()) return;
    // The chosen filter decides the extension, added when it is missing: "plot" with the PNG
    // filter becomes "plot.png", and "plot.svg" with that filter "plot.svg.png".
    const bool svg = chosen.contains(QStringLiteral("*.svg"));
    if (!path.endsWith(svg ? QStringLiteral(".svg") : QStringLiteral(".png"), Qt::CaseInsensitive)) {
        path += svg ? QStringLiteral(".svg") : QStringLiteral(".png");
    }
    // The widget's current size is used, so the file matches what is on screen rather than
    // kPlotImageSize.
    if (!WritePlotImage(plot_->plot(), plot_->Layout(), path, plot_->size())) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("The plot could not be written to %1").arg(path));
    }
}

}  // namespace pellamar
