// The reference of the control file (docs/reference.md) cannot drift from the
// program's own line descriptions: every line the reader and the writer know
// has a section there, every label of its items a row, and no section names
// a line the program does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "controlfile/control_lines.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

const std::filesystem::path kSource(PELLAMAR_SOURCE_DIR);

// The sections of the lines' part of the reference, by line name; a heading
// "### cell / cell codes" gives the same section to both lines.
std::map<std::string, std::string> LineSections(const std::string& reference) {
    const auto begin = reference.find("<!-- lines -->");
    const auto end = reference.find("<!-- end of lines -->");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    std::map<std::string, std::string> sections;
    if (begin == std::string::npos || end == std::string::npos) return sections;
    std::istringstream in(reference.substr(begin, end - begin));
    std::vector<std::string> names;
    std::string text, line;
    auto close = [&] {
        for (const std::string& name : names) {
            EXPECT_EQ(sections.count(name), 0u) << "two sections for the line " << name;
            sections[name] = text;
        }
    };
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) {
            close();
            names.clear();
            text.clear();
            std::string heading = line.substr(4);
            for (std::size_t at; (at = heading.find(" / ")) != std::string::npos; heading.erase(0, at + 3))
                names.push_back(heading.substr(0, at));
            names.push_back(heading);
            continue;
        }
        text += line + "\n";
    }
    close();
    return sections;
}

TEST(ReferenceDocument, EveryLineAndEveryLabelHasAnEntry) {
    const std::map<std::string, std::string> sections = LineSections(testing::ReadFile(kSource / "docs" / "reference.md"));
    std::set<std::string> known;
    int labels = 0;
    for (const LineDescription* line : lines::All()) {
        const std::string name(line->name);
        known.insert(name);
        const auto section = sections.find(name);
        if (section == sections.end()) {
            ADD_FAILURE() << "docs/reference.md has no section \"### " << name << "\"";
            continue;
        }
        for (const LineItem& item : line->items) {
            ++labels;
            const std::string row = "| `" + std::string(item.label) + "` |";
            EXPECT_NE(section->second.find(row), std::string::npos)
                << "the section of the line \"" << name << "\" has no row " << row;
        }
    }
    EXPECT_GT(labels, 300);
    for (const auto& [name, text] : sections)
        EXPECT_EQ(known.count(name), 1u) << "docs/reference.md describes a line the program does not know: " << name;
}

// The list the check walks is the list the header declares.
TEST(ReferenceDocument, TheListOfLinesHoldsEveryDescription) {
    const std::string header = testing::ReadFile(kSource / "src" / "controlfile" / "control_lines.h");
    const std::regex declaration(R"(extern const LineDescription ([^;]+);)");
    std::size_t declared = 0;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration); it != std::sregex_iterator(); ++it) {
        const std::string names = (*it)[1];
        declared += 1 + static_cast<std::size_t>(std::count(names.begin(), names.end(), ','));
    }
    EXPECT_EQ(lines::All().size(), declared);
    std::set<const LineDescription*> distinct(lines::All().begin(), lines::All().end());
    EXPECT_EQ(distinct.size(), lines::All().size());
}

}  // namespace
}  // namespace pellamar
