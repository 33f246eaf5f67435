#include "app/input/XTestEventPosterBackend.h"

#include "app/input/KeyboardMapping.h"
#include "platform/Saturating.h"

#include "app/input/XcbXkb.h"
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace druvel::input {

namespace {

namespace km = KeyboardMapping;

// Positions of the Mac's keys as XKB key names (ANSI layout, plus the ISO and JIS extra keys).
struct KeyPlace {
    std::uint16_t mac;
    const char* name;
};
constexpr KeyPlace keyPlaces[] = {
    {0x00, "AC01"}, {0x01, "AC02"}, {0x02, "AC03"}, {0x03, "AC04"}, {0x04, "AC06"}, {0x05, "AC05"},
    {0x06, "AB01"}, {0x07, "AB02"}, {0x08, "AB03"}, {0x09, "AB04"}, {0x0A, "LSGT"}, {0x0B, "AB05"},
    {0x0C, "AD01"}, {0x0D, "AD02"}, {0x0E, "AD03"}, {0x0F, "AD04"}, {0x10, "AD06"}, {0x11, "AD05"},
    {0x12, "AE01"}, {0x13, "AE02"}, {0x14, "AE03"}, {0x15, "AE04"}, {0x16, "AE06"}, {0x17, "AE05"},
    {0x18, "AE12"}, {0x19, "AE09"}, {0x1A, "AE07"}, {0x1B, "AE11"}, {0x1C, "AE08"}, {0x1D, "AE10"},
    {0x1E, "AD12"}, {0x1F, "AD09"}, {0x20, "AD07"}, {0x21, "AD11"}, {0x22, "AD08"}, {0x23, "AD10"},
    {0x24, "RTRN"}, {0x25, "AC09"}, {0x26, "AC07"}, {0x27, "AC11"}, {0x28, "AC08"}, {0x29, "AC10"},
    {0x2A, "BKSL"}, {0x2B, "AB08"}, {0x2C, "AB10"}, {0x2D, "AB06"}, {0x2E, "AB07"}, {0x2F, "AB09"},
    {0x30, "TAB"},  {0x31, "SPCE"}, {0x32, "TLDE"}, {0x33, "BKSP"}, {0x34, "KPEN"}, {0x35, "ESC"},
    // Command is Control here: shortcuts on this desktop use Control, Super belongs to the window manager.
    {0x36, "RCTL"}, {0x37, "LCTL"}, {0x38, "LFSH"}, {0x39, "CAPS"}, {0x3A, "LALT"}, {0x3B, "LCTL"},
    {0x3C, "RTSH"}, {0x3D, "RALT"}, {0x3E, "RCTL"}, {0x40, "FK17"}, {0x41, "KPDL"}, {0x43, "KPMU"},
    {0x45, "KPAD"}, {0x48, "VOL+"}, {0x49, "VOL-"}, {0x4A, "MUTE"}, {0x4B, "KPDV"}, {0x4C, "KPEN"},
    {0x4E, "KPSU"}, {0x4F, "FK18"}, {0x50, "FK19"}, {0x51, "KPEQ"}, {0x52, "KP0"},  {0x53, "KP1"},
    {0x54, "KP2"},  {0x55, "KP3"},  {0x56, "KP4"},  {0x57, "KP5"},  {0x58, "KP6"},  {0x59, "KP7"},
    {0x5A, "FK20"}, {0x5B, "KP8"},  {0x5C, "KP9"},  {0x5D, "AE13"}, {0x5E, "AB11"}, {0x60, "FK05"},
    {0x61, "FK06"}, {0x62, "FK07"}, {0x63, "FK03"}, {0x64, "FK08"}, {0x65, "FK09"}, {0x67, "FK11"},
    {0x69, "FK13"}, {0x6A, "FK16"}, {0x6B, "FK14"}, {0x6D, "FK10"}, {0x6F, "FK12"}, {0x71, "FK15"},
    {0x72, "INS"},  {0x73, "HOME"}, {0x74, "PGUP"}, {0x75, "DELE"}, {0x76, "FK04"}, {0x77, "END"},
    {0x78, "FK02"}, {0x79, "PGDN"}, {0x7A, "FK01"}, {0x7B, "LEFT"}, {0x7C, "RGHT"}, {0x7D, "DOWN"},
    {0x7E, "UP"},
};

constexpr std::uint8_t lockMask = 0x02; // the core Lock modifier (Caps Lock)

constexpr std::uint16_t xkbEvents =
    XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY | XCB_XKB_EVENT_TYPE_NAMES_NOTIFY;

std::string keyName(const xcb_xkb_key_name_t& key) {
    return std::string(key.name, strnlen(key.name, sizeof(key.name)));
}

// UTF-16 to scalars; a lone surrogate becomes U+FFFD.
std::vector<char32_t> scalarsOf(const std::u16string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

} // namespace

XTestEventPosterBackend::XTestEventPosterBackend(const std::string& displayName, std::function<void()> connectionLost)
    : connection_(displayName, std::move(connectionLost)) {
    xcb_connection_t* c = connection_.get();
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
    if (xtest == nullptr || xtest->present == 0) {
        throw X11Error(X11Error::Case::extensionMissing, "XTEST");
    }
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (xkb == nullptr || xkb->present == 0) {
        throw X11Error(X11Error::Case::extensionMissing, "XKEYBOARD");
    }
    xkbFirstEvent_ = xkb->first_event;
    XcbReply<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!use || use->supported == 0) {
        throw X11Error(X11Error::Case::extensionMissing, "XKEYBOARD");
    }
    xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, xkbEvents, 0, xkbEvents, 0, 0, nullptr);
    loadKeymap();
}

