#pragma once

#include "clipboard/ClipboardSyncEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace druvel::appclipboard {

// A byte count as a file size, the same in every locale: decimal units; "Zero KB"; "1 byte" and
// "N bytes" below 1,000; then KB with no decimals, MB with one, GB and larger with two, each rounded
// half up with trailing zeros dropped ("1.5 MB", "2 MB"). A value that rounds to 1,000 of a unit is
// given in the next one. Negative counts read as zero.
std::string byteCountFileText(std::int64_t byteCount);

// "圖片與文字" for an image type with a text type, "圖片" for image types alone, "文字" otherwise
// (also for no type at all).
std::string clipboardKindText(const std::vector<protocol::ClipboardContentType>& types);

// The event-log line of a clipboard sync event, or none for the events that leave no line
// (delivered, suppressedEcho). Lines carry kinds and sizes only, never content.
std::optional<std::string> clipboardEventText(const clipboard::ClipboardSyncEvent& event);

} // namespace druvel::appclipboard
