// The user-interface port over the Qt windows. The job calls it from its own
// thread; every call is carried over to the GUI thread. Log lines are queued
// without waiting, in order, and are all shown before any dialog or box that
// follows them; questions, file dialogs and boxes wait for the answer.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "io/user_interface.h"
#include "ui/qt/plot_window.h"

namespace pellamar {

class MainWindow;


// The text of a file-dialog filter, e.g. "PCR files (*.PCR)"; patterns given as
// "*.dat; *.uxd" are listed blank-separated as the dialog expects.
QString FilterText(const FileFilter& filter);

class WindowUI : public UserInterface {
public:
    // Made on the GUI thread; `window` must outlive it.
    explicit WindowUI(MainWindow& window) : window_(window) {}
    // GUI thread: the plot window goes with it.
    ~WindowUI() override;

    void AppendLog(const std::string& line) override;
    bool AskYesNo(const std::string& title, const std::string& question) override;
    std::optional<std::string> ChooseFile(const std::string& title, const FileFilter& filter,
                                          const std::string& initialDirectory) override;
    void ShowBox(const std::string& title, const std::string& text) override;
    // After the user chose to stop at the end of a job the closing " END " is
    // written to the log instead of asking for one more click.
    void ShowEndBox(const std::string& title, const std::string& text) override;
    // One question with three answers: Yes (the same data), Other data..., No.
    ContinueAnswer AskContinue(const std::string& title, const std::string& sameData,
                               const std::string& otherData) override;
    std::optional<std::string> ReadTypedLine() override;
    // The plot window is made at the first plot and again after the user
    // closed it; the cycle dialogs stand at the right of the screen, beside it.
    void PlotPattern(const PlotData& plot) override;
    bool SavePlotImage(const PlotData& plot, const std::string& path) override;
    bool AskContinueRefinement(const std::string& title, const std::string& question) override;
    void ShowRefinementFinished(const std::string& title, const std::string& text) override;
    bool CanShowDialogs() const override { return true; }

    // GUI thread: the plot window, or null when there is none.
    PlotWindow* plotWindow() const { return plotWindow_; }

    // GUI thread: shows the log lines that are still waiting.
    void FlushLog();

    // GUI thread, when the main window was closed under a running job: the
    // open dialog, if any, is dismissed, and this and every later call from
    // the job ends it with a ProgramStop of non-zero status, so that the job
    // unwinds and closes its files.
    void Abandon();
    bool abandoned() const { return abandoned_.load(); }

    // Runs `task` on the GUI thread and waits for it; a direct call when made
    // there. The plot window draws through this too.
    void RunOnGuiThread(const std::function<void()>& task);

private:
    void StopIfAbandoned() const;

    // GUI thread: a modal box of the cycle dialog; true when Yes was pressed.
    bool CycleBox(const std::string& title, const std::string& text, bool question);

    MainWindow& window_;
    QPointer<PlotWindow> plotWindow_;
    std::mutex pendingMutex_;
    QStringList pending_;
    std::atomic<bool> abandoned_{false};
    // The last question after a job was answered "stop".
    std::atomic<bool> stopChosen_{false};
};

}  // namespace pellamar
