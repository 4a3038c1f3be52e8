#include "io/safe_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

#include "io/units.h"

#include "io/message_log.h"

namespace pellamar {

namespace {

std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
}

// Writes all of `contents` to the open descriptor and flushes it to the disk.
bool WriteAll(int fd, std::string_view contents) {
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// A new file in the folder of `target` holding `contents`; its name, or an
// empty path on a failure (nothing left behind; `error` holds the reason).
std::filesystem::path WriteTemporary(const std::filesystem::path& target, std::string_view contents, int& error) {
    std::string name = target.string() + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = errno;
        return {};
    }
    // The new file gets the old one's permissions, or those of any new file.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    errno = 0;
    const bool written = WriteAll(fd, contents);
    error = errno;
    if (::close(fd) != 0 || !written) {
        if (error == 0) error = errno;
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

// Flushes the folder's entry list, so that a rename survives a power cut.
void SyncFolder(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The old contents as the backup: a copy written and renamed the same safe
// way, so that a failure leaves the previous backup whole too.
bool KeepBackup(const std::filesystem::path& target) {
    std::error_code error;
    if (!std::filesystem::exists(target, error)) return true;
    const std::filesystem::path backup = BackupPath(target);
    std::string copy = backup.string() + ".XXXXXX";
    const int fd = ::mkstemp(copy.data());
    if (fd < 0) return false;
    ::close(fd);
    std::filesystem::copy_file(target, copy, std::filesystem::copy_options::overwrite_existing, error);
    if (!error) std::filesystem::rename(copy, backup, error);
    if (error) {
        std::filesystem::remove(copy, error);
        return false;
    }
    return true;
}

// True when `name` is `stem` followed by "." and the six letters or digits
// that mkstemp puts in place of "XXXXXX".
bool IsTemporaryName(const std::string& name, const std::string& stem) {
    if (name.size() != stem.size() + 7 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.') {
        return false;
    }
    for (std::size_t i = stem.size() + 1; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

}  // namespace

void RemoveStaleTemporaries(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string stem = target.filename().string();
    const std::string backupStem = BackupPath(target).filename().string();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!IsTemporaryName(name, stem) && !IsTemporaryName(name, backupStem)) continue;
        std::error_code ignored;
        if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored)) std::filesystem::remove(entry.path(), ignored);
    }
}

std::filesystem::path BackupPath(const std::filesystem::path& target) { return target.string() + ".bak"; }

void SetSafeReplaceHookForTesting(std::function<void()> beforeRename) { Hook() = std::move(beforeRename); }

void ReplaceFileSafely(const std::filesystem::path& target, std::string_view contents, MessageLog& log,
                       SafeReplaceOptions options) {
    RemoveStaleTemporaries(target);
    int reason = 0;
    const std::filesystem::path temporary = WriteTemporary(target, contents, reason);
    bool done = !temporary.empty();
    if (done && options.keepBackup) done = KeepBackup(target);
    if (done) {
        try {
            if (Hook()) Hook()();
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw;
        }
        std::error_code error;
        std::filesystem::rename(temporary, target, error);
        done = !error;
        if (error) reason = error.value();
    } else if (!temporary.empty()) {
        reason = errno;
    }
    if (!done) {
        std::error_code ignored;
        if (!temporary.empty()) std::filesystem::remove(temporary, ignored);
        log.FatalBox(WriteErrorText(target.string(), reason));
    }
    SyncFolder(target);
}

}  // namespace pellamar
