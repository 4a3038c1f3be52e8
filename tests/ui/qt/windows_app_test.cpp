// The windowed form driven as a person would: a job on its worker thread logs,
// asks and shows boxes while the test, on the GUI thread, finds the dialogs
// among the top-level widgets and presses their buttons.
#include "ui/qt/windows_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "ui/qt/window_test_support.h"

namespace pellamar {
namespace {

using namespace windowtest;


QMainWindow* FindMainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget)) return window;
    }
    return nullptr;
}

QString LogText() {
    QMainWindow* window = FindMainWindow();
    if (window == nullptr) return {};
    auto* log = window->findChild<QPlainTextEdit*>();
    return log != nullptr ? log->toPlainText() : QString();
}


TEST(WindowsApp, MainWindowLogsAsksAndShowsTheBoxAfterItsLines) {
    // Both answers start opposite to what the job should store, so the checks after the run prove
    // that each AskYesNo result was really assigned.
    bool firstAnswer = false;
    bool secondAnswer = true;
    QString savedShot;
    // The job runs on the worker thread and captures these locals by reference; they are read only
    // after RunJobInWindows has returned, and the returned status is the job's own 7.
    const int status = RunJobInWindows([&](UserInterface& ui) {
        EXPECT_TRUE(ui.CanShowDialogs());
        ui.AppendLog(" => Reading control file *.PCR ...");

        OnGui([&] {
            QMainWindow* window = FindMainWindow();
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->windowTitle(), QStringLiteral("Pellamar.98"));
            EXPECT_TRUE(window->isVisible());
            const QRect screen = QApplication::primaryScreen()->geometry();
            // The main window is placed by screen fractions: on a 1920x1080 screen it is expected
            // at about x 288, y 43.2, width 1344, height 486, each within one pixel.
            EXPECT_NEAR(window->x(), 0.15 * screen.width(), 1.0);
            EXPECT_NEAR(window->y(), 0.04 * screen.height(), 1.0);
            EXPECT_NEAR(window->width(), 0.70 * screen.width(), 1.0);
            EXPECT_NEAR(window->height(), 0.45 * screen.height(), 1.0);
            auto* log = window->findChild<QPlainTextEdit*>();
            ASSERT_NE(log, nullptr);
            EXPECT_TRUE(log->isReadOnly());
            EXPECT_TRUE(QFontInfo(log->font()).fixedPitch());
            EXPECT_EQ(log->font().pointSize(), 8);
        });

        // The handler is queued before the asking call, because the job thread waits inside
        // AskYesNo until a button is pressed and could not queue it afterwards.
        WhenShown<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Pellamar Refinement"));
            EXPECT_EQ(box->text(), QStringLiteral("Continue with the same data?"));
            EXPECT_EQ(box->buttons().size(), 2);
            return PressButton(box, QMessageBox::Yes);
        });
        firstAnswer = ui.AskYesNo("Pellamar Refinement", "Continue with the same data?");
        WhenShown<QMessageBox>([](QMessageBox* box) { return PressButton(box, QMessageBox::No); });
        secondAnswer = ui.AskYesNo("Pellamar Refinement", "Continue with other data?");

        OnGui([&] {
            EXPECT_TRUE(LogText().contains(QStringLiteral(" => Reading control file *.PCR ...")));
            QMainWindow* window = FindMainWindow();
            ASSERT_NE(window, nullptr);
            // The screenshot goes next to the test binary; any earlier file is removed first so
            // that a stale image cannot pass the checks after the run.
            savedShot = QCoreApplication::applicationDirPath() + QStringLiteral("/pellamar_main_window.png");
            QFile::remove(savedShot);
            EXPECT_TRUE(window->grab().save(savedShot, "PNG"));
        });

        // Many lines queued without waiting: every one of them is in the log by
        // the time the box that follows them is up.
        constexpr int kLines = 300;
        WhenShown<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Stop/Warning Box"));
            EXPECT_EQ(box->text(), QStringLiteral(" END "));
            EXPECT_EQ(box->buttons().size(), 1);
            const QStringList lines = LogText().split(QLatin1Char('\n'));
            EXPECT_EQ(lines.size(), 1 + kLines);
            EXPECT_EQ(lines.back(), QStringLiteral(" => line %1").arg(kLines - 1));
            return PressButton(box, QMessageBox::Ok);
        });
        for (int i = 0; i < kLines; ++i) ui.AppendLog(" => line " + std::to_string(i));
        ui.ShowBox("Stop/Warning Box", " END ");
        return 7;
    });
    EXPECT_EQ(status, 7);
    EXPECT_TRUE(firstAnswer);
    EXPECT_FALSE(secondAnswer);

    // The image is loaded from disk after the run; it is null if the save on the GUI thread failed
    // or wrote nothing readable.
    const QImage shot(savedShot);
    ASSERT_FALSE(shot.isNull()) << savedShot.toStdString();
    EXPECT_GT(QFileInfo(savedShot).size(), 0);
    EXPECT_GT(shot.width(), 100);
    EXPECT_GT(shot.height(), 50);
}

