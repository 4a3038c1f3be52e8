// What a run in the terminal loads and sets up before its job: no windowing
// library, no timer calibration, threads that wait without spinning. The
// dynamic loader's and the OpenMP library's own reports are read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/program_process.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

// `pellamar arguments` with the environment variable `name` set to `value`
// for the process (and the shell that starts it).
testing::ProcessOutcome RunWithVariable(const char* name, const char* value, const std::string& arguments) {
    setenv(name, value, 1);
    testing::ProcessOutcome outcome = testing::RunProgramWith(arguments);
    unsetenv(name);
    return outcome;
}

TEST(StartUp, BatchRunLoadsNeitherTheWindowsNorHighwaysLibrary) {
    testing::TempDir dir;
    // The loader names every file it loads ("file=NAME [0];  needed by
    // ..."), each process into loader.PID (the shell's too).
    const std::string reports = (std::filesystem::current_path() / "loader").string();
    setenv("LD_DEBUG_OUTPUT", reports.c_str(), 1);
    const testing::ProcessOutcome outcome = RunWithVariable("LD_DEBUG", "files", "--batch nosuch");
    unsetenv("LD_DEBUG_OUTPUT");
    EXPECT_EQ(outcome.status, 1);
    std::string loaded;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().rfind("loader.", 0) == 0) loaded += testing::ReadFile(entry.path().string());
    ASSERT_NE(loaded.find("file=libgomp"), std::string::npos) << "no loader report";
    for (const char* library : {"libQt6", "pellamar-windows", "libhwy"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << library;
}

TEST(StartUp, ThreadsWaitPassivelyUnlessTheUserSaysOtherwise) {
    testing::TempDir dir;
    // The OpenMP library shows what it took as it was initialised: how long
    // a waiting thread spins (its policy reads "PASSIVE" also when unset).
    const testing::ProcessOutcome outcome = RunWithVariable("OMP_DISPLAY_ENV", "VERBOSE", "--batch nosuch");
    EXPECT_NE(outcome.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << outcome.err;
    setenv("OMP_WAIT_POLICY", "ACTIVE", 1);
    const testing::ProcessOutcome asked = RunWithVariable("OMP_DISPLAY_ENV", "VERBOSE", "--batch nosuch");
    unsetenv("OMP_WAIT_POLICY");
    EXPECT_NE(asked.err.find("OMP_WAIT_POLICY = 'ACTIVE'"), std::string::npos) << asked.err;
    EXPECT_EQ(asked.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << asked.err;
}

}  // namespace
}  // namespace pellamar
