#pragma once

// Turns the engine's finished events into XTest requests on a connection of its own.
//
// Keys map by position: Mac key code -> XKB key name -> keycode of the server's current keymap; the
// names are resolved again after the keyboard changes (new keyboard, new layout names or another
// group). Modifier keys follow the flag word of each flags-changed event: Command and Control press
// Control, Option presses Alt, Shift presses Shift, fn presses nothing; Caps Lock is tapped when
// the wanted lock differs from the server's, and NumLock is switched on before a keypad key so the
// keypad types digits as it does on the client's platform. The desktop's own modifiers (bits above
// the client's in the flag word, set only by system actions) press Control, Alt, Shift or Super,
// and the keys of the desktop's bindings are found by keysym: Super is pressed for these alone,
// never for a key of the client. Scrolling turns pixels into wheel notches (buttons 4-7), carrying
// the remainder to the next event. Text goes through spare keycodes (keycodes without symbols)
// remapped per chunk; the spare keycodes form two pools used alternately, so a client that reads
// the mapping change of one chunk late still decodes that chunk's releases with the right symbols.
// Held modifier keys are released around typed text and pressed again after it.
//
// The client's click count is not posted: X clients count double clicks themselves, by the time
// and place of the presses.
//
// Every post ends with a flush and never waits for a reply; the server's events (XKB state and
// keyboard changes) are read without blocking before each post. A post that finds the connection
// broken tells `connectionLost` (once). Confined to the injector's queue.

#include "app/input/EventPosting.h"
#include "app/input/XcbConnection.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace druvel::input {

class XTestEventPosterBackend final : public EventPosterBackend {
public:
    // Pixels of scrolling per wheel notch.
    static constexpr std::int64_t pixelsPerWheelNotch = 20;

    // Connects to `displayName` ($DISPLAY when empty), checks XTEST and XKEYBOARD and reads the
    // keymap. Throws X11Error.
    explicit XTestEventPosterBackend(const std::string& displayName = {}, std::function<void()> connectionLost = {});
    ~XTestEventPosterBackend() override;

    void deliver(const SyntheticEvent& event) override;
    std::optional<protocol::DisplayPoint> currentPointerLocation() override;

    // Keys, modifiers and text are resolved again before the next post (called by the layout
    // notifier's observer; the backend also notices keyboard changes on its own connection).
    void keymapChanged();

    // The XKB key name of a Mac key code ("AC01" for A), absent for keys without a place here (fn).
    static std::optional<std::string_view> xkbKeyName(std::uint16_t macKeyCode);
    // The keysym that types `scalar` (Latin-1 directly, other characters as Unicode keysyms).
    static std::uint32_t keysymForScalar(char32_t scalar);

    // For tests: how often the keymap was read, and the two spare pools.
    int keymapReads() const { return keymapReads_; }
    const std::array<std::vector<xcb_keycode_t>, 2>& sparePools() const { return pools_; }

private:
    void readPendingEvents();
    void loadKeymap();
    std::optional<xcb_keycode_t> keycodeForName(std::string_view name) const;
    std::optional<xcb_keycode_t> keycodeForMacKey(std::uint16_t macKeyCode) const;
    std::optional<xcb_keycode_t> keycodeForKeysym(xcb_keysym_t keysym) const;

    void moveTo(const protocol::DisplayPoint& location);
    void button(std::uint8_t number, bool press);
    void key(xcb_keycode_t keycode, bool press);
    void tap(xcb_keycode_t keycode);
    void reconcileModifiers(std::uint64_t flags);
    void applyCapsLock(bool locked);
    void ensureNumLock();
    void keyboardEvent(const SyntheticEvent& event);
    void scroll(const SyntheticEvent& event);
    void typeText(const std::u16string& text);
    void typeChunk(const std::vector<char32_t>& chunk);
    void flush();

    XcbConnection connection_;
    std::uint8_t xkbFirstEvent_ = 0;
    bool keymapStale_ = true;
    int keymapReads_ = 0;

    std::unordered_map<std::string, xcb_keycode_t> keycodesByName_;
    std::unordered_map<xcb_keysym_t, xcb_keycode_t> keycodesByKeysym_;
    std::array<std::vector<xcb_keycode_t>, 2> pools_;
    std::size_t nextPool_ = 0;
    std::uint8_t keysymsPerKeycode_ = 0;

    std::set<xcb_keycode_t> heldModifiers_;
    bool capsLocked_ = false;
    bool numLocked_ = false;
    std::uint8_t numLockMask_ = 0x10; // Mod2 in every common keymap; read from the keymap
    std::array<double, 2> wheelRemainder_{};
};

} // namespace druvel::input
