// Cuts arbitrary text (as a peer may send it) into typed chunks with a chunk size taken from the
// input, and checks what typing relies on: every chunk holds 1 ... maxUnits units, none starts
// inside a surrogate pair, and the chunks with a line feed for each Return tap give back the text's
// UTF-16 units (with every CR LF pair and lone CR read as one line feed).

#include "app/input/TextChunker.h"

#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool isTrail(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t maxUnits = 2 + data[0] % 30;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto segments = druvel::input::TextChunker::segments(text, maxUnits);

    const icu::UnicodeString utf16 =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::u16string expected;
    for (std::int32_t i = 0; i < utf16.length(); ++i) {
        const char16_t unit = utf16.charAt(i);
        if (unit == u'\r') {
            if (i + 1 < utf16.length() && utf16.charAt(i + 1) == u'\n') {
                ++i;
            }
            expected += u'\n';
        } else {
            expected += unit;
        }
    }

    std::u16string typed;
    for (const auto& segment : segments) {
        if (const auto* chunk = std::get_if<druvel::input::TextChunker::Unicode>(&segment)) {
            check(!chunk->units.empty() && chunk->units.size() <= maxUnits);
            check(!isTrail(chunk->units.front()));
            typed += chunk->units;
        } else {
            typed += u'\n';
        }
    }
    check(typed == expected);
    return 0;
}
