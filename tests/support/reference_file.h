// Reference files and fixtures that a test needs: a missing one fails the
// test instead of leaving it with nothing to compare.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pellamar::testing {

inline std::ifstream OpenReference(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) ADD_FAILURE() << "missing reference file " << path;
    return in;
}

inline std::string ReadReferenceFile(const std::filesystem::path& path) {
    std::ifstream in = OpenReference(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace pellamar::testing
