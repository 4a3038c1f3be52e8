/*
 * Carries each call of the user-interface port from the job's thread over to the GUI thread of the
 * main window. Log lines gather in a list guarded by a mutex. They are shown by a single queued
 * flush per batch, or at once when the call comes from the GUI thread. Every dialog flushes that
 * list first, so every line written before it is already on screen. Each dialog call, and
 * PlotPattern, checks the abandoned flag before it starts, again inside the GUI task and once more
 * after it returns. So when Abandon rejects the open dialog, the waiting call becomes a
 * ProgramStop.
 */
#include "ui/qt/window_ui.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>
#include <QRegularExpression>
#include <QThread>

#include "io/program_stop.h"
#include "ui/qt/main_window.h"
#include "ui/qt/plot_painter.h"
#include "ui/qt/plot_window.h"

namespace pellamar {

namespace {

QString FromText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Splits the pattern on runs of semicolons and blanks and drops empty pieces. For example, name
// "Data" with pattern "*.dat; *.uxd" gives "Data (*.dat *.uxd)", and an empty pattern gives "Data
// ()".
QString FilterText(const FileFilter& filter) {
    const QStringList patterns =
        FromText(filter.pattern).split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
    return FromText(filter.name) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void WindowUI::StopIfAbandoned() const {
    // Thrown on the job's thread, so the job unwinds through its own callers. The flag is atomic
    // because Abandon sets it from the GUI thread.
    if (abandoned_.load()) throw ProgramStop{1, "The main window was closed", true};
}

void WindowUI::RunOnGuiThread(const std::function<void()>& task) {
    // Runs the task directly here, because a blocking queued call to an object on the calling
    // thread would wait on itself forever.
    if (QThread::currentThread() == window_.thread()) {
        task();
        return;
    }
    // Capturing the task by reference is sound only because this call blocks until the lambda has
    // run.
    QMetaObject::invokeMethod(&window_, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

void WindowUI::AppendLog(const std::string& line) {
    StopIfAbandoned();
    bool first = false;
    {
        std::lock_guard lock(pendingMutex_);
        // An empty list means no flush is queued yet. Only the first line of a batch posts one,
        // and the later lines ride along with it.
        first = pending_.isEmpty();
        pending_.append(FromText(line));
    }
    if (QThread::currentThread() == window_.thread()) {
        FlushLog();
    } else if (first) {
        // One queued flush per batch: it runs before any later blocking call
        // from this thread, so the lines keep their order ahead of a box.
        QMetaObject::invokeMethod(&window_, [this] { FlushLog(); }, Qt::QueuedConnection);
    }
}

void WindowUI::FlushLog() {
    QStringList lines;
    {
        std::lock_guard lock(pendingMutex_);
        // Swapping under the lock lets AppendLines run without holding the mutex. A queued flush
        // that finds the list already emptied by a dialog's flush passes an empty list.
        lines.swap(pending_);
    }
    window_.AppendLines(lines);
}

bool WindowUI::AskYesNo(const std::string& title, const std::string& question) {
    StopIfAbandoned();
    bool yes = false;
    RunOnGuiThread([&] {
        FlushLog();
        // Checked again here because Abandon may have run between the job's check and the moment
        // this task reached the GUI thread.
        if (abandoned_.load()) return;
        QMessageBox box(QMessageBox::Question, FromText(title), FromText(question),
                        QMessageBox::Yes | QMessageBox::No, &window_);
        box.setWindowModality(Qt::WindowModal);  // the plot window stays live
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::Yes);
        // A box rejected by Abandon does not return Yes, so yes stays false and the
        // StopIfAbandoned after the task throws.
        yes = box.exec() == QMessageBox::Yes;
    });
    StopIfAbandoned();
    return yes;
}

ContinueAnswer WindowUI::AskContinue(const std::string& title, const std::string& sameData,
                                     const std::string& otherData) {
    StopIfAbandoned();
    // Escape (mapped to No), closing the box, or a reject from Abandon all leave the answer at
    // kStop.
    ContinueAnswer answer = ContinueAnswer::kStop;
    RunOnGuiThread([&] {
        FlushLog();
        if (abandoned_.load()) return;
        QMessageBox box(QMessageBox::Question, FromText(title), FromText(sameData), QMessageBox::NoButton, &window_);
        box.setWindowModality(Qt::WindowModal);  // the plot window stays live
        box.setTextFormat(Qt::PlainText);
        QAbstractButton* same = box.addButton(QMessageBox::Yes);
        QAbstractButton* other = box.addButton(QObject::tr("Other data..."), QMessageBox::ActionRole);
        other->setToolTip(FromText(otherData));
        box.addButton(QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        box.exec();
        if (box.clickedButton() == same) {
            answer = ContinueAnswer::kSameData;
        } else if (box.clickedButton() == other) {
            answer = ContinueAnswer::kOtherData;
        }
    });
    StopIfAbandoned();
    // Remembers whether the latest answer was stop; ShowEndBox reads this to decide between a box
    // and a log line.
    stopChosen_.store(answer == ContinueAnswer::kStop);
    return answer;
}

void WindowUI::ShowEndBox(const std::string& title, const std::string& text) {
    if (!stopChosen_.load()) {
        ShowBox(title, text);
        return;
    }
    // Written as "title: text", and it goes through AppendLog's own abandoned check.
    AppendLog(title + ": " + text);
}

std::optional<std::string> WindowUI::ReadTypedLine() {
    StopIfAbandoned();
    std::optional<std::string> typed;
    RunOnGuiThread([&] {
        FlushLog();
        if (abandoned_.load()) return;
        // The question is the last line of the log; the answer is typed here.
        QInputDialog dialog(&window_);
        dialog.setWindowTitle(FromText(kMainWindowTitle));
        dialog.setLabelText(QString());
        dialog.setInputMode(QInputDialog::TextInput);
        // Cancel leaves nullopt, while an accepted empty field gives an empty string.
        if (dialog.exec() == QDialog::Accepted) typed = dialog.textValue().toStdString();
    });
    StopIfAbandoned();
    return typed;
}

std::optional<std::string> WindowUI::ChooseFile(const std::string& title, const FileFilter& filter,
                                                const std::string& initialDirectory) {
    StopIfAbandoned();
    std::optional<std::string> chosen;
    RunOnGuiThread([&] {
        FlushLog();
        if (abandoned_.load()) return;
        // decodeName and encodeName convert between the local 8-bit form of file names and QString
        // in both directions.
        QFileDialog dialog(&window_, FromText(title), QFile::decodeName(initialDirectory.c_str()),
                           FilterText(filter));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // Open, but a typed name of a file that does not exist yet is taken too.
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);
        // "*.PCR" must also list "x.pcr" where file names are case-sensitive.
        dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
        if (dialog.exec() != QDialog::Accepted) return;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty() || files.first().isEmpty()) return;
        // The first selection is made absolute before it is handed back to the job.
        chosen = QFile::encodeName(QFileInfo(files.first()).absoluteFilePath()).toStdString();
    });
    StopIfAbandoned();
    return chosen;
}

void WindowUI::ShowBox(const std::string& title, const std::string& text) {
    StopIfAbandoned();
    RunOnGuiThread([&] {
        FlushLog();
        if (abandoned_.load()) return;
        QMessageBox box(QMessageBox::NoIcon, FromText(title), FromText(text), QMessageBox::Ok, &window_);
        box.setWindowModality(Qt::WindowModal);  // the plot window stays live
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
    StopIfAbandoned();
}

// The QPointer reads null once the user closed the window and delete-on-close destroyed it, so
// this never deletes twice.
WindowUI::~WindowUI() { delete plotWindow_.data(); }

void WindowUI::PlotPattern(const PlotData& plot) {
    StopIfAbandoned();
    RunOnGuiThread([&] {
        FlushLog();
        if (abandoned_.load()) return;
        // Null both before the first plot and after the user closed the window, because
        // WA_DeleteOnClose destroys it and the QPointer clears itself.
        if (plotWindow_ == nullptr) {
            plotWindow_ = new PlotWindow();
            plotWindow_->setAttribute(Qt::WA_DeleteOnClose);
        }
        plotWindow_->plotWidget()->SetPlot(plot);
        plotWindow_->show();
    });
    StopIfAbandoned();
}

// Has no abandoned check. The layout is made from the plot alone, not from the plot window's view.
bool WindowUI::SavePlotImage(const PlotData& plot, const std::string& path) {
    bool written = false;
    RunOnGuiThread([&] { written = WritePlotImage(plot, MakePlotLayout(plot), QFile::decodeName(path.c_str())); });
    return written;
}

// Called only inside RunOnGuiThread, so it needs no check of its own before returning.
bool WindowUI::CycleBox(const std::string& title, const std::string& text, bool question) {
    FlushLog();
    if (abandoned_.load()) return false;
    // Modal to the log window only: the plot stays live (zoom, pan, read-out,
    // save) while the question waits.
    QMessageBox box(question ? QMessageBox::Question : QMessageBox::NoIcon, FromText(title), FromText(text),
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, &window_);
    box.setWindowModality(Qt::WindowModal);
    box.setTextFormat(Qt::PlainText);
    if (question) box.setDefaultButton(QMessageBox::Yes);
    box.move(ScreenFraction(QGuiApplication::primaryScreen(), 0.8, 0.5, 0.0, 0.0).topLeft());
    // A notice box has only Ok, so it returns false; ShowRefinementFinished ignores the result.
    return box.exec() == QMessageBox::Yes;
}

bool WindowUI::AskContinueRefinement(const std::string& title, const std::string& question) {
    StopIfAbandoned();
    bool yes = false;
    RunOnGuiThread([&] { yes = CycleBox(title, question, true); });
    StopIfAbandoned();
    return yes;
}

void WindowUI::ShowRefinementFinished(const std::string& title, const std::string& text) {
    StopIfAbandoned();
    RunOnGuiThread([&] { CycleBox(title, text, false); });
    StopIfAbandoned();
}

void WindowUI::Abandon() {
    // The flag is set before the dialogs are rejected, so the job's call, waking from exec,
    // already sees it.
    abandoned_.store(true);
    // A dialog waiting for the job's question is answered "No"/cancelled; the
    // job then sees the stop when the call returns.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // QMessageBox, QInputDialog and QFileDialog are all QDialogs, so whichever one is open is
        // rejected.
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
            dialog->reject();
        }
    }
}

}  // namespace pellamar
