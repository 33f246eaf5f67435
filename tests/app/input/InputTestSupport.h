#pragma once

#include "app/input/DispatchInjectionScheduler.h"
#include "app/input/EventPosting.h"
#include "app/input/InputInjectionEngine.h"
#include "app/input/KeyRepeatSettingsProviding.h"
#include "app/input/SymbolicHotKeyProviding.h"
#include "app/input/SyntheticEvent.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/RecordingEventPoster.h"
#include "tests/support/RecordingSystemActionLauncher.h"

#include <cstdint>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace druvel::input {

inline void PrintTo(const SyntheticEvent& e, std::ostream* os) {
    *os << "{type " << static_cast<std::uint32_t>(e.type) << " at (" << e.location.x << ", " << e.location.y
        << ") button " << e.mouseButton << " key 0x" << std::hex << e.keyCode << " keysym 0x" << e.keysym << " flags 0x"
        << e.flags << std::dec;
    for (const auto& [field, value] : e.integerFields) {
        *os << " i" << field << "=" << value;
    }
    for (const auto& [field, value] : e.doubleFields) {
        *os << " d" << field << "=" << value;
    }
    *os << "}";
}

} // namespace druvel::input

namespace druvel::input::testing {

using protocol::DisplayID;
using protocol::DisplayPoint;
using protocol::DisplayRect;
using protocol::InputSequence;
using protocol::KeyModifiers;

// Events as the poster delivers them: flags set, tagged.
inline SyntheticEvent tagged(SyntheticEvent e, std::uint64_t flags) {
    e.flags = flags;
    e.integerFields[EventField::sourceUserData] = injectedEventTag;
    return e;
}

inline SyntheticEvent flagsChanged(std::uint16_t key, std::uint64_t flags) {
    SyntheticEvent e;
    e.type = SyntheticEventType::flagsChanged;
    e.keyCode = key;
    return tagged(e, flags);
}

// A key event of applyKey or a repeat: carries the autorepeat field.
inline SyntheticEvent key(bool down, std::uint16_t code, std::uint64_t flags, std::int64_t autorepeat = 0) {
    SyntheticEvent e;
    e.type = down ? SyntheticEventType::keyDown : SyntheticEventType::keyUp;
    e.keyCode = code;
    e.integerFields[EventField::keyboardAutorepeat] = autorepeat;
    return tagged(e, flags);
}

// A key event without the autorepeat field (taps, releases of everything).
inline SyntheticEvent plainKey(bool down, std::uint16_t code, std::uint64_t flags) {
    SyntheticEvent e;
    e.type = down ? SyntheticEventType::keyDown : SyntheticEventType::keyUp;
    e.keyCode = code;
    return tagged(e, flags);
}

inline SyntheticEvent moved(double x, double y, std::int64_t dx, std::int64_t dy, std::uint64_t flags = 0x100) {
    SyntheticEvent e;
    e.type = SyntheticEventType::mouseMoved;
    e.location = {x, y};
    e.integerFields[EventField::mouseDeltaX] = dx;
    e.integerFields[EventField::mouseDeltaY] = dy;
    return tagged(e, flags);
}

inline SyntheticEvent dragged(SyntheticEventType type, std::uint32_t button, double x, double y, std::int64_t dx,
                              std::int64_t dy, std::int64_t clickState, std::uint64_t flags = 0x100) {
    SyntheticEvent e;
    e.type = type;
    e.location = {x, y};
    e.mouseButton = button;
    e.integerFields[EventField::mouseDeltaX] = dx;
    e.integerFields[EventField::mouseDeltaY] = dy;
    e.integerFields[EventField::mouseClickState] = clickState;
    e.doubleFields[EventField::mousePressure] = 1.0;
    return tagged(e, flags);
}

inline SyntheticEvent button(SyntheticEventType type, std::uint32_t number, double x, double y,
                             std::int64_t clickState, double pressure, std::uint64_t flags = 0x100) {
    SyntheticEvent e;
    e.type = type;
    e.location = {x, y};
    e.mouseButton = number;
    e.integerFields[EventField::mouseClickState] = clickState;
    e.doubleFields[EventField::mousePressure] = pressure;
    return tagged(e, flags);
}

// Preferences the test sets; a key that was not set reads as missing.
struct FakePreferences {
    std::map<std::string, PreferenceValue, std::less<>> values;