// The end of a job asks one question with three answers; after "No" the
// closing " END " goes to the log without another box to click.
TEST(WindowsApp, TheEndOfAJobIsOneQuestion) {
    // Each case names the button to press, by its text, and the ContinueAnswer that AskContinue
    // must return for it.
    struct Case {
        const char* button;  // nullptr: the standard No
        ContinueAnswer expected;
    };
    const Case cases[] = {{"&Yes", ContinueAnswer::kSameData},
                          {"Other data...", ContinueAnswer::kOtherData},
                          {nullptr, ContinueAnswer::kStop}};
    std::vector<ContinueAnswer> answers;
    int boxesAfterStop = 0;
    const int status = RunJobInWindows([&](UserInterface& ui) {
        for (const Case& c : cases) {
            // c is captured by reference; that holds because AskContinue does not return until
            // this handler has pressed a button, which is still within the same loop iteration.
            WhenShown<QMessageBox>([&c](QMessageBox* box) {
                EXPECT_EQ(box->windowTitle(), QStringLiteral("Pellamar Refinement"));
                EXPECT_EQ(box->text(), QStringLiteral("Continue with the same data?"));
                EXPECT_EQ(box->buttons().size(), 3);
                if (c.button == nullptr) return PressButton(box, QMessageBox::No);
                for (QAbstractButton* button : box->buttons()) {
                    // Ampersands mark mnemonics, so they are stripped on both sides; "&Yes" then
                    // matches a button shown as "Yes" or "&Yes".
                    if (button->text().remove(QLatin1Char('&')) == QString::fromUtf8(c.button).remove(QLatin1Char('&'))) {
                        button->click();
                        return true;
                    }
                }
                // A missing button still presses No, so AskContinue returns and the job goes on
                // instead of waiting until the deadline.
                ADD_FAILURE() << "no button " << c.button;
                return PressButton(box, QMessageBox::No);
            });
            answers.push_back(ui.AskContinue("Pellamar Refinement", "Continue with the same data?",
                                             "Continue with other data?"));
        }
        // No handler is queued for this call, so the job goes on only if ShowEndBox does not wait
        // on a box; the count below then checks that no message box is visible.
        ui.ShowEndBox("Stop/Warning Box", " END ");
        OnGui([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) ++boxesAfterStop;
            EXPECT_TRUE(LogText().contains(QStringLiteral("Stop/Warning Box:  END")));
        });
        return 0;
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(answers.size(), 3u);
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], cases[i].expected) << i;
    EXPECT_EQ(boxesAfterStop, 0);
}

// The names the file dialog lists in its directory, once it has read them.
std::set<std::string> ListedNames(QFileDialog* dialog) {
    std::set<std::string> names;
    // "listView" is the object name of the list inside the widget-based file dialog. If it or its
    // model is missing, the set stays empty, which callers treat as not yet ready and retry until
    // WhenShown's deadline.
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (view == nullptr || view->model() == nullptr) return names;
    // Rows are read under the view's root index, so only entries of the shown directory count, not
    // the whole file-system model.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        names.insert(view->model()->index(row, 0, root).data().toString().toStdString());
    }
    return names;
}

