#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace druvel::root {

// One host per user: an exclusive flock on a file in a folder of the user's own, held for the
// process's life. The descriptor is close-on-exec, so a relaunch through exec releases it for the
// new image to take again.
//
// The folder is the user's private state folder, whatever XDG_RUNTIME_DIR a run has. The runtime
// folder depends on how the run was started: a desktop session has one, su, ssh or a container
// may have none, and a launcher (scripts/run) may give each run a private one; a lock kept there
// would let two hosts of the same user run side by side and fight over the port. The state folder
// follows the user's home only. Never a folder that other users can write to (such as a name
// under /tmp): there, another user could create it first and keep the host from starting.
class SingleInstanceLock {
public:
    // druvel/druvel-<uid>.lock in ${XDG_STATE_HOME:-$HOME/.local/state}. An empty or relative
    // variable counts as unset; HOME unset is the home folder of the user's account. Throws
    // std::system_error when no home folder is known.
    static std::filesystem::path defaultPath();
    static std::filesystem::path pathFor(const char* stateHome, const char* home, unsigned uid);

    // The lock, or none when another process holds it. A missing folder is created, the last
    // component 0700; the folder and the file must belong to this user (a group- or world-writable
    // folder is refused), and the file is not followed when it is a symbolic link. Throws
    // std::system_error when the file cannot be opened or locked for any other reason.
    static std::optional<SingleInstanceLock> acquire(const std::filesystem::path& path);

    // The line a second instance prints before it exits.
    static std::string heldMessage(const std::filesystem::path& path);

    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

    const std::filesystem::path& path() const { return path_; }

private:
    SingleInstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

} // namespace druvel::root
