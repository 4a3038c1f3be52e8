// The user guide cannot go stale: every command of its `sh` blocks is run,
// in order, in a folder holding a copy of the PbSO4 example, and must end
// with the status the guide gives it ("# exit N", 0 otherwise); every
// control-file excerpt (a `pcr FILE` block) must stand line for line in the
// file it names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pellamar {
namespace {

using testing::ReadFile;
using testing::WriteFile;

const std::filesystem::path kSource(PELLAMAR_SOURCE_DIR);

struct Block {
    std::string kind;  // "sh" or "pcr"
    std::string file;  // the file a "pcr" excerpt comes from
    std::vector<std::string> lines;
    int firstLine = 0;
};

std::vector<Block> FencedBlocks(const std::string& text) {
    std::vector<Block> blocks;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    Block* open = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            if (open != nullptr) {
                open = nullptr;
                continue;
            }
            std::istringstream info(line.substr(3));
            Block block;
            info >> block.kind >> block.file;
            block.firstLine = number + 1;
            blocks.push_back(block);
            open = &blocks.back();
            continue;
        }
        if (open != nullptr) open->lines.push_back(line);
    }
    EXPECT_EQ(open, nullptr) << "a block is not closed";
    return blocks;
}

int RunStep(const std::string& command) {
    WriteFile("guide-step.sh", command + "\n");
    const std::string bin = std::filesystem::path(PELLAMAR_EXE).parent_path().string();
    const std::string shell = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH=\"" + bin +
                              ":$PATH\" bash guide-step.sh >guide-out.txt 2>&1 </dev/null";
    const int raw = std::system(shell.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(Guide, TheReadmeLinksTheGuide) {
    EXPECT_NE(ReadFile(kSource / "README.md").find("(docs/guide.md)"), std::string::npos);
}

TEST(Guide, EveryExcerptStandsInItsFile) {
    int excerpts = 0;
    for (const Block& block : FencedBlocks(ReadFile(kSource / "docs" / "guide.md"))) {
        if (block.kind != "pcr") continue;
        ++excerpts;
        ASSERT_FALSE(block.file.empty()) << "line " << block.firstLine;
        std::string excerpt;
        for (const std::string& line : block.lines) excerpt += line + "\n";
        const std::string file = ReadFile(kSource / block.file);
        ASSERT_FALSE(file.empty()) << block.file;
        EXPECT_TRUE(file.rfind(excerpt, 0) == 0 || file.find("\n" + excerpt) != std::string::npos)
            << "guide line " << block.firstLine << ": not in " << block.file << "\n" << excerpt;
    }
    EXPECT_GE(excerpts, 5);
}

TEST(Guide, EveryCommandRunsAsTheGuideSays) {
    testing::TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(kSource / "examples" / "pbso4"))
        std::filesystem::copy_file(entry.path(), entry.path().filename());
    const std::regex status(R"(#\s*exit\s+(\d+)\s*$)");
    int commands = 0;
    for (const Block& block : FencedBlocks(ReadFile(kSource / "docs" / "guide.md"))) {
        if (block.kind != "sh") continue;
        for (const std::string& line : block.lines) {
            if (line.find_first_not_of(' ') == std::string::npos) continue;
#ifndef PELLAMAR_HAVE_QT
            // A program built without Qt (the sanitizer build) draws no image.
            if (line.find("--plot-png") != std::string::npos) continue;
#endif
            std::smatch m;
            const int expected = std::regex_search(line, m, status) ? std::stoi(m[1]) : 0;
            ++commands;
            EXPECT_EQ(RunStep(line), expected) << line << "\n" << ReadFile("guide-out.txt");
        }
    }
    EXPECT_GE(commands, 10);
}

}  // namespace
}  // namespace pellamar
