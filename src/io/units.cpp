#include "io/units.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace pellamar {

namespace {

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

bool FindExistingFile(const std::string& name, std::string& resolved) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (IsRegularFile(path)) {
        resolved = path;
        return true;
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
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

TextFile::~TextFile() { Close(); }

bool TextFile::Open(const std::string& path, OpenStatus status) {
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
    if (!any) return false;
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
            std::fseek(file_, 0, SEEK_END);
        }
        atEnd_ = true;
        lastWasRead_ = false;
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
}

void TextFile::Rewind() {
    if (file_ == nullptr) return;
    std::fflush(file_);
    std::rewind(file_);
    lastWasRead_ = true;
    atEnd_ = false;
    linesRead_ = 0;
}

void TextFile::Flush() {
    if (file_ != nullptr) std::fflush(file_);
}

void TextFile::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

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
    for (auto& [number, file] : files_) {
        if (file) file->Close();
    }
}

}  // namespace pellamar
