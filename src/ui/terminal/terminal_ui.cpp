/*
 * Writes each call of the port to the log or box stream and flushes after every write. When both
 * streams reach one terminal, their lines interleave in call order.
 */
#include "ui/terminal/terminal_ui.h"

#include <iostream>

namespace pellamar {

void TerminalUI::AppendLog(const std::string& line) { log_ << line << '\n' << std::flush; }

bool TerminalUI::AskYesNo(const std::string& title, const std::string& question) {
    // The fixed answer is written right after the question, so the log shows what was decided.
    log_ << " [" << title << "] " << question << " No\n" << std::flush;
    return false;
}

bool TerminalUI::AskContinueRefinement(const std::string& title, const std::string& question) {
    log_ << " [" << title << "] " << question << " Yes\n" << std::flush;
    return true;
}

void TerminalUI::ShowRefinementFinished(const std::string& title, const std::string& text) {
    ShowEndBox(title, text);
}

std::optional<std::string> TerminalUI::ChooseFile(const std::string& title, const FileFilter&,
                                                  const std::string&) {
    // Nothing is chosen; the filter and directory go unused.
    boxes_ << " " << title << " (no file dialog in batch mode)\n" << std::flush;
    return std::nullopt;
}

std::optional<std::string> TerminalUI::ReadTypedLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // A carriage return left by CRLF input is dropped. End of input or a failed read gives
    // nullopt.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void TerminalUI::ShowBox(const std::string& title, const std::string& text) {
    // The log is flushed first, so earlier log lines appear before the box.
    log_ << std::flush;
    boxes_ << title << ": " << text << '\n' << std::flush;
}

void TerminalUI::ShowEndBox(const std::string& title, const std::string& text) {
    log_ << title << ": " << text << '\n' << std::flush;
}

void TerminalUI::ShowWarning(const std::string& line) {
    log_ << std::flush;
    boxes_ << line << '\n' << std::flush;
}

}  // namespace pellamar
