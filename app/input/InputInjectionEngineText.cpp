// Typed text: the text is cut into chunks of at most 20 UTF-16 units (never inside a character)
// and line breaks; each chunk is one key-down and key-up of key code 0 carrying the chunk as its
// Unicode text, each line break a tap of Return. Text never carries modifier flags.
//
// On X the server applies the modifier keys held on its keyboard to whatever is typed, whatever
// the event's flags say: a Control the client still holds would turn the text into shortcuts. So
// the modifier keys the client holds are released before the text and pressed again after it, in
// their order; the virtual keyboard ends as it was.

#include "app/input/InputInjectionEngine.h"

#include "app/input/KeyboardMapping.h"
#include "app/input/TextChunker.h"

#include <variant>

namespace druvel::input {

using protocol::KeyModifiers;

namespace {

constexpr std::uint16_t unicodeKey = 0x00;
constexpr std::uint16_t returnKey = 0x24;

} // namespace

void InputInjectionEngine::applyText(const protocol::TextInput& text) {
    cancelKeyRepeat();
    const std::uint64_t flags = modifierFlags(KeyModifiers{}, 0);
    const std::vector<TextChunker::Segment> segments = TextChunker::segments(text.text, TextChunker::chunkLimit);
    if (segments.empty()) {
        return;
    }

    const std::vector<std::uint16_t> heldModifiers = heldModifierKeys_;
    while (!heldModifierKeys_.empty()) {
        const std::uint16_t key = heldModifierKeys_.back();
        heldModifierKeys_.pop_back();
        postModifierKeyEvent(key);
    }

    for (const auto& segment : segments) {
        if (const auto* chunk = std::get_if<TextChunker::Unicode>(&segment)) {
            for (const bool isDown : {true, false}) {
                auto event = keyboardEvent(unicodeKey, isDown, KeyModifiers{});
                if (!event) {
                    continue;
                }
                event->unicodeString = chunk->units;
                post(std::move(*event), flags);
            }
        } else {
            tapKey(returnKey, KeyModifiers{});
        }
    }

    for (const std::uint16_t key : heldModifiers) {
        heldModifierKeys_.push_back(key);
        postModifierKeyEvent(key);
    }
}

} // namespace druvel::input
