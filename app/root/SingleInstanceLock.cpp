#include "app/root/SingleInstanceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace druvel::root {

namespace {

bool absolute(const char* value) { return value != nullptr && value[0] == '/'; }

std::string accountHome(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The folder exists (its last component made 0700 when missing), belongs to this user and is
// writable by nobody else.
void preparePrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno == ENOENT) {
        std::error_code ignored;
        std::filesystem::create_directories(folder.parent_path(), ignored);
        ::mkdir(folder.c_str(), 0700);
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        fail(errno, "cannot create the lock folder " + folder.string());
    }
    if (!S_ISDIR(info.st_mode)) {
        fail(ENOTDIR, "the lock folder " + folder.string() + " is not a folder");
    }
    if (info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fail(EPERM, "the lock folder " + folder.string() + " is not this user's own");
    }
}

} // namespace

std::filesystem::path SingleInstanceLock::pathFor(const char* stateHome, const char* home, unsigned uid) {
    const std::string name = "druvel-" + std::to_string(uid) + ".lock";
    std::filesystem::path state;
    if (absolute(stateHome)) {
        state = stateHome;
    } else if (absolute(home)) {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        fail(ENOENT, "no folder of this user's for the lock file (no home folder is known)");
    }
    return state / "druvel" / name;
}

std::filesystem::path SingleInstanceLock::defaultPath() {
    const char* home = std::getenv("HOME");
    std::string fromAccount;
    if (!absolute(home)) {
        fromAccount = accountHome(getuid());
        home = fromAccount.c_str();
    }
    return pathFor(std::getenv("XDG_STATE_HOME"), home, static_cast<unsigned>(getuid()));
}

std::optional<SingleInstanceLock> SingleInstanceLock::acquire(const std::filesystem::path& path) {
    preparePrivateFolder(path.parent_path());
    // No O_TRUNC and no content: the lock is the flock, and a file left behind by a crash is
    // simply locked again.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fail(errno, "cannot open the lock file " + path.string());
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        fail(error, "cannot read the lock file " + path.string());
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != getuid()) {
        close(fd);
        fail(EPERM, "the lock file " + path.string() + " is not this user's own");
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
        fail(error, "cannot lock " + path.string());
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
