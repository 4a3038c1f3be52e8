// The program's entry: the choice of the control and data codes, the
// directory memory file, the loop of jobs on one pair of files, and the end.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "model/model_store.h"

namespace pellamar {

// Reads the environment; tests pass their own.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> ProcessEnvironment(const std::string& name);

// Runs the program on the command-line text (the arguments joined by blanks)
// and returns its exit status: 0 after the normal end (or a template made),
// 1 after a fatal stop, 2 when no codes were given and no dialog can be shown.
// Every open file is flushed and closed before it returns.
int RunProgram(ModelStore& store, const std::string& commandLine, const Environment& environment = ProcessEnvironment);

// Runs `program` and returns the exit status of the way it ended: 0 when it
// returns, the status a ProgramStop carries, and 1 for any other exception,
// which is reported as a stop on standard error (and in a box where the
// interface shows dialogs) instead of ending the process uncontrolled.
// Every open unit is flushed and closed on every path.
int RunToExitStatus(ModelStore& store, const std::function<void()>& program);

// Splits a path at its last "/" (or "\"): directory keeps the separator.
void SplitPath(const std::string& path, std::string& name, std::string& directory);

// The code of a chosen file name: the part before its first ".".
std::string CodeOfFileName(const std::string& name);

// The codes of a command-line text: the first word, and what follows it.
void CodesFromCommandLine(const std::string& commandLine, std::string& controlCode, std::string& dataCode);

// "cyc", "CYC" or "Cyc": the sequential mode.
bool IsSequentialCode(const std::string& code);

// The "Continue with ...?" dialogs.
void AskContinue(ModelStore& store);

// Finds or creates "pellamar.dir" (here, or in the folder named by the
// variable "PELLAMAR") and reads the remembered directory from it.
void OpenDirectoryMemory(ModelStore& store, const Environment& environment);
// Rewinds the directory memory file and writes its two lines.
void WriteDirectoryMemory(ModelStore& store);

}  // namespace pellamar
