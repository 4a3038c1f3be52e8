// A user-interface port for tests: it records what the program shows and
// answers questions and file dialogs from a script.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "io/user_interface.h"

namespace pellamar::testing {

// An environment in which no variable is set.
inline std::optional<std::string> NoEnvironment(const std::string&) { return std::nullopt; }

class ScriptedUI : public UserInterface {
public:
    std::vector<std::string> log;
    std::vector<std::string> boxes;
    std::vector<std::string> questions;
    std::vector<std::string> dialogTitles;
    std::deque<bool> answers;                            // Yes/No answers, No when empty
    std::deque<std::optional<std::string>> fileChoices;  // cancelled when empty
    std::deque<std::string> typedLines;
    std::vector<PlotData> plots;                         // every plot drawn
    std::vector<std::string> cycleDialogs;               // title and text of each cycle dialog
    std::deque<bool> continueAnswers;                    // Yes when empty
    bool dialogs = true;

    void AppendLog(const std::string& line) override { log.push_back(line); }
    bool AskYesNo(const std::string&, const std::string& question) override {
        questions.push_back(question);
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<std::string> ChooseFile(const std::string& title, const FileFilter&,
                                          const std::string&) override {
        dialogTitles.push_back(title);
        if (fileChoices.empty()) return std::nullopt;
        auto choice = fileChoices.front();
        fileChoices.pop_front();
        return choice;
    }
    void ShowBox(const std::string&, const std::string& text) override { boxes.push_back(text); }
    std::optional<std::string> ReadTypedLine() override {
        if (typedLines.empty()) return std::nullopt;
        std::string line = typedLines.front();
        typedLines.pop_front();
        return line;
    }
    void PlotPattern(const PlotData& plot) override { plots.push_back(plot); }
    bool AskContinueRefinement(const std::string& title, const std::string& question) override {
        cycleDialogs.push_back(title + " | " + question);
        if (continueAnswers.empty()) return true;
        const bool answer = continueAnswers.front();
        continueAnswers.pop_front();
        return answer;
    }
    void ShowRefinementFinished(const std::string& title, const std::string& text) override {
        cycleDialogs.push_back(title + " | " + text);
    }
    bool CanShowDialogs() const override { return dialogs; }
};

}  // namespace pellamar::testing
