#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::ui {

// The auxiliary windows the application model opens, at most one of each kind.
enum class HostWindowKind : std::uint8_t { pairing, approval, pairedDevices, permissions, debug };

inline constexpr std::array<HostWindowKind, 5> allHostWindowKinds = {
    HostWindowKind::pairing, HostWindowKind::approval, HostWindowKind::pairedDevices,
    HostWindowKind::permissions, HostWindowKind::debug};

constexpr std::string_view rawValue(HostWindowKind kind) {
    switch (kind) {
    case HostWindowKind::pairing: return "pairing";
    case HostWindowKind::approval: return "approval";
    case HostWindowKind::pairedDevices: return "pairedDevices";
    case HostWindowKind::permissions: return "permissions";
    case HostWindowKind::debug: return "debug";
    }
    return "unknown";
}

// Exactly the five raw values; any other text gives none.
constexpr std::optional<HostWindowKind> hostWindowKind(std::string_view raw) {
    for (HostWindowKind kind : allHostWindowKinds) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

// How a window of one kind is built. Style mask bits: titled 0x1, closable 0x2, miniaturizable 0x4,
// resizable 0x8.
struct HostWindowSettings {
    static constexpr std::uint32_t titled = 0x1;
    static constexpr std::uint32_t closable = 0x2;
    static constexpr std::uint32_t miniaturizable = 0x4;
    static constexpr std::uint32_t resizable = 0x8;

    std::string_view title;
    std::string_view identifier;        // also the window role
    bool minimumSizeFromContent = false; // else the window keeps the content size it was given
    double extraHeight = 0;             // added to the fitting height
    std::uint32_t styleMask = 0;
    bool floating = false;              // above normal windows, and follows the user to the active desktop

    bool isResizable() const { return (styleMask & resizable) != 0; }
    bool operator==(const HostWindowSettings&) const = default;
};

// Every window's title is "Druvel", a space and what the window is for, as the settings window's
// "Druvel 設定"; the window with the menu, when there is no tray, is "Druvel" alone.
constexpr HostWindowSettings hostWindowSettings(HostWindowKind kind) {
    switch (kind) {
    case HostWindowKind::pairing: return {"Druvel 配對新裝置", "druvel.pairing", false, 16, 0x3, false};
    case HostWindowKind::approval: return {"Druvel 允許配對？", "druvel.approval", false, 16, 0x3, true};
    case HostWindowKind::pairedDevices: return {"Druvel 已配對裝置", "druvel.pairedDevices", true, 0, 0xF, false};
    case HostWindowKind::permissions: return {"Druvel 權限設定", "druvel.permissions", false, 16, 0x3, false};
    case HostWindowKind::debug: return {"Druvel 偵錯面板", "druvel.debug", true, 0, 0xF, false};
    }
    return {};
}

} // namespace druvel::ui
