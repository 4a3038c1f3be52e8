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

// The answer to the question after a job.
enum class ContinueAnswer { kSameData, kOtherData, kStop };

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

    // The box of a fatal stop, just before the stop ends the run.
    virtual void ShowStopBox(const std::string& title, const std::string& text) { ShowBox(title, text); }

    // The box that ends a run that finished as asked (" END ", a template made).
    virtual void ShowEndBox(const std::string& title, const std::string& text) { ShowBox(title, text); }

    // A warning, already written to the log: shown apart as well where the
    // form can (standard error in the terminal). Nothing by default.
    virtual void ShowWarning(const std::string& /*line*/) {}

    // The question after a job: `sameData` ("Continue with the same data?")
    // and, when the answer is No, `otherData`. Two Yes/No questions by default.
    virtual ContinueAnswer AskContinue(const std::string& title, const std::string& sameData,
                                       const std::string& otherData) {
        if (AskYesNo(title, sameData)) return ContinueAnswer::kSameData;
        return AskYesNo(title, otherData) ? ContinueAnswer::kOtherData : ContinueAnswer::kStop;
    }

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