XTestEventPosterBackend::~XTestEventPosterBackend() {
    if (connection_.hasError()) {
        return;
    }
    for (const xcb_keycode_t held : heldModifiers_) {
        key(held, false);
    }
    // Give the spare keycodes back empty.
    const xcb_keysym_t none[2] = {0, 0};
    for (const auto& pool : pools_) {
        for (const xcb_keycode_t keycode : pool) {
            xcb_change_keyboard_mapping(connection_.get(), 1, keycode, 2, none);
        }
    }
    xcb_flush(connection_.get());
}

std::optional<std::string_view> XTestEventPosterBackend::xkbKeyName(std::uint16_t macKeyCode) {
    for (const auto& place : keyPlaces) {
        if (place.mac == macKeyCode) {
            return std::string_view(place.name);
        }
    }
    return std::nullopt;
}

std::uint32_t XTestEventPosterBackend::keysymForScalar(char32_t scalar) {
    switch (scalar) {
    case U'\n':
    case U'\r':
        return 0xFF0D; // Return
    case U'\t':
        return 0xFF09; // Tab
    case U'\b':
        return 0xFF08; // BackSpace
    default:
        break;
    }
    if ((scalar >= 0x20 && scalar <= 0x7E) || (scalar >= 0xA0 && scalar <= 0xFF)) {
        return scalar;
    }
    return 0x01000000u + scalar;
}

void XTestEventPosterBackend::keymapChanged() { keymapStale_ = true; }

void XTestEventPosterBackend::readPendingEvents() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_.get())) {
        XcbReply<xcb_generic_event_t> event(raw);
        if ((event->response_type & 0x7F) != xkbFirstEvent_) {
            continue;
        }
        const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(event.get())[1];
        if (xkbType == XCB_XKB_STATE_NOTIFY) {
            const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event.get());
            capsLocked_ = (state->lockedMods & lockMask) != 0;
            numLocked_ = (state->lockedMods & numLockMask_) != 0;
            if ((state->changed & XCB_XKB_STATE_PART_GROUP_STATE) != 0) {
                keymapStale_ = true;
            }
        } else if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_NAMES_NOTIFY) {
            keymapStale_ = true;
        }
    }
}

