/*
 * Gives the program's units: a name is resolved by FindExistingFile (exact, then case-insensitive
 * in its folder), TextFile::Open opens the resolved name, and UnitTable creates a TextFile the
 * first time a unit number is used. TextFile wraps a stdio stream and tracks lastWasRead_ and
 * atEnd_, so that it can make the positioning call stdio requires when a stream switches between
 * reading and writing, and can cut the file at the first write. A failed write, flush or close
 * throws a ProgramStop carrying WriteErrorText.
 */
#include "io/units.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "io/program_stop.h"

namespace pellamar {

namespace {

// stat follows symbolic links, so a link to a regular file counts as one.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Only the last component is matched without regard to case; the folder must exist as written.
// Example: "Data\\X.DAT" with no such file becomes folder "Data/" and leaf "X.DAT", and the entry
// "x.dat" resolves to "Data/x.dat". When several entries match, the first regular file in readdir
// order wins.
bool FindExistingFile(const std::string& name, std::string& resolved) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (IsRegularFile(path)) {
        resolved = path;
        return true;
    }
    const auto slash = path.rfind('/');
    // The folder keeps its trailing slash so that folder + entry name is the path. Without a
    // slash, the bare entry name is returned, which is relative to the current folder.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name ending in '/' has no leaf to match.
    if (leaf.empty()) return false;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        if (SameIgnoringCase(entry->d_name, leaf)) {
            std::string candidate = slash == std::string::npos ? entry->d_name : folder + entry->d_name;
            if (IsRegularFile(candidate)) {
                resolved = candidate;
                found = true;
                break;
            }
        }
    }
    ::closedir(dir);
    return found;
}

bool FileExists(const std::string& name) {
    std::string resolved;
    return FindExistingFile(name, resolved);
}

std::string WhyNotReadable(const std::string& name) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        // Any failure other than a missing file, such as a denied folder on the path, is given in
        // the system's words.
        if (error != ENOENT) return std::strerror(error);
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::absolute(path, ignored).parent_path();
        return "not found in the folder " + folder.string();
    }
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    // Reached when the file exists, is regular and passes access(R_OK), yet could not be opened.
    return "cannot be read";
}

std::string WriteErrorText(const std::string& path, int error) {
    // Error 0 is reported as EIO, so the text always names a reason.
    return " => Error writing file: " + path + " (" + std::strerror(error != 0 ? error : EIO) + ")";
}

TextFile::~TextFile() { CloseQuietly(); }

// The file is closed before the throw, so later writes to the unit return quietly because file_ is
// null.
void TextFile::Fail(int error) {
    const std::string path = path_;
    CloseQuietly();
    throw ProgramStop{1, WriteErrorText(path, error)};
}

int TextFile::CloseQuietly() {
    if (file_ == nullptr) return 0;
    errno = 0;
    // errno is cleared first so that a stale value is not blamed. A stream that fails without
    // setting errno gets EIO. The flush error is kept ahead of the close error.
    int error = std::fflush(file_) != 0 || std::ferror(file_) ? (errno != 0 ? errno : EIO) : 0;
    errno = 0;
    if (std::fclose(file_) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    // Nulled even when fclose fails, because a stream cannot be used after fclose.
    file_ = nullptr;
    return error;
}

bool TextFile::Open(const std::string& path, OpenStatus status) {
    // Closing the previous file can throw before the new one is opened.
    Close();
    std::string name = path;
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string existing;
    const bool exists = FindExistingFile(name, existing);
    if (exists) name = existing;
    switch (status) {
        case OpenStatus::kOld:
            if (!exists) return false;
            file_ = std::fopen(name.c_str(), "r+");
            // Falls back to read-only, so a write-protected file can still be read.
            if (file_ == nullptr) file_ = std::fopen(name.c_str(), "r");
            break;
        case OpenStatus::kUnknown:
            file_ = exists ? std::fopen(name.c_str(), "r+") : std::fopen(name.c_str(), "w+");
            break;
        case OpenStatus::kAppend:
            file_ = exists ? std::fopen(name.c_str(), "r+") : std::fopen(name.c_str(), "w+");
            if (file_ != nullptr) std::fseek(file_, 0, SEEK_END);
            break;
        case OpenStatus::kNew:
            file_ = std::fopen(name.c_str(), "w+");
            break;
    }
    if (file_ == nullptr) return false;
    path_ = name;
    lastWasRead_ = false;
    // atEnd_ true means a write needs no truncation: the file is new, opened for append, or cut.
    atEnd_ = !exists || status == OpenStatus::kAppend || status == OpenStatus::kNew;
    linesRead_ = 0;
    return true;
}

bool TextFile::ReadLine(std::string& line) {
    if (file_ == nullptr) return false;
    if (!lastWasRead_) std::fseek(file_, 0, SEEK_CUR);  // switching from writing to reading
    lastWasRead_ = true;
    atEnd_ = false;
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(file_)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    // A last line with no newline still counts. A bare "\n" gives true with an empty line; only
    // the true end of the file gives false.
    if (!any) return false;
    // CRLF files read the same as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++linesRead_;
    return true;
}

void TextFile::WriteLine(const std::string& line) {
    if (file_ == nullptr) return;
    if (!atEnd_) {
        // A sequential file ends after the record written: cut what follows.
        const long position = std::ftell(file_);
        std::fseek(file_, position, SEEK_SET);
        std::fflush(file_);
        if (position >= 0 && ::ftruncate(::fileno(file_), position) != 0) {
            // If the cut fails, writing moves to the end, so the old records stay and the new one
            // follows them.
            std::fseek(file_, 0, SEEK_END);
        }
        atEnd_ = true;
        lastWasRead_ = false;
    }
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fputc('\n', file_) == EOF) {
        Fail(errno);
    }
}

void TextFile::Rewind() {
    if (file_ == nullptr) return;
    // Flushing first makes a pending write error end the run, not vanish in the rewind.
    Flush();
    std::rewind(file_);
    lastWasRead_ = true;
    atEnd_ = false;
    linesRead_ = 0;
}

void TextFile::Flush() {
    if (file_ == nullptr) return;
    errno = 0;
    if (std::fflush(file_) != 0) Fail(errno);
}

void TextFile::Close() {
    const std::string path = path_;
    if (const int error = CloseQuietly(); error != 0) throw ProgramStop{1, WriteErrorText(path, error)};
}

// The map holds each TextFile through a unique_ptr, so a returned reference stays valid while the
// table lives.
TextFile& UnitTable::operator[](int unit) {
    auto& slot = files_[unit];
    if (!slot) slot = std::make_unique<TextFile>();
    return *slot;
}

bool UnitTable::IsOpen(int unit) const {
    const auto it = files_.find(unit);
    return it != files_.end() && it->second && it->second->IsOpen();
}

bool UnitTable::Open(int unit, const std::string& path, OpenStatus status) {
    return (*this)[unit].Open(path, status);
}

void UnitTable::Close(int unit) {
    const auto it = files_.find(unit);
    if (it != files_.end() && it->second) it->second->Close();
}

void UnitTable::CloseAll() {
    // Units are closed in ascending number, and a failure does not stop the rest from closing.
    std::optional<ProgramStop> first;
    for (auto& [number, file] : files_) {
        if (!file) continue;
        try {
            file->Close();
        } catch (const ProgramStop& stop) {
            if (!first) first = stop;
        }
    }
    if (first) throw *first;
}

}  // namespace pellamar