    UserKeyRepeatSettings::PreferenceReader reader() {
        return [this](std::string_view key) -> PreferenceValue {
            const auto found = values.find(key);
            return found == values.end() ? PreferenceValue{PreferenceMissing{}} : found->second;
        };
    }
};

// The desktop's key bindings as the test sets them; a binding not set reads as absent.
class FakeHotKeys final : public SymbolicHotKeyProviding {
public:
    SymbolicHotKey hotKey(DesktopBinding binding) override {
        const auto found = keys.find(binding);
        return found == keys.end() ? SymbolicHotKey{SymbolicHotKeyAbsent{}} : found->second;
    }
    std::map<DesktopBinding, SymbolicHotKey> keys;
};

// One engine on a manual queue with a recording poster, a counting event source, the user's repeat
// settings over fake preferences, repeat timers on the manual queue, key bindings the test sets, a
// recording launcher and a recorded console.
struct EngineHarness {
    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("input.inject");
    std::shared_ptr<testsupport::RecordingEventPoster> backend = std::make_shared<testsupport::RecordingEventPoster>();
    std::shared_ptr<testsupport::CountingEventSource> source = std::make_shared<testsupport::CountingEventSource>();
    std::shared_ptr<testsupport::RecordingInjectionScheduler> scheduler =
        std::make_shared<testsupport::RecordingInjectionScheduler>(
            std::make_shared<DispatchInjectionScheduler>(queue));
    FakePreferences preferences;
    std::map<std::uint32_t, DisplayRect> systemDisplays; // what the display-bounds function knows
    std::shared_ptr<FakeHotKeys> hotKeys = std::make_shared<FakeHotKeys>();
    std::shared_ptr<testsupport::RecordingSystemActionLauncher> launcher =
        std::make_shared<testsupport::RecordingSystemActionLauncher>();
    std::vector<std::string> console;
    std::shared_ptr<InputInjectionEngine> engine;

    explicit EngineHarness(bool withScheduler = true) {
        InputInjectionEngine::Dependencies deps;
        deps.poster = std::make_shared<HIDEventPoster>(backend);
        deps.eventSource = source;
        deps.displayBounds = [this](DisplayID id) -> std::optional<DisplayRect> {
            const auto found = systemDisplays.find(id.rawValue);
            if (found == systemDisplays.end()) {
                return std::nullopt;
            }
            return found->second;
        };
        deps.now = [this] { return executor.now() * 1000; };
        deps.keyRepeat = std::make_shared<UserKeyRepeatSettings>(preferences.reader());
        if (withScheduler) {
            deps.scheduler = scheduler;
        }
        deps.hotKeys = hotKeys;
        deps.launcher = launcher;
        deps.consoleLog = [this](const std::string& line) { console.push_back(line); };
        engine = std::make_shared<InputInjectionEngine>(std::move(deps));
    }

    std::vector<SyntheticEvent> posted() { return backend->take(); }
    // Runs the engine call on its queue, as the injector does.
    void onQueue(std::function<void()> work) {
        queue->post(std::move(work));
        executor.runUntilIdle();
    }
};

inline protocol::KeyEvent keyEvent(std::uint32_t sequence, std::uint16_t code, bool down, KeyModifiers modifiers = {},
                                   bool repeat = false) {
    protocol::KeyEvent e;
    e.sequence = InputSequence{sequence};
    e.keyCode = protocol::MacKeyCode{code};
    e.isDown = down;
    e.isRepeat = repeat;
    e.modifiers = modifiers;
    return e;
}

inline protocol::PointerMotion motion(std::uint32_t sequence, std::uint32_t display, double x, double y,
                                      protocol::MouseButtons buttons = {}, KeyModifiers modifiers = {}) {
    protocol::PointerMotion m;
    m.sequence = InputSequence{sequence};
    m.displayID = DisplayID{display};
    m.location = {x, y};
    m.buttons = buttons;
    m.modifiers = modifiers;
    return m;
}

inline protocol::PointerButton press(std::uint32_t sequence, std::uint32_t display, double x, double y,
                                     protocol::MouseButton which, bool down, std::uint8_t clickCount = 1,
                                     KeyModifiers modifiers = {}) {
    protocol::PointerButton b;
    b.sequence = InputSequence{sequence};
    b.displayID = DisplayID{display};
    b.location = {x, y};
    b.button = which;
    b.isDown = down;
    b.clickCount = clickCount;
    b.modifiers = modifiers;
    return b;
}

inline protocol::DisplayInfo displayInfo(std::uint32_t id, double x, double y, double width, double height) {
    protocol::DisplayInfo d;
    d.id = DisplayID{id};
    d.size = {width, height};
    d.arrangementOrigin = {x, y};
    return d;
}

} // namespace druvel::input::testing