// Reads key names, the spare keycodes and the lock state: round trips, done only at start and after
// the keyboard changed.
void XTestEventPosterBackend::loadKeymap() {
    xcb_connection_t* c = connection_.get();
    ++keymapReads_;
    keymapStale_ = false;

    keycodesByName_.clear();
    XcbReply<xcb_xkb_get_names_reply_t> names(xcb_xkb_get_names_reply(
        c, xcb_xkb_get_names(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_NAME_DETAIL_KEY_NAMES), nullptr));
    if (names) {
        xcb_xkb_get_names_value_list_t list{};
        xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(names.get()), names->nTypes,
                                            names->indicators, names->virtualMods, names->groupNames, names->nKeys,
                                            names->nKeyAliases, names->nRadioGroups, names->which, &list);
        for (int i = 0; i < names->nKeys; ++i) {
            const std::string name = keyName(list.keyNames[i]);
            if (!name.empty()) {
                keycodesByName_.try_emplace(name, static_cast<xcb_keycode_t>(names->firstKey + i));
            }
        }
    }

    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
    if (mapping) {
        keysymsPerKeycode_ = mapping->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        std::set<xcb_keycode_t> ours(pools_[0].begin(), pools_[0].end());
        ours.insert(pools_[1].begin(), pools_[1].end());
        std::vector<xcb_keycode_t> spare;
        for (int i = 0; i < count; ++i) {
            const auto keycode = static_cast<xcb_keycode_t>(first + i);
            const xcb_keysym_t* row = syms + static_cast<std::size_t>(i) * keysymsPerKeycode_;
            const bool empty = std::all_of(row, row + keysymsPerKeycode_, [](xcb_keysym_t s) { return s == 0; });
            if (empty || ours.contains(keycode)) {
                spare.push_back(keycode);
            }
        }
        // Keys of the desktop's bindings are found by symbol: the first keycode (not a spare one)
        // with it, unshifted before shifted, the first group before others.
        keycodesByKeysym_.clear();
        for (int column = 0; column < keysymsPerKeycode_; ++column) {
            for (int i = 0; i < count; ++i) {
                const auto keycode = static_cast<xcb_keycode_t>(first + i);
                const xcb_keysym_t sym = syms[static_cast<std::size_t>(i) * keysymsPerKeycode_ + column];
                if (sym != 0 && !ours.contains(keycode)) {
                    keycodesByKeysym_.try_emplace(sym, keycode);
                }
            }
        }
        const std::size_t half = spare.size() / 2;
        pools_[0].assign(spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(half));
        pools_[1].assign(spare.begin() + static_cast<std::ptrdiff_t>(half),
                         spare.begin() + static_cast<std::ptrdiff_t>(2 * half));
    }

    XcbReply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (state) {
        capsLocked_ = (state->lockedMods & lockMask) != 0;
        numLocked_ = (state->lockedMods & numLockMask_) != 0;
    }
}

