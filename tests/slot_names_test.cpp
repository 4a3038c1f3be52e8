// The slots of the global, phase and atom records are read by name above the
// control file: code under src/pattern, src/refine, src/output and src/modes
// never indexes a value, code or parameter-number slot by a literal number
// (the control file's line tables and the parameter update stand below or
// apart and may). This test reads every source of those folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// "line: text" for every line of `text` that indexes a slot by a literal:
// Value(12), Code(3), Number(41), GlobalValue(26), GlobalNumber(8),
// globalValue[7], globalCode[25], globalNumber[25].
std::vector<std::string> LiteralSlots(const std::string& text) {
    static const std::regex literal(
        R"re(\b(Value|Code|Number|GlobalValue|GlobalCode|GlobalNumber)\(\s*[0-9]|\bglobal(Value|Code|Number)\s*\[\s*[0-9])re");
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
        const std::size_t comment = line.find("//");
        const std::string code = comment == std::string::npos ? line : line.substr(0, comment);
        if (std::regex_search(code, literal)) found.push_back(std::to_string(n) + ": " + line);
    }
    return found;
}

TEST(SlotNames, TheScanFindsAPlantedLiteralSlot) {
    EXPECT_EQ(LiteralSlots("x = p.slots.Value(12);\n").size(), 1u);
    EXPECT_EQ(LiteralSlots("x = m.globalValue[7];\n").size(), 1u);
    EXPECT_EQ(LiteralSlots("n = store.parameters.GlobalNumber( 26);\n").size(), 1u);
    EXPECT_TRUE(LiteralSlots("x = p.slots.Value(phase_slot::kScale);  // Value(1)\n").empty());
    EXPECT_TRUE(LiteralSlots("x = m.GlobalValue(global_slot::kZero) + Value(slot);\n").empty());
}

TEST(SlotNames, NoLiteralSlotAboveTheControlFile) {
    const fs::path src = fs::path(PELLAMAR_SOURCE_DIR) / "src";
    std::vector<std::string> bad;
    int files = 0;
    for (const char* folder : {"pattern", "refine", "output", "modes"}) {
        for (const auto& entry : fs::directory_iterator(src / folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
            if (entry.path().filename() == "parameter_update.cpp") continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            for (const std::string& line : LiteralSlots(text.str()))
                bad.push_back(std::string(folder) + "/" + entry.path().filename().string() + ":" + line);
            ++files;
        }
    }
    EXPECT_GT(files, 40);
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

}  // namespace
