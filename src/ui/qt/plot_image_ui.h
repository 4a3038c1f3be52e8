// The terminal form with the plot drawn into image files: every call goes to
// the form it wraps, except the writing of a plot image, which paints the plot
// as the plot window does, on Qt's offscreen platform, with no display.
#pragma once

#include <functional>

#include "io/user_interface.h"

namespace pellamar {

class PlotImageUI : public UserInterface {
public:
    explicit PlotImageUI(UserInterface& inner) : inner_(inner) {}

    void AppendLog(const std::string& line) override { inner_.AppendLog(line); }
    bool AskYesNo(const std::string& title, const std::string& question) override {
        return inner_.AskYesNo(title, question);
    }
    std::optional<std::string> ChooseFile(const std::string& title, const FileFilter& filter,
                                          const std::string& initialDirectory) override {
        return inner_.ChooseFile(title, filter, initialDirectory);
    }
    void ShowBox(const std::string& title, const std::string& text) override { inner_.ShowBox(title, text); }
    void ShowStopBox(const std::string& title, const std::string& text) override { inner_.ShowStopBox(title, text); }
    void ShowEndBox(const std::string& title, const std::string& text) override { inner_.ShowEndBox(title, text); }
    void ShowWarning(const std::string& line) override { inner_.ShowWarning(line); }
    ContinueAnswer AskContinue(const std::string& title, const std::string& sameData,
                               const std::string& otherData) override {
        return inner_.AskContinue(title, sameData, otherData);
    }
    std::optional<std::string> ReadTypedLine() override { return inner_.ReadTypedLine(); }
    void PlotPattern(const PlotData& plot) override { inner_.PlotPattern(plot); }
    bool SavePlotImage(const PlotData& plot, const std::string& path) override;
    bool AskContinueRefinement(const std::string& title, const std::string& question) override {
        return inner_.AskContinueRefinement(title, question);
    }
    void ShowRefinementFinished(const std::string& title, const std::string& text) override {
        inner_.ShowRefinementFinished(title, text);
    }
    bool CanShowDialogs() const override { return inner_.CanShowDialogs(); }

private:
    UserInterface& inner_;
};

// Runs `job` on this thread with `terminal` wrapped in a PlotImageUI, inside a
// Qt application on the offscreen platform (fonts and painting, no windows).
int RunWithPlotImages(int argc, char** argv, UserInterface& terminal,
                      const std::function<int(UserInterface&)>& job);

}  // namespace pellamar