std::optional<xcb_keycode_t> XTestEventPosterBackend::keycodeForName(std::string_view name) const {
    const auto found = keycodesByName_.find(std::string(name));
    if (found == keycodesByName_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<xcb_keycode_t> XTestEventPosterBackend::keycodeForKeysym(xcb_keysym_t keysym) const {
    const auto found = keycodesByKeysym_.find(keysym);
    if (found == keycodesByKeysym_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<xcb_keycode_t> XTestEventPosterBackend::keycodeForMacKey(std::uint16_t macKeyCode) const {
    const auto name = xkbKeyName(macKeyCode);
    return name ? keycodeForName(*name) : std::nullopt;
}

void XTestEventPosterBackend::deliver(const SyntheticEvent& event) {
    readPendingEvents();
    if (keymapStale_) {
        loadKeymap();
    }
    switch (event.type) {
    case SyntheticEventType::mouseMoved:
    case SyntheticEventType::leftMouseDragged:
    case SyntheticEventType::rightMouseDragged:
    case SyntheticEventType::otherMouseDragged:
        moveTo(event.location);
        break;
    case SyntheticEventType::leftMouseDown:
    case SyntheticEventType::leftMouseUp:
    case SyntheticEventType::rightMouseDown:
    case SyntheticEventType::rightMouseUp:
    case SyntheticEventType::otherMouseDown:
    case SyntheticEventType::otherMouseUp: {
        const bool press = event.type == SyntheticEventType::leftMouseDown ||
                           event.type == SyntheticEventType::rightMouseDown ||
                           event.type == SyntheticEventType::otherMouseDown;
        std::uint8_t number = 0;
        if (event.type == SyntheticEventType::leftMouseDown || event.type == SyntheticEventType::leftMouseUp) {
            number = 1;
        } else if (event.type == SyntheticEventType::rightMouseDown || event.type == SyntheticEventType::rightMouseUp) {
            number = 3;
        } else {
            // The middle button, then back and forward (X buttons 8 and 9).
            static constexpr std::uint8_t otherButtons[] = {1, 3, 2, 8, 9};
            number = event.mouseButton < 5 ? otherButtons[event.mouseButton] : 0;
        }
        moveTo(event.location);
        if (number != 0) {
            button(number, press);
        }
        break;
    }
    case SyntheticEventType::keyDown:
    case SyntheticEventType::keyUp:
        keyboardEvent(event);
        break;
    case SyntheticEventType::flagsChanged:
        reconcileModifiers(event.flags);
        if (event.keyCode == km::capsLockKey) {
            applyCapsLock((event.flags & km::alphaShiftMask) != 0);
        }
        break;
    case SyntheticEventType::scrollWheel:
        scroll(event);
        break;
    }
    flush();
    connection_.lost();
}

std::optional<protocol::DisplayPoint> XTestEventPosterBackend::currentPointerLocation() {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_.root()), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    return protocol::DisplayPoint{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

void XTestEventPosterBackend::moveTo(const protocol::DisplayPoint& location) {
    const auto x = platform::clampToInteger<std::int16_t>(std::floor(location.x));
    const auto y = platform::clampToInteger<std::int16_t>(std::floor(location.y));
    xcb_test_fake_input(connection_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_.root(), x, y, 0);
}

void XTestEventPosterBackend::button(std::uint8_t number, bool press) {
    xcb_test_fake_input(connection_.get(), press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

void XTestEventPosterBackend::key(xcb_keycode_t keycode, bool press) {
    xcb_test_fake_input(connection_.get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

void XTestEventPosterBackend::tap(xcb_keycode_t keycode) {
    key(keycode, true);
    key(keycode, false);
}

// Presses and releases modifier keys until exactly those the flag word names are held.
void XTestEventPosterBackend::reconcileModifiers(std::uint64_t flags) {
    struct Family {
        std::uint64_t mask;
        std::uint64_t leftBit;
        std::uint64_t rightBit;
        const char* left;
        const char* right;
    };
    static constexpr Family families[] = {
        {km::controlMask, 0x1, 0x2000, "LCTL", "RCTL"},
        {km::commandMask, 0x8, 0x10, "LCTL", "RCTL"},
        {km::alternateMask, 0x20, 0x40, "LALT", "RALT"},
        {km::shiftMask, 0x2, 0x4, "LFSH", "RTSH"},
    };
    // The desktop's own modifiers: always the left key.
    struct DesktopModifier {
        std::uint64_t mask;
        const char* name;
        xcb_keysym_t keysym; // where the keymap has no key of that name
    };
    static constexpr DesktopModifier desktopModifiers[] = {
        {km::desktopControlMask, "LCTL", 0xFFE3},
        {km::desktopAltMask, "LALT", 0xFFE9},
        {km::desktopShiftMask, "LFSH", 0xFFE1},
        {km::desktopSuperMask, "LWIN", 0xFFEB},
    };
    std::set<xcb_keycode_t> wanted;
    for (const auto& m : desktopModifiers) {
        if ((flags & m.mask) == 0) {
            continue;
        }
        auto kc = keycodeForName(m.name);
        if (!kc) {
            kc = keycodeForKeysym(m.keysym);
        }
        if (kc) {
            wanted.insert(*kc);
        }
    }
    for (const auto& f : families) {
        if ((flags & f.mask) == 0) {
            continue;
        }
        const bool right = (flags & f.rightBit) != 0;
        const bool left = (flags & f.leftBit) != 0 || !right;
        if (left) {
            if (const auto kc = keycodeForName(f.left)) {
                wanted.insert(*kc);
            }
        }
        if (right) {
            if (const auto kc = keycodeForName(f.right)) {
                wanted.insert(*kc);
            }
        }
    }
    for (auto it = heldModifiers_.begin(); it != heldModifiers_.end();) {
        if (!wanted.contains(*it)) {
            key(*it, false);
            it = heldModifiers_.erase(it);
        } else {
            ++it;
        }
    }
    for (const xcb_keycode_t kc : wanted) {
        if (heldModifiers_.insert(kc).second) {
            key(kc, true);
        }
    }
}

void XTestEventPosterBackend::applyCapsLock(bool locked) {
    if (locked == capsLocked_) {
        return;
    }
    if (const auto kc = keycodeForName("CAPS")) {
        tap(*kc);
        capsLocked_ = locked;
    }
}

void XTestEventPosterBackend::ensureNumLock() {
    if (numLocked_) {
        return;
    }
    if (const auto kc = keycodeForName("NMLK")) {
        tap(*kc);
        numLocked_ = true;
    }
}

void XTestEventPosterBackend::keyboardEvent(const SyntheticEvent& event) {
    const bool press = event.type == SyntheticEventType::keyDown;
    if (!event.unicodeString.empty()) {
        // The whole text is typed, presses and releases, when its key-down arrives.
        if (press) {
            typeText(event.unicodeString);
        }
        return;
    }
    const auto keycode = event.keysym != 0 ? keycodeForKeysym(event.keysym) : keycodeForMacKey(event.keyCode);
    if (!keycode) {
        return;
    }
    if (press && std::find(km::keypadKeys.begin(), km::keypadKeys.end(), event.keyCode) != km::keypadKeys.end()) {
        ensureNumLock();
    }
    key(*keycode, press);
}

void XTestEventPosterBackend::scroll(const SyntheticEvent& event) {
    // Wheel 1 is vertical (positive scrolls up), wheel 2 horizontal (positive scrolls left).
    static constexpr std::uint8_t positiveButton[2] = {4, 6};
    static constexpr std::uint8_t negativeButton[2] = {5, 7};
    for (std::size_t axis = 0; axis < 2; ++axis) {
        if (axis + 1 > event.wheelCount) {
            break;
        }
        const double delta = event.wheelDeltas[axis];
        std::int64_t notches = 0;
        if (event.scrollUnit == ScrollEventUnit::line) {
            notches = static_cast<std::int64_t>(delta);
        } else {
            wheelRemainder_[axis] += delta;
            notches = static_cast<std::int64_t>(std::trunc(wheelRemainder_[axis] / pixelsPerWheelNotch));
            wheelRemainder_[axis] -= static_cast<double>(notches * pixelsPerWheelNotch);
        }
        const std::uint8_t number = notches > 0 ? positiveButton[axis] : negativeButton[axis];
        for (std::int64_t i = 0; i < std::llabs(notches); ++i) {
            button(number, true);
            button(number, false);
        }
    }
}

void XTestEventPosterBackend::typeText(const std::u16string& text) {
    const std::size_t capacity = std::min(pools_[0].size(), pools_[1].size());
    if (capacity == 0) {
        return; // no spare keycodes: text cannot be typed on this keymap
    }
    // Modifiers the client holds would turn text into shortcuts.
    const std::set<xcb_keycode_t> held = heldModifiers_;
    for (const xcb_keycode_t kc : held) {
        key(kc, false);
    }
    std::vector<char32_t> chunk;
    std::set<char32_t> distinct;
    for (const char32_t scalar : scalarsOf(text)) {
        if (!distinct.contains(scalar) && distinct.size() == capacity) {
            typeChunk(chunk);
            chunk.clear();
            distinct.clear();
        }
        distinct.insert(scalar);
        chunk.push_back(scalar);
    }
    if (!chunk.empty()) {
        typeChunk(chunk);
    }
    for (const xcb_keycode_t kc : held) {
        key(kc, true);
    }
}

void XTestEventPosterBackend::typeChunk(const std::vector<char32_t>& chunk) {
    const std::vector<xcb_keycode_t>& pool = pools_[nextPool_];
    nextPool_ ^= 1;
    std::map<char32_t, xcb_keycode_t> assigned;
    for (const char32_t scalar : chunk) {
        if (assigned.contains(scalar)) {
            continue;
        }
        const xcb_keycode_t keycode = pool[assigned.size()];
        assigned.emplace(scalar, keycode);
        const xcb_keysym_t sym = keysymForScalar(scalar);
        const xcb_keysym_t syms[2] = {sym, sym};
        xcb_change_keyboard_mapping(connection_.get(), 1, keycode, 2, syms);
    }
    for (const char32_t scalar : chunk) {
        tap(assigned.at(scalar));
    }
}

void XTestEventPosterBackend::flush() { xcb_flush(connection_.get()); }

} // namespace druvel::input
