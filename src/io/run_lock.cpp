#include "io/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace pellamar {

ControlCodeLock::ControlCodeLock(MessageLog& log, const std::string& code) {
    if (TrimRight(code).empty()) return;  // no control file to guard: its opening stops the run
    const std::string name = std::string(TrimRight(code)) + ".lock";
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    path_ = error ? name : absolute.string();
    // A holder that ends removes the file it locked: a lock taken on a file
    // that is no longer the one under the name is taken again on the new one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int reason = errno;
            ::close(fd);
            if (reason != EWOULDBLOCK) return;
            log.FatalBox(" => Another run of the control code " + std::string(TrimRight(code)) +
                         " is working in this folder (" + name + " is locked): wait for it to end");
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            descriptor_ = fd;
            return;
        }
        ::close(fd);
    }
}

ControlCodeLock::~ControlCodeLock() {
    if (descriptor_ < 0) return;
    ::unlink(path_.c_str());
    ::close(descriptor_);
}

}  // namespace pellamar
