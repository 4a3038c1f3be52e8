// pellamar --renumber: a control file whose codes leave holes is rewritten
// with the codes numbered 1 to N; it reads back to the model of the file
// without holes and refines to the same result.
#include "run/control_file_renumbering.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "controlfile/codewords.h"
#include "controlfile/control_file_writer.h"
#include "controlfile/control_file_run.h"
#include "run/program_entry.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

using testing::ReadFile;
using testing::WriteFile;

const std::filesystem::path kPbso4Folder = std::filesystem::path(PELLAMAR_SOURCE_DIR) / "examples" / "pbso4";

// The model a control file of the folder reads to.
void ReadModel(testing::ControlFileRun& run, const std::filesystem::path& folder, const std::string& code) {
    run.Write(code + ".pcr", ReadFile(folder / (code + ".pcr")));
    run.Write(code + ".dat", ReadFile(kPbso4Folder / "pbso4x.dat"));
    ASSERT_TRUE(run.Read(code, true)) << run.LastBox();
}

void ExpectSameModel(ModelStore& a, ModelStore& b) {
    EXPECT_TRUE(a.model == b.model);
    ASSERT_EQ(a.phases.size(), b.phases.size());
    for (std::size_t p = 0; p < a.phases.size(); ++p) EXPECT_TRUE(a.phases[p] == b.phases[p]) << "phase " << p + 1;
    ASSERT_EQ(a.atoms.size(), b.atoms.size());
    for (std::size_t i = 0; i < a.atoms.size(); ++i) EXPECT_TRUE(a.atoms[i] == b.atoms[i]) << a.atoms[i].label;
    EXPECT_TRUE(a.parameters == b.parameters);
}

using testing::NoEnvironment;

// Refines CODE.pcr (data pbso4x.dat) in the folder and gives back the store.
struct Refined {
    testing::ScriptedUI ui;
    ModelStore store{ui};
};
void Refine(Refined& r, const std::string& code) {
    r.ui.dialogs = false;
    ASSERT_EQ(RunProgram(r.store, code + " pbso4x", NoEnvironment), 0);
}

TEST(Renumbering, ClosesTheHolesAndKeepsTheModel) {
    testing::TempDir folder;
    std::filesystem::copy_file(kPbso4Folder / "pbso4x.pcr", "plain.pcr");
    std::filesystem::copy_file(kPbso4Folder / "pbso4x.dat", "pbso4x.dat");

    // The example with every parameter number doubled: holes at 1, 3, 5, ...
    testing::ControlFileRun plain;
    ReadModel(plain, folder.path(), "plain");
    ModelStore& holed = plain.store;
    ForEachCode(holed, [](float&, int& number) { number *= 2; });
    const int refined = holed.parameters.MAXS;
    holed.parameters.MAXS *= 2;
    WriteFile(folder.path() / "holed.pcr", ControlFileText(holed));
    holed.parameters.MAXS = refined;
    ForEachCode(holed, [](float&, int& number) { number /= 2; });

    std::filesystem::current_path(folder.path());  // each reading runs in a folder of its own
    testing::ScriptedUI ui;
    ModelStore store(ui);
    ASSERT_EQ(RenumberControlFile(store, "holed", "pbso4x"), 0) << (ui.boxes.empty() ? "" : ui.boxes.back());
    EXPECT_TRUE(std::filesystem::exists("holed.pcr.bak"));
    EXPECT_NE(ReadFile("holed.pcr.bak").find("70    !Number of refined parameters"), std::string::npos);

    testing::ControlFileRun renumbered;
    ReadModel(renumbered, folder.path(), "holed");
    ExpectSameModel(plain.store, renumbered.store);
    std::filesystem::current_path(folder.path());

    Refined a, b;
    Refine(a, "plain");
    Refine(b, "holed");
    EXPECT_EQ(a.store.agreement.all.Rwp, b.store.agreement.all.Rwp);
    ExpectSameModel(a.store, b.store);
}

TEST(Renumbering, StopsOnAMissingControlFile) {
    testing::TempDir folder;
    testing::ScriptedUI ui;
    ModelStore store(ui);
    EXPECT_EQ(RenumberControlFile(store, "nosuch", ""), 1);
    EXPECT_FALSE(std::filesystem::exists("nosuch.pcr"));
}

}  // namespace
}  // namespace pellamar
