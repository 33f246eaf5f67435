#pragma once

// The injection engine turns the client's input events into synthetic events and keeps the virtual
// input state they imply: held buttons, keys and modifier keys, where the pointer was last put, the
// caps-lock state, scroll gestures in progress and the key being repeated.
//
// Every posted event has its flag word computed in full from the wanted modifiers (device bits of
// the held left/right keys, device-independent masks, extra flags of special keys, the
// non-coalesced bit) and is tagged by the poster. The virtual modifier keys follow the modifiers
// each event wants: missing ones are pressed (the family's left key), unwanted ones released, each
// as a flags-changed event. Keyboard events are created once per key, direction and modifiers and
// copied from a cache of at most 512 entries, emptied when the keyboard layout changes.
//
// Pointer motion is refused when it is not newer than the last applied event; every other kind is
// always applied. The handlers live in one file each: pointer and buttons, scroll, keys and repeat,
// typed text, system actions. Host key repeat: a pressed non-modifier key repeats after the user's
// initial delay and then at the user's interval while it stays held; every cancel bumps a
// generation counter, so a timer that fires after a cancel does nothing.
//
// Runs only on the injector's serial queue; holds no lock.

#include "app/input/DesktopChord.h"
#include "app/input/EventPosting.h"
#include "app/input/EventSource.h"
#include "app/input/InjectionScheduling.h"
#include "app/input/KeyRepeatSettingsProviding.h"
#include "app/input/KeyboardMapping.h"
#include "app/input/SymbolicHotKeyProviding.h"
#include "app/input/SyntheticEvent.h"
#include "app/input/SystemActionLaunching.h"
#include "protocol/DisplayInfo.h"
#include "protocol/InputMessages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace druvel::input {

class InputInjectionEngine : public std::enable_shared_from_this<InputInjectionEngine> {
public:
    struct Dependencies {
        std::shared_ptr<EventPosting> poster;
        // Creates every event; absent: events are built without a source (SyntheticEventSource).
        std::shared_ptr<EventSource> eventSource;
        // The user's shortcuts of the desktop features; absent: GSettingsHotKeys over the system's
        // schemas and the user's settings.
        std::shared_ptr<SymbolicHotKeyProviding> hotKeys;
        // Asks the window manager for features; absent: an EwmhSystemActionLauncher on $DISPLAY.
        std::shared_ptr<SystemActionLaunching> launcher;
        // The display's global bounds in points; absent when the system does not know it or it is empty.
        std::function<std::optional<protocol::DisplayRect>(protocol::DisplayID)> displayBounds;
        // Uptime in nanoseconds.
        std::function<std::uint64_t()> now;
        std::shared_ptr<KeyRepeatSettingsProviding> keyRepeat;
        // Absent: the host never repeats keys.
        std::shared_ptr<InjectionScheduling> scheduler;
        // Writes one line to the console log (system actions that cannot be performed); absent:
        // standard error.
        std::function<void(const std::string&)> consoleLog;
    };

    // The template cache is emptied before a new entry when it holds this many.
    static constexpr std::size_t keyTemplateLimit = 512;
    // How long the remembered pointer position is trusted over the system's, nanoseconds.
    static constexpr std::uint64_t pointerTrustInterval = 250'000'000;
    // Closer than this (points, on each axis), the pointer counts as already at the target.
    static constexpr double pointerTolerance = 0.001;
    // Keys created ahead of the first press: A, Return, Tab, Space, Delete, Escape, the four arrows.
    static constexpr std::array<std::uint16_t, 10> prewarmedKeys{0x00, 0x24, 0x30, 0x31, 0x33,
                                                                 0x35, 0x7B, 0x7C, 0x7D, 0x7E};

    // Create with std::make_shared: key-repeat timers hold the engine weakly.
    explicit InputInjectionEngine(Dependencies deps);

    InputInjectionEngine(const InputInjectionEngine&) = delete;
    InputInjectionEngine& operator=(const InputInjectionEngine&) = delete;

    // Applies one event; false when it was refused (only pointer motion ever is).
    bool apply(const protocol::InputEvent& event);
    void releaseAll();
    void setDisplays(const std::vector<protocol::DisplayInfo>& displays);
    void prewarmKeyTemplates();
    // The keyboard layout changed: keyboard events are created afresh from now on.
    void clearKeyTemplates();
    std::optional<protocol::InputSequence> lastApplied() const { return lastApplied_; }
    void clearLastApplied() { lastApplied_.reset(); }

    // Shared by the handlers.
    std::uint64_t modifierFlags(protocol::KeyModifiers modifiers, std::uint64_t extra) const;
    protocol::KeyModifiers currentModifiers() const;
    void syncModifierKeys(protocol::KeyModifiers wanted);
    void postModifierKeyEvent(std::uint16_t keyCode);
    std::optional<SyntheticEvent> keyboardEvent(std::uint16_t keyCode, bool isDown, protocol::KeyModifiers modifiers);
    void tapKey(std::uint16_t keyCode, protocol::KeyModifiers modifiers);
    void cancelKeyRepeat();

