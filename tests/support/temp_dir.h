// A fresh folder for one test, entered while the test runs and removed after.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pellamar::testing {

// Makes a fresh folder under /tmp for one test and enters it on construction; destruction returns
// to the previous folder and removes the fresh one with all it holds. Copying is deleted, so one
// object owns each folder. WriteFile and ReadFile take paths relative to whatever folder is
// current.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/pellamar-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    // Error codes keep the destructor from throwing, and the previous folder is restored first, so
    // removal never deletes the folder the process stands in.
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace pellamar::testing
