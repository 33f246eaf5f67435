#pragma once

#include "hostcore/HostSessionSnapshot.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace druvel::ui {

// One snapshot and the start-up error condensed into the status the menu-bar label and the header
// of the menu window show: a title, an optional second line, a symbol name and how urgent it is.
struct HostStatusPresentation {
    enum class Tone : std::uint8_t { idle, active, attention, error };

    std::string title;
    std::optional<std::string> subtitle;
    std::string symbol;
    Tone tone = Tone::idle;

    // The first matching row decides: start-up error, pending approval, the connection's phase, then
    // the listener, the pairing code, a missing mDNS daemon (phones cannot find this computer by
    // themselves) and the permissions.
    static HostStatusPresentation make(const hostcore::HostSessionSnapshot& snapshot,
                                       const std::optional<std::string>& startupError,
                                       bool mdnsDaemonMissing = false);

    bool operator==(const HostStatusPresentation&) const = default;
};

constexpr std::string_view caseName(HostStatusPresentation::Tone tone) {
    switch (tone) {
    case HostStatusPresentation::Tone::idle: return "idle";
    case HostStatusPresentation::Tone::active: return "active";
    case HostStatusPresentation::Tone::attention: return "attention";
    case HostStatusPresentation::Tone::error: return "error";
    }
    return "unknown";
}

} // namespace druvel::ui