TEST(WindowsApp, FileDialogMatchesAnyCaseAndTakesATypedNewName) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The canonical path resolves any symlinks in the temporary path, so it compares equal to the
    // dialog's canonical directory and to the path ChooseFile returns.
    const QString dir = QFileInfo(folder.path()).canonicalFilePath();
    for (const char* name : {"lower.pcr", "UPPER.PCR", "data.dat", "notes.txt"}) {
        QFile file(dir + QLatin1Char('/') + QLatin1String(name));
        // Opening write-only creates an empty file; it is closed when the QFile goes out of scope
        // at the end of each iteration.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    std::optional<std::string> typed;
    // cancelled starts with a value, so the final has_value check proves that ChooseFile returned
    // an empty optional on cancel.
    std::optional<std::string> cancelled = std::string("not asked");
    const int status = RunJobInWindows([&](UserInterface& ui) {
        WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            const std::set<std::string> listed = ListedNames(dialog);
            // Returning false leaves the timer polling until the dialog has listed the directory.
            if (listed.empty()) return false;  // the directory is still being read
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select input PCR file:"));
            EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("PCR files (*.PCR)")});
            EXPECT_EQ(dialog->directory().canonicalPath(), dir);
            // Both "lower.pcr" and "UPPER.PCR" must be listed under the filter "*.PCR", so the
            // match ignores case; the .dat and .txt files are left out.
            EXPECT_EQ(listed, (std::set<std::string>{"lower.pcr", "UPPER.PCR"}));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            EXPECT_NE(name, nullptr);
            EXPECT_NE(buttons, nullptr);
            if (name == nullptr || buttons == nullptr) return false;
            // The typed name does not exist. Open must still be enabled, and the path comes back
            // without the file being created.
            name->setText(QStringLiteral("newrun.pcr"));
            QPushButton* open = buttons->button(QDialogButtonBox::Open);
            EXPECT_NE(open, nullptr);
            if (open == nullptr) return false;
            EXPECT_TRUE(open->isEnabled());
            open->click();
            return true;
        });
        // The filter pair becomes the name filter "PCR files (*.PCR)".
        typed = ui.ChooseFile("Select input PCR file:", {"PCR files", "*.PCR"}, dir.toStdString());

        WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            const std::set<std::string> listed = ListedNames(dialog);
            if (listed.empty()) return false;
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select data file:"));
            EXPECT_EQ(dialog->nameFilters(),
                      QStringList{QStringLiteral("Data files (*.dat *.uxd *.int *.acq)")});
            EXPECT_EQ(listed, std::set<std::string>{"data.dat"});
            // Rejecting is the cancel path; ChooseFile must then return no value.
            dialog->reject();
            return true;
        });
        // Patterns given as "*.dat; *.uxd; ..." must become a space-separated list in one name
        // filter.
        cancelled = ui.ChooseFile("Select data file:", {"Data files", "*.dat; *.uxd; *.int; *.acq"},
                                  dir.toStdString());
        return 0;
    });
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(*typed, (dir + QStringLiteral("/newrun.pcr")).toStdString());
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/newrun.pcr")));
    EXPECT_FALSE(cancelled.has_value());
}

TEST(WindowsApp, ClosingTheMainWindowEndsTheJobWithNonZeroStatus) {
    bool stoppedInQuestion = false;
    bool stoppedInLog = false;
    const int status = RunJobInWindows([&](UserInterface& ui) {
        ui.AppendLog(" => working");
        // The box itself is ignored; its appearance only shows that the job is waiting in the
        // question when the main window is closed.
        WhenShown<QMessageBox>([](QMessageBox*) {
            QMainWindow* window = FindMainWindow();
            if (window == nullptr) return false;
            window->close();
            return true;
        });
        // Closing the window must end the pending question with a ProgramStop whose status is
        // non-zero, and any later AppendLog must throw the same way.
        try {
            ui.AskYesNo("Cycle:  3", "Continue refinement ?");
        } catch (const ProgramStop& stop) {
            stoppedInQuestion = stop.exitStatus != 0;
        }
        try {
            ui.AppendLog(" => after the window was closed");
        } catch (const ProgramStop& stop) {
            stoppedInLog = stop.exitStatus != 0;
        }
        // The job returns 0, yet the status expected from the run is non-zero, so the closed
        // window decides the status.
        return 0;
    });
    EXPECT_NE(status, 0);
    EXPECT_TRUE(stoppedInQuestion);
    EXPECT_TRUE(stoppedInLog);
}

TEST(WindowsApp, AStopThrownByTheJobReachesTheCaller) {
    try {
        // A ProgramStop thrown on the worker thread must reach this caller with its status and
        // text intact.
        RunJobInWindows([](UserInterface& ui) -> int {
            ui.AppendLog(" => about to stop");
            throw ProgramStop{3, "stopped"};
        });
        // Reached only if RunJobInWindows returned normally instead of passing the stop on.
        ADD_FAILURE() << "the stop was swallowed";
    } catch (const ProgramStop& stop) {
        EXPECT_EQ(stop.exitStatus, 3);
        EXPECT_EQ(stop.text, "stopped");
    }
}