    // Pointer and buttons.
    bool applyPointerMotion(const protocol::PointerMotion& motion);
    void applyPointerButton(const protocol::PointerButton& button);
    std::optional<protocol::DisplayRect> displayRect(protocol::DisplayID display);
    std::optional<protocol::DisplayPoint> globalPoint(protocol::DisplayID display, protocol::DisplayPoint location);
    void movePointerIfNeeded(std::uint64_t flags, protocol::DisplayPoint target);
    void postPointerMotion(protocol::MouseButtons buttons, std::uint64_t flags, protocol::DisplayPoint point);

    // Scroll.
    void applyScroll(const protocol::ScrollEvent& scroll);

    // Text.
    void applyText(const protocol::TextInput& text);

    // System actions.
    void applySystemAction(const protocol::SystemActionEvent& action);
    void pressChord(const DesktopChord& chord);
    void driveAppSwitcher(const DesktopChord& chord);
    // `flags` as posted while the switcher holds Command: Command becomes the switcher's modifiers.
    std::uint64_t switcherFlags(std::uint64_t flags) const;

    // Keys and repeat.
    void applyKey(const protocol::KeyEvent& key);
    void startKeyRepeat(std::uint16_t keyCode);
    void repeatTick(std::uint64_t intervalNanoseconds);

    // State, for the owner and for tests.
    const std::vector<protocol::MouseButton>& heldButtons() const { return heldButtons_; }
    const std::vector<std::uint16_t>& heldKeys() const { return heldKeys_; }
    const std::vector<std::uint16_t>& heldModifierKeys() const { return heldModifierKeys_; }
    protocol::KeyModifiers stickyModifiers() const { return stickyModifiers_; }
    void setStickyModifiers(protocol::KeyModifiers modifiers) { stickyModifiers_ = modifiers; }
    bool capsLockOn() const { return capsLockOn_; }
    std::int64_t lastClickCount() const { return lastClickCount_; }
    std::optional<protocol::DisplayPoint> pointerLocation() const { return pointerLocation_; }
    std::optional<std::uint16_t> repeatingKey() const { return repeatingKey_; }
    std::uint64_t repeatGeneration() const { return repeatGeneration_; }
    std::size_t keyTemplateCount() const { return keyTemplates_.size(); }
    bool hasKeyTemplate(std::uint32_t key) const { return keyTemplates_.contains(key); }
    bool scrollGestureActive() const { return scrollGestureActive_; }
    bool momentumActive() const { return momentumActive_; }
    double scrollResidualX() const { return scrollResidualX_; }
    double scrollResidualY() const { return scrollResidualY_; }

private:
    void post(SyntheticEvent event, std::uint64_t flags);
    void scheduleRepeat(std::uint64_t afterNanoseconds, std::uint64_t intervalNanoseconds, std::uint64_t generation);
    std::optional<SyntheticEvent> createKeyboardTemplate(std::uint16_t keyCode, bool isDown, std::uint32_t key);
    void postScrollEnd(protocol::DisplayPoint location, std::int64_t scrollPhase, std::int64_t momentumPhase);
    protocol::DisplayPoint fallbackPointerLocation();
    void setCapsLock(protocol::KeyModifiers modifiers);
    void writeConsole(const std::string& line);

    Dependencies deps_;
    std::optional<protocol::InputSequence> lastApplied_;
    std::unordered_map<std::uint32_t, protocol::DisplayRect> displayRects_;
    std::vector<protocol::MouseButton> heldButtons_;
    std::int64_t lastClickCount_ = 1;
    std::optional<protocol::DisplayPoint> pointerLocation_;
    std::uint64_t pointerPostTime_ = 0;
    std::vector<std::uint16_t> heldKeys_;
    std::vector<std::uint16_t> heldModifierKeys_;
    protocol::KeyModifiers stickyModifiers_;
    // What the switcher's held Command stands for (KeyboardMapping::desktop*Mask bits).
    std::uint64_t switcherModifiers_ = KeyboardMapping::desktopAltMask;
    // Whether the switcher pressed the left Command key itself (the client held none).
    bool switcherPressedCommand_ = false;
    bool capsLockOn_ = false;
    double scrollResidualX_ = 0;
    double scrollResidualY_ = 0;
    bool scrollGestureActive_ = false;
    bool momentumActive_ = false;
    std::optional<std::uint16_t> repeatingKey_;
    std::shared_ptr<InjectionTimer> repeatTimer_;
    std::uint64_t repeatGeneration_ = 0;
    std::unordered_map<std::uint32_t, SyntheticEvent> keyTemplates_;
};

} // namespace druvel::input
