// Failures of the system under a text file: a write, flush or close that
// fails ends the run naming the file and the reason, instead of leaving a cut
// file behind a normal end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/program_stop.h"
#include "io/units.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

// /dev/full takes every open and fails every write with ENOSPC, as a full
// disk does; the buffered write fails at the flush or the close.
TEST(TextFile, AFullDeviceStopsAtFlushOrCloseNamingTheFileAndTheReason) {
    for (const bool flush : {true, false}) {
        TextFile file;
        ASSERT_TRUE(file.Open("/dev/full", OpenStatus::kUnknown));
        file.WriteLine("a record");
        try {
            if (flush) file.Flush();
            else file.Close();
            ADD_FAILURE() << "no stop";
        } catch (const ProgramStop& stop) {
            EXPECT_EQ(stop.exitStatus, 1);
            EXPECT_FALSE(stop.shown);
            EXPECT_EQ(stop.text, " => Error writing file: /dev/full (No space left on device)");
        }
        EXPECT_FALSE(file.IsOpen());
    }
}

// Every unit is closed before the first failure is thrown.
TEST(UnitTable, CloseAllClosesEveryUnitAndThrowsTheFirstFailure) {
    testing::TempDir dir;
    UnitTable units;
    ASSERT_TRUE(units.Open(7, "/dev/full", OpenStatus::kUnknown));
    ASSERT_TRUE(units.Open(8, "fine.txt", OpenStatus::kUnknown));
    units[7].WriteLine("lost");
    units[8].WriteLine("kept");
    EXPECT_THROW(units.CloseAll(), ProgramStop);
    EXPECT_FALSE(units.IsOpen(7));
    EXPECT_FALSE(units.IsOpen(8));
    EXPECT_EQ(testing::ReadFile("fine.txt"), "kept\n");
    EXPECT_NO_THROW(units.CloseAll());
}

TEST(WhyNotReadable, SaysWhatIsInTheWay) {
    testing::TempDir dir;
    std::filesystem::create_directory("folder");
    const std::string here = std::filesystem::canonical(dir.path()).string();
    EXPECT_EQ(WhyNotReadable("missing.dat"), "not found in the folder " + here);
    EXPECT_EQ(WhyNotReadable("folder"), "is a folder");
    EXPECT_EQ(WhyNotReadable("nowhere/missing.dat"), "not found in the folder " + here + "/nowhere");
}

}  // namespace
}  // namespace pellamar