// A listening local socket, standing in for a display server.
class FakeServer {
public:
    // For an abstract name, sun_path starts with a zero byte (the address is zero-initialised)
    // followed by the path bytes, and no file is created.
    FakeServer(const std::string& path, bool abstract) {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        // The length covers exactly the path bytes with no terminator: for the 20-character
        // "/tmp/.X11-unix/X4700" in the abstract space it is the sun_path offset plus 1 plus 20.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        // Any failure of socket, bind or listen leaves listening_ false; bind fails, for example,
        // when another socket already holds the name.
        listening_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                     ::listen(socket_, 4) == 0;
    }
    // Closing the socket releases an abstract name. A filesystem socket file, as with the wayland
    // one below, is left in place and goes away with its directory.
    ~FakeServer() {
        if (socket_ >= 0) ::close(socket_);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    bool listening() const { return listening_; }

private:
    int socket_ = -1;
    bool listening_ = false;
};

TEST(WindowsApp, WindowsAreAvailableWithAPlatformOrAReachableDisplay) {
    // An X server on a free display number, in the abstract name space so that
    // nothing is left in /tmp/.X11-unix.
    const auto socketOf = [](int display) { return "/tmp/.X11-unix/X" + std::to_string(display); };
    // The scan takes a number whose socket can be bound and whose successor is free too. Because
    // the loop also increments after a success, number is decremented once after the loop.
    // Example: 4700 taken and 4701 free gives live ":4701" and dead ":4702".
    int number = 4700;
    std::unique_ptr<FakeServer> x;
    for (; number < 4800 && !x; ++number) {
        auto candidate = std::make_unique<FakeServer>(socketOf(number), true);
        // The probe for the next number is a temporary, closed at the end of the statement, so
        // that name is free again and serves as a display nobody listens on.
        const bool nextFree = FakeServer(socketOf(number + 1), true).listening();
        if (candidate->listening() && nextFree) x = std::move(candidate);
    }
    --number;
    ASSERT_TRUE(x && x->listening());
    const std::string live = ":" + std::to_string(number);
    const std::string dead = ":" + std::to_string(number + 1);
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // The wayland socket is a real file in the temporary runtime directory, found through
    // XDG_RUNTIME_DIR and WAYLAND_DISPLAY.
    FakeServer wayland(runtime.path().toStdString() + "/wayland-test", false);
    ASSERT_TRUE(wayland.listening());

    struct Case {
        const char* platform;
        std::string display;  // "-" for unset
        const char* wayland;
        bool available;
    };
    // The cases show the rules expected of WindowsAvailable. An offscreen platform needs no
    // display, and an empty DISPLAY counts as none. A local X display counts only if its socket
    // listens, with or without a screen suffix or "unix" prefix, while a remote host is accepted
    // as it stands. A listening wayland socket makes windows available even beside a dead X
    // display.
    const Case cases[] = {
        {nullptr, "-", nullptr, false},
        {"offscreen", "-", nullptr, true},
        {nullptr, "", nullptr, false},
        {nullptr, live, nullptr, true},
        {nullptr, live + ".0", nullptr, true},
        {nullptr, "unix" + live, nullptr, true},
        {nullptr, dead, nullptr, false},
        {nullptr, "otherhost:0", nullptr, true},
        {nullptr, "-", "", false},
        {nullptr, "-", "wayland-test", true},
        {nullptr, "-", "wayland-none", false},
        {nullptr, dead, "wayland-test", true},
    };
    const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
    // All four variables are saved, so the process environment can be restored for the other tests
    // once the cases have run.
    std::optional<std::string> saved[4];
    for (int i = 0; i < 4; ++i) {
        if (const char* value = std::getenv(names[i])) saved[i] = value;
    }
    // XDG_RUNTIME_DIR is set once for all cases; only the first three variables change per case.
    setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);
    for (const Case& c : cases) {
        const char* values[] = {c.platform, c.display == "-" ? nullptr : c.display.c_str(), c.wayland};
        for (int i = 0; i < 3; ++i) {
            if (values[i] != nullptr) {
                setenv(names[i], values[i], 1);
            } else {
                unsetenv(names[i]);
            }
        }
        EXPECT_EQ(WindowsAvailable(), c.available)
            << (c.platform ? c.platform : "-") << " " << c.display << " " << (c.wayland ? c.wayland : "-");
    }
    // Each variable is put back to its saved value, or unset if it had none, so later tests see
    // the environment they started with.
    for (int i = 0; i < 4; ++i) {
        if (saved[i]) {
            setenv(names[i], saved[i]->c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
}

}  // namespace
}  // namespace pellamar
