// The pattern plot as drawn by Qt: the saved picture probed pixel by pixel,
// the plot window and its zoom, pan and read-out, and the cycle dialogs
// answered by a timer on the GUI thread.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

#include "io/plot_layout.h"
#include "support/plot_image_probe.h"
#include "ui/qt/main_window.h"
#include "ui/qt/plot_painter.h"
#include "ui/qt/plot_window.h"
#include "ui/qt/window_test_support.h"

namespace pellamar {
namespace {

using namespace windowtest;
using namespace testing;

// Three peaks on a flat background of 100 counts, a calculated curve a
// little off, and the marks of three phases.
PlotData ThreePhasePlot() {
    PlotData plot;
    plot.title = "Three phases";
    plot.xTitle = kTwoThetaTitle;
    plot.phases = 3;
    for (int i = 0; i <= 400; ++i) {
        const float x = 10.0f + 0.1f * i;
        float peak = 0.0f;
        for (const float centre : {20.0f, 30.0f, 40.0f}) peak += 1000.0f * std::exp(-(x - centre) * (x - centre) / 0.5f);
        plot.x.push_back(x);
        plot.yobs.push_back(100.0f + peak);
        plot.ycalc.push_back(100.0f + 0.9f * peak);
    }
    plot.ticks = {{20.0f, 1, 1, 0, 0}, {30.0f, 1, 1, 1, 0}, {40.0f, 1, 2, 0, 0},
                  {25.0f, 2, 1, 1, 1}, {35.0f, 2, 2, 1, 0}, {15.0f, 3, 0, 0, 2}};
    return plot;
}

// Pixel coordinates of a data point of the layout in an image.
QPointF Pixel(const QImage& image, const PlotLayout& layout, double x, double y) {
    return {layout.X(x) * image.width(), layout.Y(y) * image.height()};
}

// The checks every picture of ThreePhasePlot passes.
void ExpectThreePhasePicture(const QImage& image, const PlotData& plot, const PlotLayout& layout) {
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(FrameIsDrawn(image));
    const QRect inside = PlotInterior(image);
    EXPECT_GT(CountColour(image, inside, kProbeRed), 200);
    EXPECT_GT(CountColour(image, inside, kProbeBlack), 400);
    // An observed point on top of the middle peak, and the two black curves
    // on the flat part at 12 degrees (index 20).
    EXPECT_TRUE(ColourNear(image, Pixel(image, layout, 30.0, plot.yobs[200]).x(),
                           Pixel(image, layout, 30.0, plot.yobs[200]).y(), kProbeRed, 4));
    const QPointF calc = Pixel(image, layout, 12.0, plot.ycalc[20]);
    EXPECT_TRUE(ColourNear(image, calc.x(), calc.y(), kProbeBlack));
    const QPointF difference = Pixel(image, layout, 12.0, layout.DifferenceY(plot, 20));
    EXPECT_TRUE(ColourNear(image, difference.x(), difference.y(), kProbeBlack));
    // One row of green marks per phase, each at its own height.
    const auto rows = ColourRowRuns(image, inside, kProbeGreen);
    ASSERT_EQ(rows.size(), 3u);
    for (int p = 1; p <= 3; ++p) {
        const double y = Pixel(image, layout, 0.0, layout.TickRowY(p)).y();
        EXPECT_LE(rows[p - 1].first, y + 1) << "phase " << p;
        EXPECT_GE(rows[p - 1].second, y - 1) << "phase " << p;
    }
    // Nothing green where the third phase has no mark (x = 20).
    const QPointF thirdRow = Pixel(image, layout, 20.0, layout.TickRowY(3));
    EXPECT_FALSE(ColourNear(image, thirdRow.x(), thirdRow.y(), kProbeGreen, 1));
}

class PlotImage : public ::testing::Test {
protected:
    int argc_ = 1;
    QApplication app_{argc_, gArgv};
    QTemporaryDir folder_;
};

TEST_F(PlotImage, SavedPictureShowsFramePointsCurvesAndOneMarkRowPerPhase) {
    const PlotData plot = ThreePhasePlot();
    const PlotLayout layout = MakePlotLayout(plot);
    const QString path = folder_.filePath(QStringLiteral("plot.png"));
    ASSERT_TRUE(WritePlotImage(plot, layout, path));
    const QImage image(path);
    EXPECT_EQ(image.size(), kPlotImageSize);
    ExpectThreePhasePicture(image, plot, layout);

    // The same drawing as a vector file, where the build has the SVG module.
    const QString svg = folder_.filePath(QStringLiteral("plot.svg"));
    EXPECT_EQ(WritePlotImage(plot, layout, svg), CanWriteSvg());
    if (CanWriteSvg()) {
        QFile file(svg);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const char* part : {"#ff0000", "#008000", "2 Theta (deg.)", "Intensity (a.u.)", "Bragg positions"}) {
            EXPECT_TRUE(text.contains(QLatin1String(part))) << part;
        }
    }
    EXPECT_FALSE(WritePlotImage(plot, layout, folder_.filePath(QStringLiteral("no/such/folder/plot.png"))));
}

TEST_F(PlotImage, MarkerKinds) {
    // r = 0.002 * 5 * 1000 = 10 pixels about (50, 50). Probes: the centre, a
    // point of the vertical arm, one of the diagonal, one that only the bar
    // (half-length 2r) reaches, one of the square's left side.
    const QPoint probes[5] = {{50, 50}, {50, 43}, {58, 58}, {50, 33}, {40, 56}};
    const bool expected[8][5] = {
        {true, true, false, false, false},   // 1 plus
        {true, false, true, false, false},   // 2 cross
        {true, true, true, false, false},    // 3 both
        {false, false, false, false, false}, // 4 circle outline
        {true, true, false, false, false},   // 5 filled circle
        {false, false, false, false, true},  // 6 square outline
        {true, true, true, false, true},     // 7 filled square
        {true, true, false, true, false},    // 8 vertical bar
    };
    for (int kind = 1; kind <= 8; ++kind) {
        QImage image(100, 100, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(QPen(kProbeRed, 1.0));
        DrawMarker(painter, QPointF(50.0, 50.0), kind, 5.0, 1000.0);
        painter.end();
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(Is(image, probes[k].x(), probes[k].y(), kProbeRed), expected[kind - 1][k])
                << "kind " << kind << " at " << probes[k].x() << "," << probes[k].y();
        }
    }
}

// The legend shows a sample of each curve beside its text: the two black
// curves as short lines, longer than any stroke of the legend's letters.
TEST_F(PlotImage, LegendShowsALineSampleOfEachCurve) {
    const PlotData plot = ThreePhasePlot();
    const QString path = folder_.filePath(QStringLiteral("legend.png"));
    ASSERT_TRUE(WritePlotImage(plot, MakePlotLayout(plot), path));
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    const int w = image.width(), h = image.height();
    const int longRun = static_cast<int>(0.025 * w);
    std::vector<int> rowsWithLines;
    for (int y = static_cast<int>(0.2 * h); y < static_cast<int>(0.3 * h); ++y) {
        int run = 0, longest = 0;
        for (int x = static_cast<int>(0.7 * w); x < static_cast<int>(0.85 * w); ++x) {
            run = Is(image, x, y, kProbeBlack) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest >= longRun && (rowsWithLines.empty() || rowsWithLines.back() + 1 < y)) rowsWithLines.push_back(y);
    }
    // "Ycalc" at 0.235 and "Yobs-Ycalc" at 0.27 of the height.
    ASSERT_EQ(rowsWithLines.size(), 2u);
    EXPECT_GT(rowsWithLines[0], 0.235 * h);
    EXPECT_LT(rowsWithLines[0], 0.27 * h);
    EXPECT_GT(rowsWithLines[1], 0.27 * h);
    EXPECT_LT(rowsWithLines[1], 0.305 * h);
}

// Ctrl+W closes the plot window; Escape leaves a zoomed view first, then closes.
TEST_F(PlotImage, KeyboardClosesThePlotWindow) {
    auto shortcut = [](QWidget& window, const QKeySequence& keys) {
        for (QAction* action : window.actions())
            if (action->shortcut() == keys) return action;
        return static_cast<QAction*>(nullptr);
    };
    PlotWindow window;
    window.show();
    window.plotWidget()->SetPlot(ThreePhasePlot());
    QAction* close = shortcut(window, QKeySequence(QStringLiteral("Ctrl+W")));
    QAction* escape = shortcut(window, QKeySequence(Qt::Key_Escape));
    ASSERT_NE(close, nullptr);
    ASSERT_NE(escape, nullptr);

    window.plotWidget()->SetView(PlotView{20.0, 30.0, 0.0, 500.0});
    ASSERT_TRUE(window.plotWidget()->Layout().zoomed);
    escape->trigger();
    EXPECT_FALSE(window.plotWidget()->Layout().zoomed);
    EXPECT_TRUE(window.isVisible());
    escape->trigger();
    EXPECT_FALSE(window.isVisible());

    window.show();
    ASSERT_TRUE(window.isVisible());
    close->trigger();
    EXPECT_FALSE(window.isVisible());
}

void Send(QWidget& widget, QEvent&& event) { QApplication::sendEvent(&widget, &event); }

TEST_F(PlotImage, WindowZoomsPansResetsAndReadsOut) {
    PlotWindow window;
    window.resize(1000, 700);
    window.show();
    PlotWidget& widget = *window.plotWidget();
    widget.SetPlot(ThreePhasePlot());
    const PlotView full = widget.Layout().ShownView();

    // The wheel zooms in about the cursor.
    const QPointF centre(widget.width() * 0.5, widget.height() * 0.5);
    Send(widget, QWheelEvent(centre, widget.mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false));
    ASSERT_TRUE(widget.view().has_value());
    EXPECT_LT(widget.view()->xHi - widget.view()->xLo, 0.9 * (full.xHi - full.xLo));
    EXPECT_TRUE(widget.Layout().zoomed);

    // Home goes back to the whole plot.
    Send(widget, QKeyEvent(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier));
    EXPECT_FALSE(widget.view().has_value());

    // A rectangle dragged with the left button becomes the view.
    const PlotLayout layout = widget.Layout();
    auto at = [&](double x, double y) {
        return QPointF(layout.X(x) * widget.width(), layout.Y(y) * widget.height());
    };
    const QPointF from = at(25.0, 1000.0), to = at(35.0, 0.0);
    Send(widget, QMouseEvent(QEvent::MouseButtonPress, from, widget.mapToGlobal(from), Qt::LeftButton,
                             Qt::LeftButton, Qt::NoModifier));
    Send(widget, QMouseEvent(QEvent::MouseMove, to, widget.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier));
    Send(widget, QMouseEvent(QEvent::MouseButtonRelease, to, widget.mapToGlobal(to), Qt::LeftButton,
                             Qt::NoButton, Qt::NoModifier));
    ASSERT_TRUE(widget.view().has_value());
    EXPECT_NEAR(widget.view()->xLo, 25.0, 0.1);
    EXPECT_NEAR(widget.view()->xHi, 35.0, 0.1);
    EXPECT_NEAR(widget.view()->yHi, 1000.0, 5.0);

    // A drag with the right button moves the view by the distance dragged.
    const PlotView before = *widget.view();
    const PlotLayout zoomed = widget.Layout();
    const QPointF a(widget.width() * 0.5, widget.height() * 0.5);
    const QPointF b = a + QPointF(0.1 * PlotLayout::W * widget.width(), 0.0);
    Send(widget, QMouseEvent(QEvent::MouseButtonPress, a, widget.mapToGlobal(a), Qt::RightButton, Qt::RightButton,
                             Qt::NoModifier));
    Send(widget, QMouseEvent(QEvent::MouseMove, b, widget.mapToGlobal(b), Qt::NoButton, Qt::RightButton,
                             Qt::NoModifier));
    Send(widget, QMouseEvent(QEvent::MouseButtonRelease, b, widget.mapToGlobal(b), Qt::RightButton, Qt::NoButton,
                             Qt::NoModifier));
    const double shown = zoomed.xScale.vLast - zoomed.xScale.vFirst;
    EXPECT_NEAR(widget.view()->xLo, zoomed.xScale.vFirst - 0.1 * shown, 1e-6 * shown);
    EXPECT_LT(widget.view()->xLo, before.xLo);

    // The read-out names the position, the intensity and the nearest mark.
    widget.ResetView();
    const QString readOut = widget.ReadOut(at(35.2, 500.0).toPoint());
    EXPECT_TRUE(readOut.contains(QStringLiteral("2 Theta (deg.) = 35."))) << readOut.toStdString();
    EXPECT_TRUE(readOut.contains(QStringLiteral("(2 1 0) phase 2 at 35.0000"))) << readOut.toStdString();

    // What the window shows is the plot, as in the saved picture.
    const QImage picture = widget.grab().toImage();
    ExpectThreePhasePicture(picture, widget.plot(), MakePlotLayout(widget.plot()));
}

// From the job thread, as its last act: once the job has ended the plot
// window must still be up (the program waits for it); it is then closed,
// which ends the program.
void ClosePlotAfterTheEnd(bool& stayed) {
    OnGui([&stayed] {
        QTimer::singleShot(200, qApp, [&stayed] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* plot = qobject_cast<PlotWindow*>(widget);
                if (plot == nullptr || !plot->isVisible()) continue;
                stayed = true;
                plot->close();
            }
        });
    });
}

