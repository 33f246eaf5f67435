#pragma once

// Splits typed text into what the engine posts: chunks of UTF-16 units, each typed by one key-down
// and key-up pair carrying the chunk as its Unicode text, and Return-key taps for line breaks.
//
// The text is walked by user-perceived characters (extended grapheme clusters, ICU). A line feed,
// a carriage return, or the two together (one character) become a Return tap. Any other character
// joins the current chunk when it fits, else starts a new one, so a character is never split across
// chunks. A character longer than a whole chunk (a letter with many combining marks) gets chunks of
// its own, split only between its scalars, never inside a surrogate pair.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace druvel::input {

namespace TextChunker {

// Typed as one key-down and one key-up carrying these UTF-16 units.
struct Unicode {
    std::u16string units;
    bool operator==(const Unicode&) const = default;
};

// A tap of the Return key.
struct ReturnKey {
    bool operator==(const ReturnKey&) const = default;
};

using Segment = std::variant<Unicode, ReturnKey>;

// The chunk size the text handler uses, in UTF-16 units.
inline constexpr std::size_t chunkLimit = 20;

// The segments of UTF-8 `text` (ill-formed sequences count as U+FFFD), chunks holding at most
// `maxUnits` units. Throws std::invalid_argument when maxUnits is below 2 (a surrogate pair must
// always fit).
std::vector<Segment> segments(std::string_view text, std::size_t maxUnits);

} // namespace TextChunker
} // namespace druvel::input

template <>
struct std::hash<druvel::input::TextChunker::Unicode> {
    std::size_t operator()(const druvel::input::TextChunker::Unicode& value) const noexcept {
        return std::hash<std::u16string>{}(value.units);
    }
};

template <>
struct std::hash<druvel::input::TextChunker::ReturnKey> {
    std::size_t operator()(const druvel::input::TextChunker::ReturnKey&) const noexcept { return 0x24; }
};
