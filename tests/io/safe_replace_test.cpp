#include "io/safe_replace.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "io/message_log.h"
#include "io/program_stop.h"
#include "io/units.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class SafeReplaceTest : public ::testing::Test {
protected:
    SafeReplaceTest() : log(ui, units) {}
    ~SafeReplaceTest() override { SetSafeReplaceHookForTesting({}); }

    // The names in the folder besides the target and its backup (left-over
    // temporary files).
    int StrayFiles() const {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "job.pcr" && e.path().filename() != "job.pcr.bak") ++n;
        return n;
    }

    testing::TempDir dir;
    testing::ScriptedUI ui;
    UnitTable units;
    MessageLog log;
    const std::filesystem::path target = dir.path() / "job.pcr";
};

TEST_F(SafeReplaceTest, NewContentsReplaceTheOldWhichIsKeptAsBackup) {
    WriteFile(target, "old contents\n");
    WriteFile(BackupPath(target), "older backup\n");
    std::filesystem::permissions(target, std::filesystem::perms(0640));
    ReplaceFileSafely(target, "new contents\n", log);
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(ReadFile(target), "new contents\n");
    EXPECT_EQ(ReadFile(BackupPath(target)), "old contents\n");
    EXPECT_EQ(StrayFiles(), 0);

    // A first file has no backup; asked for none, none is made.
    const auto fresh = dir.path() / "job.new";
    ReplaceFileSafely(fresh, "x\n", log, {.keepBackup = false});
    EXPECT_EQ(ReadFile(fresh), "x\n");
    EXPECT_FALSE(std::filesystem::exists(BackupPath(fresh)));
}

// A failure between the writing and the rename, in the process (an
// exception) or of the process (killed there), leaves the old file whole,
// the backup holding the old contents, and no temporary file behind.
TEST_F(SafeReplaceTest, FailureBeforeTheRenameLeavesTheOldFileWhole) {
    const std::string old(100000, 'o');
    const std::string fresh(200000, 'n');
    WriteFile(target, old);
    SetSafeReplaceHookForTesting([] { throw std::runtime_error("disk gone"); });
    EXPECT_THROW(ReplaceFileSafely(target, fresh, log), std::runtime_error);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(ReadFile(BackupPath(target)), old);
    EXPECT_EQ(StrayFiles(), 0);

    std::filesystem::remove(BackupPath(target));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetSafeReplaceHookForTesting([] { ::_exit(3); });
        ReplaceFileSafely(target, fresh, log);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(ReadFile(BackupPath(target)), old);

    // Without the failure, the same call completes.
    SetSafeReplaceHookForTesting({});
    ReplaceFileSafely(target, fresh, log);
    EXPECT_EQ(ReadFile(target), fresh);
    EXPECT_EQ(ReadFile(BackupPath(target)), old);
}

TEST_F(SafeReplaceTest, AFolderThatCannotTakeTheFileStopsTheRun) {
    const auto nowhere = dir.path() / "missing" / "job.pcr";
    EXPECT_THROW(ReplaceFileSafely(nowhere, "x\n", log), ProgramStop);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back(), " => Error writing file: " + nowhere.string() + " (No such file or directory)");
}

// A replace killed before its rename leaves name.XXXXXX (and a backup's
// name.bak.XXXXXX); the next replace of the same file removes them, and
// nothing else: other names, other files' temporaries, folders.
TEST_F(SafeReplaceTest, TemporariesOfAnInterruptedReplaceAreRemovedByTheNext) {
    WriteFile(target, "old\n");
    const char* stale[] = {"job.pcr.Ab12Cd", "job.pcr.bak.x9Y8z7"};
    const char* kept[] = {"job.pcr.notes", "job.pcr.Ab12C", "job.pcr.Ab12Cd7", "job.pcr.Ab-2Cd", "job.new.Ab12Cd",
                          "xjob.pcr.Ab12Cd"};
    for (const char* name : stale) WriteFile(dir.path() / name, "left\n");
    for (const char* name : kept) WriteFile(dir.path() / name, "mine\n");
    std::filesystem::create_directory(dir.path() / "job.pcr.Folder");
    ReplaceFileSafely(target, "new\n", log);
    for (const char* name : stale) EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
    for (const char* name : kept) EXPECT_EQ(ReadFile(dir.path() / name), "mine\n") << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "job.pcr.Folder"));
    EXPECT_EQ(ReadFile(target), "new\n");
}

}  // namespace
}  // namespace pellamar
