#include "app/host/HostDescription.h"

#include "druvel/BuildVersion.h" // generated at build time: the project's version and build number
#include "platform/Utf8.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include <sys/utsname.h>
#include <unistd.h>

namespace druvel::host {

namespace {

constexpr std::string_view fallbackName = hostcore::fallbackHostName;
constexpr std::string_view fallbackShortVersion = "1.0";
constexpr std::string_view fallbackBuildVersion = "1";
constexpr std::size_t maximumFileBytes = 64 * 1024;

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    text.resize(maximumFileBytes);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One value of a shell-style KEY=value file (os-release, machine-info): quotes removed and the
// backslash escapes of those files undone.
std::optional<std::string> assignment(const std::string& file, std::string_view key) {
    std::size_t at = 0;
    while (at < file.size()) {
        const std::size_t end = std::min(file.find('\n', at), file.size());
        const std::string_view line = trimmed(std::string_view(file).substr(at, end - at));
        at = end + 1;
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') {
            continue;
        }
        std::string_view value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                ++i;
            }
            out.push_back(value[i]);
        }
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && !text->empty()) {
        return text;
    }
    return std::nullopt;
}

// A firmware string up to its first zero byte, without the trailing line feed, as valid UTF-8.
std::optional<std::string> firmwareText(const std::optional<std::string>& raw) {
    if (!raw) {
        return std::nullopt;
    }
    std::string_view text(*raw);
    text = text.substr(0, text.find('\0'));
    const std::string decoded = platform::decodeUtf8Replacing(
        ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return nonEmpty(std::string(trimmed(decoded)));
}

std::string hostName(const SystemInfoSource& source) {
    std::optional<std::string> name;
    if (const auto machineInfo = readFile(source.root / "etc/machine-info")) {
        name = nonEmpty(assignment(*machineInfo, "PRETTY_HOSTNAME"));
    }
    if (!name && source.nodeName) {
        name = nonEmpty(source.nodeName());
    }
    std::string text = name ? *name : std::string(fallbackName);
    if (!platform::isValidUtf8(text)) {
        text = platform::decodeUtf8Replacing(
            ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    if (text.size() <= hostNameMaximumBytes) {
        return text;
    }
    // A cut name says so: it ends with an ellipsis, within the same budget.
    static constexpr std::string_view ellipsis = "…";
    return truncatedToUTF8(hostNameMaximumBytes - ellipsis.size(), text) + std::string(ellipsis);
}

std::string hostModel(const SystemInfoSource& source) {
    if (auto model = firmwareText(readFile(source.root / "sys/class/dmi/id/product_name"))) {
        return *model;
    }
    if (auto model = firmwareText(readFile(source.root / "sys/firmware/devicetree/base/model"))) {
        return *model;
    }
    return std::string(fallbackName);
}

std::string systemVersion(const SystemInfoSource& source) {
    for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
        if (const auto release = readFile(source.root / file)) {
            if (auto pretty = nonEmpty(assignment(*release, "PRETTY_NAME"))) {
                return *pretty;
            }
        }
    }
    const auto kernel = source.kernelRelease ? nonEmpty(source.kernelRelease()) : std::nullopt;
    return kernel ? "Linux " + *kernel : "Linux";
}

} // namespace

std::string truncatedToUTF8(std::size_t maximumBytes, std::string_view text) {
    if (text.size() <= maximumBytes) {
        return std::string(text);
    }
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        text = text.substr(0, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utf8(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> characters(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
    if (U_FAILURE(status)) {
        // Without the cluster rules, whole code points at least are kept.
        return std::string(platform::truncateUtf8(text, maximumBytes));
    }
    ubrk_setUText(characters.get(), utf8.get(), &status);
    if (U_FAILURE(status)) {
        return std::string(platform::truncateUtf8(text, maximumBytes));
    }
    // Boundaries of a UTF-8 UText are byte offsets into the text.
    std::size_t kept = 0;
    for (std::int32_t end = ubrk_following(characters.get(), 0); end != UBRK_DONE;
         end = ubrk_next(characters.get())) {
        if (static_cast<std::size_t>(end) > maximumBytes) {
            break;
        }
        kept = static_cast<std::size_t>(end);
    }
    return std::string(text.substr(0, kept));
}

ApplicationBundle ApplicationBundle::main() {
    ApplicationBundle bundle;
#ifdef DRUVEL_SHORT_VERSION
    bundle.shortVersion = DRUVEL_SHORT_VERSION;
#endif
#ifdef DRUVEL_BUILD_VERSION
    bundle.buildVersion = DRUVEL_BUILD_VERSION;
#endif
    return bundle;
}

SystemInfoSource SystemInfoSource::system() {
    SystemInfoSource source;
    source.nodeName = []() -> std::optional<std::string> {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0) {
            return std::nullopt;
        }
        return std::string(name);
    };
    source.kernelRelease = []() -> std::optional<std::string> {
        utsname names{};
        if (uname(&names) != 0) {
            return std::nullopt;
        }
        return std::string(names.release);
    };
    return source;
}

hostcore::HostInfo currentHostInfo(const ApplicationBundle& bundle, const SystemInfoSource& source) {
    hostcore::HostInfo info;
    info.hostName = hostName(source);
    info.hostModel = hostModel(source);
    info.systemVersion = systemVersion(source);
    info.appVersion = bundle.shortVersion.value_or(std::string(fallbackShortVersion)) + " (" +
                      bundle.buildVersion.value_or(std::string(fallbackBuildVersion)) + ")";
    return info;
}

} // namespace druvel::host
