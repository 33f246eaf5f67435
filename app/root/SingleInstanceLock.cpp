#include "app/root/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace druvel::root {

std::filesystem::path SingleInstanceLock::pathFor(const char* runtimeDirectory, unsigned uid) {
    std::filesystem::path folder = "/tmp";
    if (runtimeDirectory != nullptr && runtimeDirectory[0] == '/') {
        folder = runtimeDirectory;
    }
    return folder / ("druvel-" + std::to_string(uid) + ".lock");
}

std::filesystem::path SingleInstanceLock::defaultPath() {
    return pathFor(std::getenv("XDG_RUNTIME_DIR"), static_cast<unsigned>(getuid()));
}

std::optional<SingleInstanceLock> SingleInstanceLock::acquire(const std::filesystem::path& path) {
    // No O_TRUNC and no content: the lock is the flock, and a file left behind by a crash is
    // simply locked again.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open the lock file " + path.string());
    }
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return SingleInstanceLock(fd, path);
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        close(fd);
        if (error == EWOULDBLOCK) {
            return std::nullopt;
        }
        throw std::system_error(error, std::generic_category(), "cannot lock " + path.string());
    }
}

std::string SingleInstanceLock::heldMessage(const std::filesystem::path& path) {
    return "druvel-host: another Druvel host is already running for this user (it holds " + path.string() + ")";
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

} // namespace druvel::root