TEST(PlotWindow, DrawnAfterEachCycleWithTheCycleDialogsBesideIt) {
    bool firstAnswer = false, secondAnswer = true, stayed = false;
    const int status = RunJobInWindows([&](UserInterface& ui) {
        PlotData plot = ThreePhasePlot();
        plot.cycle = 1;
        ui.PlotPattern(plot);
        OnGui([&] {
            PlotWindow* window = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* found = qobject_cast<PlotWindow*>(widget)) window = found;
            }
            ASSERT_NE(window, nullptr);
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(window->windowTitle(), QStringLiteral("Pellamar Refinement"));
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            EXPECT_NEAR(window->x(), 0.15 * screen.width(), 1.0);
            EXPECT_NEAR(window->y(), 0.47 * screen.height(), 1.0);
            EXPECT_EQ(window->plotWidget()->plot().cycle, 1);
            // Closed by the user: the next cycle opens it again.
            window->close();
        });

        const QPoint anchor = [] {
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            return QPoint(static_cast<int>(0.8 * screen.width()), static_cast<int>(0.5 * screen.height()));
        }();
        WhenShown<QMessageBox>([anchor](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Cycle:  1"));
            EXPECT_EQ(box->text(), QStringLiteral("Continue refinement ?"));
            EXPECT_EQ(box->buttons().size(), 2);
            EXPECT_EQ(box->pos(), anchor);
            return PressButton(box, QMessageBox::Yes);
        });
        firstAnswer = ui.AskContinueRefinement("Cycle:  1", "Continue refinement ?");

        plot.cycle = 2;
        ui.PlotPattern(plot);
        OnGui([&] {
            int windows = 0;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* found = qobject_cast<PlotWindow*>(widget);
                if (found != nullptr && found->isVisible()) {
                    ++windows;
                    EXPECT_EQ(found->plotWidget()->plot().cycle, 2);
                }
            }
            EXPECT_EQ(windows, 1);
        });
        WhenShown<QMessageBox>([](QMessageBox* box) { return PressButton(box, QMessageBox::No); });
        secondAnswer = ui.AskContinueRefinement("Cycle:  2", "Continue refinement ?");

        WhenShown<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Pellamar Refinement"));
            EXPECT_EQ(box->text(), QStringLiteral("Refinement finished!"));
            EXPECT_EQ(box->buttons().size(), 1);
            return PressButton(box, QMessageBox::Ok);
        });
        ui.ShowRefinementFinished("Pellamar Refinement", "Refinement finished!");
        ClosePlotAfterTheEnd(stayed);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(firstAnswer);
    EXPECT_FALSE(secondAnswer);
}

