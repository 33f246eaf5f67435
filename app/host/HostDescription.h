#pragma once

#include "hostcore/HostInfo.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace druvel::host {

// The byte budget of the host name.
inline constexpr std::size_t hostNameMaximumBytes = 64;

// The text cut to at most `maximumBytes` bytes of UTF-8 by whole user-perceived characters
// (extended grapheme clusters): a character is never split, and the cut falls before the first
// character that would overrun the budget. Text within the budget comes back unchanged.
std::string truncatedToUTF8(std::size_t maximumBytes, std::string_view text);

// The application's version entries; an entry the build does not set is absent.
struct ApplicationBundle {
    std::optional<std::string> shortVersion; // e.g. "1.2"
    std::optional<std::string> buildVersion; // e.g. "42"

    // The entries of this build.
    static ApplicationBundle main();
};

// Where the host's description is read: files below `root` and the kernel's node and release
// names. Tests point it at a folder of their own.
struct SystemInfoSource {
    std::filesystem::path root = "/";
    std::function<std::optional<std::string>()> nodeName;      // gethostname
    std::function<std::optional<std::string>()> kernelRelease; // uname's release

    static SystemInfoSource system();
};

// The host's description, built once at launch; it cannot fail:
// - hostName: PRETTY_HOSTNAME of etc/machine-info, else the node name, else "PC"; at most 64 bytes,
//   a longer one cut by whole characters and ending with "…";
// - hostModel: sys/class/dmi/id/product_name, else the device-tree model, up to its first zero
//   byte and decoded as UTF-8 with invalid bytes replaced; "PC" when there is neither;
// - systemVersion: PRETTY_NAME of etc/os-release (or usr/lib/os-release), else "Linux" and the
//   kernel release;
// - appVersion: "<short version> (<build>)", with "1.0" and "1" for missing entries.
hostcore::HostInfo currentHostInfo(const ApplicationBundle& bundle, const SystemInfoSource& source);

} // namespace druvel::host
