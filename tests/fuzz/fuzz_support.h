// What the fuzz targets share: a user interface that shows nothing, answers
// No and faults on a control character in what it is given (echoes of a
// damaged file must not reach the terminal with them), and a scratch folder
// per input.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "io/user_interface.h"

namespace pellamar::fuzzing {

class QuietUI : public UserInterface {
public:
    void AppendLog(const std::string& line) override { CheckShown(line); }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> ChooseFile(const std::string&, const FileFilter&, const std::string&) override {
        return std::nullopt;
    }
    void ShowBox(const std::string&, const std::string& text) override { CheckShown(text); }
    bool AskContinueRefinement(const std::string&, const std::string&) override { return true; }
    void ShowRefinementFinished(const std::string&, const std::string&) override {}
    bool CanShowDialogs() const override { return false; }

private:
    static void CheckShown(const std::string& text) {
        for (const char c : text) {
            const auto code = static_cast<unsigned char>(c);
            if ((code < 0x20 && c != '\n') || code == 0x7f) __builtin_trap();
        }
    }
};

// A folder of its own for one input's files, in memory where the system
// offers it; removed when the input is done.
class WorkFolder {
public:
    explicit WorkFolder(const char* name) {
        const bool shm = std::filesystem::is_directory("/dev/shm");
        char pattern[96];
        std::snprintf(pattern, sizeof pattern, "%s/pellamar-%s-XXXXXX", shm ? "/dev/shm" : "/tmp", name);
        if (::mkdtemp(pattern) == nullptr) std::abort();
        path = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    std::string path;
};

}  // namespace pellamar::fuzzing