// Notes whether a window was blocked by a modal dialog.
struct BlockWatch : QObject {
    bool blocked = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowBlocked) blocked = true;
        return false;
    }
};

// The cycle question is modal to the log window only: while it waits, the
// plot window is not blocked, and it zooms and pans.
TEST(PlotWindow, StaysLiveWhileTheCycleQuestionWaits) {
    BlockWatch plotWatch, logWatch;
    bool answer = false, stayed = false;
    const int status = RunJobInWindows([&](UserInterface& ui) {
        PlotData plot = ThreePhasePlot();
        plot.cycle = 1;
        ui.PlotPattern(plot);
        PlotWindow* window = nullptr;
        OnGui([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* found = qobject_cast<PlotWindow*>(widget)) window = found;
                if (auto* log = dynamic_cast<MainWindow*>(widget)) log->installEventFilter(&logWatch);
            }
            ASSERT_NE(window, nullptr);
            window->resize(1000, 700);
            window->installEventFilter(&plotWatch);
        });
        WhenShown<QMessageBox>([&](QMessageBox* box) {
            EXPECT_EQ(box->windowModality(), Qt::WindowModal);
            EXPECT_TRUE(logWatch.blocked);
            EXPECT_FALSE(plotWatch.blocked);
            PlotWidget& widget = *window->plotWidget();
            const PlotView full = widget.Layout().ShownView();
            const QPointF centre(widget.width() * 0.5, widget.height() * 0.5);
            Send(widget, QWheelEvent(centre, widget.mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                                     Qt::NoModifier, Qt::NoScrollPhase, false));
            EXPECT_TRUE(widget.view().has_value() && widget.view()->xHi - widget.view()->xLo < 0.9 * (full.xHi - full.xLo));
            const PlotView zoomed = widget.view().value_or(full);
            const QPointF to = centre + QPointF(0.1 * PlotLayout::W * widget.width(), 0.0);
            Send(widget, QMouseEvent(QEvent::MouseButtonPress, centre, widget.mapToGlobal(centre), Qt::RightButton,
                                     Qt::RightButton, Qt::NoModifier));
            Send(widget, QMouseEvent(QEvent::MouseMove, to, widget.mapToGlobal(to), Qt::NoButton, Qt::RightButton,
                                     Qt::NoModifier));
            Send(widget, QMouseEvent(QEvent::MouseButtonRelease, to, widget.mapToGlobal(to), Qt::RightButton,
                                     Qt::NoButton, Qt::NoModifier));
            EXPECT_TRUE(widget.view().has_value() && widget.view()->xLo < zoomed.xLo);
            return PressButton(box, QMessageBox::Yes);
        });
        answer = ui.AskContinueRefinement("Cycle:  1", "Continue refinement ?");
        OnGui([&] {
            window->removeEventFilter(&plotWatch);
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* log = dynamic_cast<MainWindow*>(widget)) log->removeEventFilter(&logWatch);
        });
        ClosePlotAfterTheEnd(stayed);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(answer);
    EXPECT_TRUE(stayed);
}

}  // namespace
}  // namespace pellamar
