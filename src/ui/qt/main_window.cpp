/*
 * Builds the main window around one read-only, unwrapped plain-text log, placed by fractions of
 * the primary screen; AppendLines adds text to that log and closeEvent passes the close to an
 * optional handler.
 */
#include "ui/qt/main_window.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>

namespace pellamar {

QRect ScreenFraction(const QScreen* screen, double left, double top, double width, double height) {
    // Without a screen the fractions apply to a 1024 by 768 area; 0.15 of a 1920-pixel width puts
    // the left edge at 288.
    const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
    return QRect(area.x() + static_cast<int>(left * area.width()),
                 area.y() + static_cast<int>(top * area.height()),
                 static_cast<int>(width * area.width()), static_cast<int>(height * area.height()));
}

QFont LogFont() {
    QFont font(QStringLiteral("courier"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSize(8);
    // Without a courier the font matcher may still pick a proportional face;
    // the log's columns need a fixed pitch.
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(8);
    }
    return font;
}

MainWindow::MainWindow() : log_(new QPlainTextEdit(this)) {
    setWindowTitle(QString::fromLatin1(kMainWindowTitle));
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The log is only appended to, so no undo history is kept.
    log_->setUndoRedoEnabled(false);
    log_->setFont(LogFont());
    setCentralWidget(log_);

    // The top 0.04 to 0.49 of the screen height; the plot window is placed from 0.47 down.
    const QRect place = ScreenFraction(QGuiApplication::primaryScreen(), 0.15, 0.04, 0.70, 0.45);
    move(place.topLeft());
    resize(place.size());
}

void MainWindow::AppendLines(const QStringList& lines) {
    if (lines.isEmpty()) return;
    QScrollBar* bar = log_->verticalScrollBar();
    // Joining with newlines adds every line in a single append call.
    log_->appendPlainText(lines.join(QLatin1Char('\n')));
    // Set after the append, when the maximum already counts the new lines.
    bar->setValue(bar->maximum());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Accepted before the handler runs, so the window closes whatever the handler does.
    event->accept();
    if (onClose_) onClose_();
}

}  // namespace pellamar
