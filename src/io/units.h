// The program's files are identified by fixed unit numbers, as in its file
// table: one open text file per unit, read and written one record (line) at a
// time. Reopening a unit closes the file it held.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace pellamar {

// Named unit numbers.
namespace unit {
inline constexpr int kControl = 1;
inline constexpr int kRpa = 2;
inline constexpr int kSym = 3;
inline constexpr int kData = 4;
inline constexpr int kWindow = 6;  // the message-log destination meaning "main window"
inline constexpr int kListing = 7;
inline constexpr int kSummary = 8;
inline constexpr int kFourier = 9;
inline constexpr int kHkl = 10;
inline constexpr int kSav = 11;
inline constexpr int kBackground = 12;
inline constexpr int kResolution = 13;
inline constexpr int kSimulated = 14;
inline constexpr int kPhaseHkl = 15;
inline constexpr int kPhaseHklOut = 16;
inline constexpr int kPlot = 17;
inline constexpr int kSchakal = 18;
inline constexpr int kNewControl = 19;
inline constexpr int kPlotMacro2 = 20;
inline constexpr int kInstructions = 21;
inline constexpr int kAtoms = 22;
inline constexpr int kSubPattern = 23;
inline constexpr int kShape = 24;
inline constexpr int kCorrection = 25;
inline constexpr int kIntensities = 26;
inline constexpr int kDirectoryMemory = 33;
inline constexpr int kSequentialLog = 34;
inline constexpr int kSolution = 50;
}  // namespace unit

enum class OpenStatus { kOld, kUnknown, kAppend, kNew };

class TextFile {
public:
    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Opens `path`. kOld requires the file to exist; kUnknown opens an existing
    // file at its start (keeping its contents for reading) or creates it;
    // kAppend positions after the last record; kNew truncates.
    bool Open(const std::string& path, OpenStatus status);
    // Reads the next record; a CR before the line end is not part of it.
    // False at the end of the file.
    bool ReadLine(std::string& line);
    // Writes one record. The first write after reads truncates the file at
    // the current position, as a sequential Fortran file does. A failure of
    // the system (a full disk, a file-size limit) ends the run: a ProgramStop
    // naming the file and the system's reason, as do Flush and Close.
    void WriteLine(const std::string& line);
    void Rewind();
    void Flush();
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }
    // Records read since the file was opened or rewound.
    long LinesRead() const { return linesRead_; }

private:
    [[noreturn]] void Fail(int error);
    // Closes without a stop (the destructor, a file given up after a fault).
    int CloseQuietly();

    std::FILE* file_ = nullptr;
    std::string path_;
    bool lastWasRead_ = false;
    bool atEnd_ = false;  // writing goes on at the end of the file
    long linesRead_ = 0;
};

class UnitTable {
public:
    // The file on `unit`, opened or not.
    TextFile& operator[](int unit);
    bool IsOpen(int unit) const;
    // Opens `path` on `unit`, closing what the unit held.
    bool Open(int unit, const std::string& path, OpenStatus status);
    void Close(int unit);
    // Flushes and closes every open unit; the first failure is thrown (as
    // TextFile::Close does) after every unit was closed.
    void CloseAll();

private:
    std::map<int, std::unique_ptr<TextFile>> files_;
};

// True when `name` names an existing regular file, as given or, failing
// that, by a case-insensitive match of its last component in its folder.
// On success `resolved` holds the name to open.
bool FindExistingFile(const std::string& name, std::string& resolved);
bool FileExists(const std::string& name);

// Why `name` cannot be opened for reading, in a few words of the system's:
// "not found in the folder F", "is a folder", "permission denied".
std::string WhyNotReadable(const std::string& name);

// The text of a failure to write `path`: " => Error writing file: " with the
// name and the system's reason for `error` (an errno value).
std::string WriteErrorText(const std::string& path, int error);

}  // namespace pellamar
