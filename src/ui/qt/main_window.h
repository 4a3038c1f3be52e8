// The main window: the scrolling message log of the program, placed and sized
// as fractions of the screen, in a small fixed-pitch font.
#pragma once

#include <functional>

#include <QMainWindow>
#include <QRect>
#include <QStringList>

class QPlainTextEdit;
class QScreen;

namespace pellamar {

inline constexpr const char* kMainWindowTitle = "Pellamar.98";

// A rectangle of the screen given by fractions of its width (left, width) and
// height (top, height). Used for the main window and the plot window.
QRect ScreenFraction(const QScreen* screen, double left, double top, double width, double height);

// 8-point "courier", or the system's fixed-pitch font at 8 points where no
// courier is installed.
QFont LogFont();

class MainWindow : public QMainWindow {
public:
    MainWindow();

    // Appends lines to the log, each one as a paragraph, and keeps the newest
    // line in view.
    void AppendLines(const QStringList& lines);

    QPlainTextEdit* logView() const { return log_; }

    // Called when the user closes the window; the window closes in any case.
    void SetCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPlainTextEdit* log_;
    std::function<void()> onClose_;
};

}  // namespace pellamar
