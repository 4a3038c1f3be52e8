// The terminal form of the user-interface port, used with --batch and when no
// display is available: the log goes to standard output; message boxes, the
// stops and the warnings go to standard error, and the box of a normal end to
// standard output, so that a run that went well leaves standard error empty.
// Questions get fixed answers: "Continue ...?" is answered No,
// so a job on the command line runs once and the program ends; file dialogs
// are refused. There is no plot; the question at the end of a refinement
// cycle is answered Yes, so the refinement runs all its cycles, and the
// notice after the last cycle is written as a box.
#pragma once

#include <ostream>

#include "io/user_interface.h"

namespace pellamar {

class TerminalUI : public UserInterface {
public:
    TerminalUI(std::ostream& log, std::ostream& boxes) : log_(log), boxes_(boxes) {}

    void AppendLog(const std::string& line) override;
    bool AskYesNo(const std::string& title, const std::string& question) override;
    std::optional<std::string> ChooseFile(const std::string& title, const FileFilter& filter,
                                          const std::string& initialDirectory) override;
    void ShowBox(const std::string& title, const std::string& text) override;
    void ShowEndBox(const std::string& title, const std::string& text) override;
    void ShowWarning(const std::string& line) override;
    // Reads a typed answer from standard input.
    std::optional<std::string> ReadTypedLine() override;
    bool AskContinueRefinement(const std::string& title, const std::string& question) override;
    void ShowRefinementFinished(const std::string& title, const std::string& text) override;
    bool CanShowDialogs() const override { return false; }

private:
    std::ostream& log_;
    std::ostream& boxes_;
};

}  // namespace pellamar
