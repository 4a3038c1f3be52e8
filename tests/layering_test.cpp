// The house of the program: every folder of src/ is a layer, and a layer may
// include its own headers and those of the layers below it, never one above
// it or beside it. This test reads every #include under src/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layers from the ground up; layers of equal height stand beside each
// other and do not use each other.
const std::map<std::string, int>& Heights() {
    static const std::map<std::string, int> heights{
        {"text", 0},    {"io", 1},     {"model", 2},  {"data", 3},  {"crystal", 3}, {"pattern", 4},
        {"controlfile", 5}, {"refine", 6}, {"output", 7}, {"modes", 7}, {"run", 8},
        {"python", 9},
    };
    return heights;
}

// The layer of a path relative to src/: its first folder, or for the user
// interface its second ("ui/terminal", "ui/qt").
std::string LayerOf(const std::string& path) {
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos) return "";
    const std::string first = path.substr(0, slash);
    if (first != "ui") return first;
    const std::size_t second = path.find('/', slash + 1);
    return second == std::string::npos ? first : path.substr(0, second);
}

// The quoted includes of a source text.
std::vector<std::string> QuotedIncludes(const std::string& text) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line))
        if (std::regex_search(line, match, include)) found.push_back(match[1]);
    return found;
}

// May a file of layer `from` include a header of layer `to`? The two forms of
// the user interface stand on io (and text) alone; app joins everything.
bool MayInclude(const std::string& from, const std::string& to) {
    if (from == to || from == "app") return true;
    if (from.rfind("ui/", 0) == 0) return to == "io" || to == "text";
    const auto f = Heights().find(from);
    const auto t = Heights().find(to);
    if (f == Heights().end() || t == Heights().end()) return false;
    return t->second < f->second;
}

// "file -> header" for every include of `text` (a file at `path` under src/)
// that points up or sideways.
std::vector<std::string> Violations(const std::string& path, const std::string& text) {
    std::vector<std::string> bad;
    const std::string from = LayerOf(path);
    for (const std::string& header : QuotedIncludes(text))
        if (!MayInclude(from, LayerOf(header))) bad.push_back(path + " -> " + header);
    return bad;
}

TEST(Layering, TheParserFindsAPlantedUpwardOrSidewaysInclude) {
    const std::string text =
        "#include \"model/limits.h\"\n"
        "#include <vector>\n"
        "  #  include \"refine/normal_equations.h\"\n"
        "// #include is mentioned in a comment only\n"
        "#include \"crystal/cell.h\"\n";
    EXPECT_EQ(QuotedIncludes(text),
              (std::vector<std::string>{"model/limits.h", "refine/normal_equations.h", "crystal/cell.h"}));
    EXPECT_EQ(Violations("run/x.cpp", text), std::vector<std::string>{});
    EXPECT_EQ(Violations("data/x.cpp", text),
              (std::vector<std::string>{"data/x.cpp -> refine/normal_equations.h", "data/x.cpp -> crystal/cell.h"}));
    EXPECT_EQ(Violations("ui/terminal/x.cpp", "#include \"io/units.h\"\n#include \"model/limits.h\"\n"),
              std::vector<std::string>{"ui/terminal/x.cpp -> model/limits.h"});
    EXPECT_TRUE(Violations("app/main.cpp", text).empty());
    // The Python module stands on run; run never reaches up to it.
    EXPECT_TRUE(Violations("python/x.cpp", "#include \"run/job_driver.h\"\n").empty());
    EXPECT_EQ(Violations("run/x.cpp", "#include \"python/script_job.h\"\n"),
              std::vector<std::string>{"run/x.cpp -> python/script_job.h"});
}

TEST(Layering, EveryIncludeUnderSrcPointsDownOrWithinItsLayer) {
    const fs::path src = fs::path(PELLAMAR_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src));
    int files = 0;
    std::vector<std::string> bad;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string path = fs::relative(entry.path(), src).generic_string();
        ASSERT_FALSE(LayerOf(path).empty()) << path << " stands outside every layer";
        ASSERT_TRUE(LayerOf(path) == "app" || LayerOf(path).rfind("ui/", 0) == 0 || Heights().count(LayerOf(path)))
            << path << " is in a folder that is no layer";
        for (const std::string& v : Violations(path, text.str())) bad.push_back(v);
        ++files;
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

}  // namespace
