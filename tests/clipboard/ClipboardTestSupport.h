#pragma once

// Builders for the clipboard exchange's messages and actions, and a short text form of action lists
// so that a failing comparison reads as a sequence ("offer#1[plainText:10] offered#1 chunk#1 ...").

#include "clipboard/ClipboardSyncAction.h"
#include "clipboard/ClipboardSyncEngine.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace druvel::clipboard::test {

using protocol::ClipboardContentType;
using Actions = ClipboardSyncEngine::Actions;

// Bytes whose value depends on position and a seed, so that two representations never match by
// accident.
inline Bytes patternBytes(std::size_t size, std::uint8_t seed = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9) + seed);
    }
    return bytes;
}

inline Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline ClipboardContent contentOf(std::vector<std::pair<ClipboardContentType, Bytes>> entries) {
    ClipboardContent content;
    for (auto& [type, bytes] : entries) {
        content.representations.insert_or_assign(type, std::move(bytes));
    }
    return content;
}

inline protocol::ClipboardOffer offerMessage(std::uint32_t offerID, std::vector<ClipboardContentType> types,
                                             std::vector<std::uint32_t> sizes, bool pasteOnReceipt = false) {
    return protocol::ClipboardOffer{offerID, std::move(types), std::move(sizes), pasteOnReceipt};
}

inline protocol::ClipboardRequest requestMessage(std::uint32_t offerID, ClipboardContentType type) {
    return protocol::ClipboardRequest{offerID, type};
}

inline protocol::ClipboardChunk chunkMessage(std::uint32_t offerID, ClipboardContentType type, std::uint32_t index,
                                             bool isLast, Bytes data) {
    return protocol::ClipboardChunk{offerID, type, index, isLast, std::move(data)};
}

inline ClipboardSyncAction sendAction(protocol::SessionMessage message) {
    return ClipboardSyncAction::send(std::move(message));
}
inline ClipboardSyncAction eventAction(ClipboardSyncEvent event) { return ClipboardSyncAction::event(std::move(event)); }

// Every chunk of a representation as the sender cuts it: chunkSize bytes each, the last one
// possibly shorter, one empty chunk for empty data.
inline Actions chunkActions(std::uint32_t offerID, ClipboardContentType type, const Bytes& data,
                            std::size_t chunkSize = 16'384) {
    Actions actions;
    std::size_t offset = 0;
    std::uint32_t index = 0;
    do {
        const std::size_t end = std::min(data.size(), offset + chunkSize);
        actions.push_back(sendAction(chunkMessage(offerID, type, index, end == data.size(),
                                                  Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                                        data.begin() + static_cast<std::ptrdiff_t>(end)))));
        offset = end;
        ++index;
    } while (offset < data.size());
    return actions;
}

inline Actions concat(std::initializer_list<Actions> parts) {
    Actions all;
    for (const Actions& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::string describe(const ClipboardSyncAction& action);
std::string shape(const Actions& actions);

// The messages among the actions, in order.
std::vector<protocol::SessionMessage> sentMessages(const Actions& actions);

} // namespace druvel::clipboard::test

namespace druvel::clipboard {

inline void PrintTo(const ClipboardSyncAction& action, std::ostream* out) { *out << test::describe(action); }

} // namespace druvel::clipboard
