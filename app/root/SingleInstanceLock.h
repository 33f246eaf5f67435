#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace druvel::root {

// One host per user: an exclusive flock on a file in the user's runtime folder, held for the
// process's life. The descriptor is close-on-exec, so a relaunch through exec releases it for the
// new image to take again.
class SingleInstanceLock {
public:
    // ${XDG_RUNTIME_DIR:-/tmp}/druvel-<uid>.lock (an empty or relative variable counts as unset).
    static std::filesystem::path defaultPath();
    static std::filesystem::path pathFor(const char* runtimeDirectory, unsigned uid);

    // The lock, or none when another process holds it. Throws std::system_error when the file
    // cannot be opened or locked for any other reason.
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
