// The program as a user runs it from a script: pellamar --batch CODE.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/minimal_control_file.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome RunProgramWith(const std::string& arguments) {
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=de_DE.UTF-8 ") +
                                PELLAMAR_EXE + " " + arguments + " >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = testing::ReadFile("stdout.txt");
    outcome.err = testing::ReadFile("stderr.txt");
    return outcome;
}

TEST(Program, MissingControlFileEndsWithStatusOne) {
    testing::TempDir dir;
    const Outcome outcome = RunProgramWith("--batch nosuch");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(" => Error opening file: nosuch.pcr Unit: 1"), std::string::npos) << outcome.err;
}

TEST(Program, BatchJobWritesListingsAndEndsWithStatusZero) {
    testing::TempDir dir;
    testing::WriteFile("demo.pcr", testing::kMinimalControlFile);
    const Outcome outcome = RunProgramWith("--batch demo");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(" => START Date:"), std::string::npos);
    EXPECT_NE(outcome.out.find(" => END   Date:"), std::string::npos);
    EXPECT_NE(outcome.out.find("CPU Time:"), std::string::npos);
    const std::string listing = testing::ReadFile("demo.out");
    EXPECT_NE(listing.find(" => PCR file code: demo\n => DAT file code: demo\n"), std::string::npos);
    EXPECT_NE(testing::ReadFile("demo.sum").find(" => Run finished at: "), std::string::npos);
}

TEST(Program, WithoutDisplayAndWithoutCodesNoDialogIsPossible) {
    testing::TempDir dir;
    const Outcome outcome = RunProgramWith("");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("command line"), std::string::npos) << outcome.err;
}

TEST(Program, HelpAndVersion) {
    testing::TempDir dir;
    Outcome outcome = RunProgramWith("--help");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("--batch"), std::string::npos);
    outcome = RunProgramWith("--version");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("pellamar 0.2"), std::string::npos);
}

}  // namespace
}  // namespace pellamar
