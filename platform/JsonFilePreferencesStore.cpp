#include "platform/JsonFilePreferencesStore.h"

#include "platform/JsonReader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace druvel::platform {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int release() {
        const int value = fd;
        fd = -1;
        return value;
    }
};

// Reads the whole file; an error code when it cannot (ENOENT when it does not exist).
std::error_code readWhole(const std::filesystem::path& file, std::string& contents) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) {
        return {errno, std::generic_category()};
    }
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd.fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno, std::generic_category()};
        }
        if (count == 0) {
            return {};
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
}

// Creates the folder and any missing parent, each 0700; an existing folder is left as it is.
void makeFolders(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            throwErrno(ENOTDIR, "preferences folder " + folder.string());
        }
        return;
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        makeFolders(folder.parent_path());
    }
    if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST) {
        throwErrno(errno, "creating preferences folder " + folder.string());
    }
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(errno, "writing preferences");
        }
        written += static_cast<std::size_t>(count);
    }
}

// Moves `from` to `to` unless `to` exists; false when it does.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        throwErrno(errno, "setting aside " + from.string());
    }
    // A file system without the flag: a hard link refuses an existing name just as well.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) {
            return false;
        }
        throwErrno(errno, "setting aside " + from.string());
    }
    if (::unlink(from.c_str()) != 0) {
        throwErrno(errno, "setting aside " + from.string());
    }
    return true;
}

} // namespace

JsonFilePreferencesStore::JsonFilePreferencesStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path JsonFilePreferencesStore::defaultPath() {
    return defaultPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::filesystem::path JsonFilePreferencesStore::defaultPath(const char* xdgConfigHome, const char* home) {
    std::filesystem::path base;
    if (xdgConfigHome && std::filesystem::path(xdgConfigHome).is_absolute()) {
        base = xdgConfigHome;
    } else {
        std::filesystem::path homeFolder;
        if (home && *home) {
            homeFolder = home;
        } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
            homeFolder = entry->pw_dir;
        }
        base = homeFolder / ".config";
    }
    return base / "druvel" / "preferences.json";
}

bool JsonFilePreferencesStore::loadLocked() const {
    if (cache_) {
        return true;
    }
    std::string contents;
    if (const std::error_code error = readWhole(file_, contents)) {
        if (error == std::errc::no_such_file_or_directory) {
            cache_ = nlohmann::json::object();
            loadError_.clear();
            return true;
        }
        loadError_ = error;
        return false;
    }
    nlohmann::json parsed(nlohmann::json::value_t::discarded);
    try {
        parsed = parseJson(contents);
    } catch (const JsonDecodingError&) {
    }
    if (parsed.is_discarded() || !parsed.is_object()) {
        try {
            setAside_ = setAsideLocked();
            setAsideNotice_.raise(*setAside_);
        } catch (const std::system_error& error) {
            loadError_ = error.code();
            return false;
        }
        parsed = nlohmann::json::object();
    }
    cache_ = std::move(parsed);
    loadError_.clear();
    return true;
}

std::filesystem::path JsonFilePreferencesStore::setAsideLocked() const {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::filesystem::path candidate = file_;
        candidate += ".corrupt";
        if (attempt > 0) {
            // Appended piece by piece: GCC 12 at -O2 takes `"-" + std::to_string(attempt)` for a
            // copy of an unbounded size (-Wstringop-overflow), a known false positive.
            candidate += "-";
            candidate += std::to_string(attempt);
        }
        if (renameWithoutReplacing(file_, candidate)) {
            return candidate;
        }
    }
    throwErrno(EEXIST, "setting aside " + file_.string());
}

void JsonFilePreferencesStore::writeLocked(const nlohmann::json& object) {
    const std::filesystem::path folder = file_.parent_path();
    makeFolders(folder);

    std::string leaf = "."; // built piece by piece for GCC 12, as in setAsideLocked
    leaf += file_.filename().string();
    leaf += ".XXXXXX";
    std::string pattern = (folder / leaf).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.fd < 0) {
        throwErrno(errno, "creating a temporary preferences file in " + folder.string());
    }
    const std::string temporary(name.data());
    try {
        if (::fchmod(fd.fd, fileMode) != 0) {
            throwErrno(errno, "protecting " + temporary);
        }
        writeAll(fd.fd, object.dump(2) + "\n");
        if (::fsync(fd.fd) != 0) {
            throwErrno(errno, "flushing " + temporary);
        }
        if (::close(fd.release()) != 0) {
            throwErrno(errno, "closing " + temporary);
        }
        if (::rename(temporary.c_str(), file_.c_str()) != 0) {
            throwErrno(errno, "replacing " + file_.string());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Make the rename itself durable.
    FileDescriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd >= 0) {
        ::fsync(directory.fd);
    }
}

std::optional<nlohmann::json> JsonFilePreferencesStore::value(std::string_view key) const {
    const PendingNotice<std::filesystem::path>::DeliveryAfterUnlock delivery(setAsideNotice_);
    std::lock_guard lock(mutex_);
    if (!loadLocked()) {
        return std::nullopt;
    }
    const auto found = cache_->find(key);
    if (found == cache_->end()) {
        return std::nullopt;
    }
    return *found;
}

void JsonFilePreferencesStore::change(std::string_view key, const std::optional<nlohmann::json>& value) {
    const PendingNotice<std::filesystem::path>::DeliveryAfterUnlock delivery(setAsideNotice_);
    std::lock_guard lock(mutex_);
    if (!loadLocked()) {
        throw std::system_error(loadError_, "reading " + file_.string());
    }
    nlohmann::json next = *cache_;
    if (value) {
        next[std::string(key)] = *value;
    } else {
        const auto found = next.find(key);
        if (found == next.end()) {
            return;
        }
        next.erase(found);
    }
    writeLocked(next);
    cache_ = std::move(next);
}

void JsonFilePreferencesStore::setValue(std::string_view key, nlohmann::json value) { change(key, std::move(value)); }

void JsonFilePreferencesStore::removeValue(std::string_view key) { change(key, std::nullopt); }

void JsonFilePreferencesStore::setSetAsideHandler(std::function<void(const std::filesystem::path& movedTo)> handler) {
    setAsideNotice_.setHandler(std::move(handler));
}

std::optional<std::filesystem::path> JsonFilePreferencesStore::setAsidePath() const {
    std::lock_guard lock(mutex_);
    return setAside_;
}

} // namespace druvel::platform
