// The program's one port to the person in front of it: the message log, the
// Yes/No questions, the file choice and the message box. The computing core
// talks only to this interface; the Qt windows and the terminal implement it.
#pragma once

#include <optional>
#include <string>

#include "io/plot_data.h"

namespace pellamar {

struct FileFilter {
    std::string name;     // e.g. "PCR files"
    std::string pattern;  // e.g. "*.PCR", or several separated by "; "
};

// The title of the program's stop and warning boxes.
inline constexpr const char* kStopBoxTitle = "Stop/Warning Box";

class UserInterface {
public:
    virtual ~UserInterface() = default;

    // Appends one line to the main message log.
    virtual void AppendLog(const std::string& line) = 0;

    // A modal Yes/No question; true for Yes.
    virtual bool AskYesNo(const std::string& title, const std::string& question) = 0;

    // A file-open dialog. A typed name that does not exist is accepted. Returns
    // the full path chosen, or nothing when the dialog was cancelled or refused.
    virtual std::optional<std::string> ChooseFile(const std::string& title, const FileFilter& filter,
                                                  const std::string& initialDirectory) = 0;

    // A modal message box with one OK button; returns once it is acknowledged.
    virtual void ShowBox(const std::string& title, const std::string& text) = 0;

    // Reads one line typed by the user in the main window; nothing when no
    // line can be read (end of input).
    virtual std::optional<std::string> ReadTypedLine() { return std::nullopt; }

    // The live plot: draws the pattern after a refinement cycle, replacing
    // the drawing before it. Nothing where no window can be shown.
    virtual void PlotPattern(const PlotData&) {}

    // Writes the plot to an image file (".svg": a vector drawing, else PNG)
    // with the same drawing as the plot window; false when it cannot.
    virtual bool SavePlotImage(const PlotData&, const std::string& /*path*/) { return false; }

    // The dialog at the end of a refinement cycle: "Continue refinement ?"
    // under the cycle title; true for Yes.
    virtual bool AskContinueRefinement(const std::string& title, const std::string& question) = 0;

    // The notice after the last cycle, with one OK button.
    virtual void ShowRefinementFinished(const std::string& title, const std::string& text) = 0;

    // False where no dialog can be shown (the terminal form).
    virtual bool CanShowDialogs() const = 0;
};

}  // namespace pellamar
