#include "app/ui/XdgAutostartLoginItem.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace druvel::ui {
namespace {

[[noreturn]] void throwErrno(int code) {
    throw std::system_error(code, std::generic_category());
}

// A failure in the autostart folder names that folder, so the sentence shown can say where.
[[noreturn]] void throwFolderError(const std::filesystem::path& folder, int code) {
    throw std::filesystem::filesystem_error("autostart entry", folder, std::error_code(code, std::generic_category()));
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// The keys of the [Desktop Entry] group, values as written (not unescaped).
std::map<std::string, std::string> readEntry(const std::filesystem::path& path) {
    std::map<std::string, std::string> keys;
    std::ifstream file(path);
    std::string line;
    bool inEntry = false;
    while (std::getline(file, line)) {
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed.front() == '#') {
            continue;
        }
        if (trimmed.front() == '[') {
            inEntry = trimmed == "[Desktop Entry]";
            continue;
        }
        const auto equals = trimmed.find('=');
        if (inEntry && equals != std::string::npos) {
            keys.emplace(trim(std::string_view(trimmed).substr(0, equals)), trim(std::string_view(trimmed).substr(equals + 1)));
        }
    }
    return keys;
}

// The key file's string escapes: \s \n \t \r \\.
std::string unescapeString(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(Options options) : options_(std::move(options)) {}

std::optional<std::filesystem::path> XdgAutostartLoginItem::configHomeFromEnvironment() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> XdgAutostartLoginItem::currentExecutable() {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || resolved.empty()) {
        return std::nullopt;
    }
    // The kernel marks a replaced or removed program this way; the name then leads nowhere.
    const std::string text = resolved.string();
    constexpr std::string_view deleted = " (deleted)";
    if (text.size() >= deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0) {
        return std::nullopt;
    }
    if (!isExecutableFile(resolved)) {
        return std::nullopt;
    }
    return resolved;
}

std::optional<std::string> XdgAutostartLoginItem::execValue(const std::filesystem::path& program) {
    const std::string path = program.string();
    std::string quoted = "\"";
    for (char c : path) {
        switch (c) {
        case '\n': return std::nullopt;
        case '"': case '`': case '$': case '\\': quoted += '\\'; quoted += c; break;
        case '%': quoted += "%%"; break;
        default: quoted += c;
        }
    }
    quoted += '"';
    // The string escape of the key file comes on top of the quoting.
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

std::optional<std::string> XdgAutostartLoginItem::programOfExec(std::string_view exec) {
    const std::string command = unescapeString(exec);
    std::string program;
    std::size_t i = 0;
    if (!command.empty() && command.front() == '"') {
        for (i = 1; i < command.size() && command[i] != '"'; ++i) {
            if (command[i] == '\\' && i + 1 < command.size()) {
                ++i;
            }
            program += command[i];
        }
        if (i == command.size()) {
            return std::nullopt;   // no closing quote
        }
    } else {
        for (; i < command.size() && command[i] != ' '; ++i) {
            program += command[i];
        }
    }
    std::string unescaped;
    for (std::size_t k = 0; k < program.size(); ++k) {
        unescaped += program[k];
        if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') {
            ++k;
        }
    }
    if (unescaped.empty()) {
        return std::nullopt;
    }
    return unescaped;
}

std::filesystem::path XdgAutostartLoginItem::entryPath() const {
    return options_.configHome / "autostart" / std::string(fileName);
}

SettingsLoginItemStatus XdgAutostartLoginItem::status() const {
    const auto self = options_.executablePath ? options_.executablePath() : std::nullopt;
    if (!self || !execValue(*self)) {
        return SettingsLoginItemStatus::notFound;
    }
    std::error_code error;
    if (!std::filesystem::exists(entryPath(), error)) {
        return SettingsLoginItemStatus::notRegistered;
    }
    const auto keys = readEntry(entryPath());
    const auto value = [&](const std::string& key) -> std::string {
        auto found = keys.find(key);
        return found == keys.end() ? std::string() : found->second;
    };
    if (value(std::string(ownerKey)) != "1" || value("Hidden") == "true" ||
        value("X-GNOME-Autostart-enabled") == "false") {
        return SettingsLoginItemStatus::notRegistered;
    }
    const auto program = programOfExec(value("Exec"));
    if (!program || !isExecutableFile(*program)) {
        return SettingsLoginItemStatus::notFound;
    }
    return SettingsLoginItemStatus::enabled;
}

void XdgAutostartLoginItem::registerItem() {
    const auto self = options_.executablePath ? options_.executablePath() : std::nullopt;
    if (!self) {
        throwErrno(ENOENT);
    }
    const auto exec = execValue(*self);
    if (!exec) {
        throwErrno(EINVAL);
    }
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Druvel\n"
                                "Exec=" + *exec + "\n"
                                "X-GNOME-Autostart-enabled=true\n" +
                                std::string(ownerKey) + "=1\n";

    const std::filesystem::path folder = entryPath().parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw std::filesystem::filesystem_error("autostart folder", folder, error);
    }
    // A temporary file in the same folder, renamed over the entry: a reader sees the old entry or
    // the whole new one, never a part.
    std::string temporary = (folder / ("." + std::string(fileName) + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throwFolderError(folder, errno);
    }
    const auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throwFolderError(folder, code);
    };
    if (::fchmod(fd, 0644) != 0) {
        fail(errno);
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        fail(errno);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throwFolderError(folder, code);
    }
    if (::rename(temporary.c_str(), entryPath().c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throwFolderError(folder, code);
    }
}

void XdgAutostartLoginItem::unregisterItem() {
    if (::unlink(entryPath().c_str()) != 0 && errno != ENOENT) {
        throwFolderError(entryPath().parent_path(), errno);
    }
}

void XdgAutostartLoginItem::openSystemSettings() {
    if (options_.openFolder) {
        options_.openFolder(entryPath().parent_path());
    }
}

} // namespace druvel::ui
