#pragma once

#include "clipboard/ClipboardContent.h"

#include <cstddef>
#include <functional>
#include <utility>
#include <variant>

namespace druvel::clipboard {

// What reading the local pasteboard yields.
struct ClipboardReadResult {
    // At least one representation could be read.
    struct Content {
        ClipboardContent content;
        bool operator==(const Content&) const = default;
    };
    // Nothing readable on the pasteboard.
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    // The pasteboard carries a marker asking clipboard tools to leave it alone; nothing was read.
    struct Concealed {
        bool operator==(const Concealed&) const = default;
    };

    using Value = std::variant<Content, Empty, Concealed>;
    Value value = Empty{};

    static ClipboardReadResult content(ClipboardContent content) { return {Content{std::move(content)}}; }
    static ClipboardReadResult empty() { return {Empty{}}; }
    static ClipboardReadResult concealed() { return {Concealed{}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const ClipboardReadResult&) const = default;
};

} // namespace druvel::clipboard

template <>
struct std::hash<druvel::clipboard::ClipboardReadResult> {
    std::size_t operator()(const druvel::clipboard::ClipboardReadResult& result) const noexcept {
        std::size_t seed = result.value.index();
        if (const auto* content = std::get_if<druvel::clipboard::ClipboardReadResult::Content>(&result.value)) {
            druvel::protocol::hashCombine(seed, std::hash<druvel::clipboard::ClipboardContent>{}(content->content));
        }
        return seed;
    }
};
