#include "app/clipboard/HostClipboardEventText.h"

#include "clipboard/ClipboardContentTypeProperties.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

namespace druvel::appclipboard {

namespace {

struct Unit {
    const char* name;
    std::uint64_t size;
    int decimals;
};

constexpr std::array<Unit, 6> units{{
    {"KB", 1'000ULL, 0},
    {"MB", 1'000'000ULL, 1},
    {"GB", 1'000'000'000ULL, 2},
    {"TB", 1'000'000'000'000ULL, 2},
    {"PB", 1'000'000'000'000'000ULL, 2},
    {"EB", 1'000'000'000'000'000'000ULL, 2},
}};

constexpr std::uint64_t powerOfTen(int exponent) {
    std::uint64_t value = 1;
    for (int i = 0; i < exponent; ++i) {
        value *= 10;
    }
    return value;
}

// `count` in steps of 1/10^decimals of `unit`, rounded half up, without overflowing.
std::uint64_t scaledRounded(std::uint64_t count, const Unit& unit) {
    const std::uint64_t step = unit.size / powerOfTen(unit.decimals);
    const std::uint64_t whole = count / step;
    const std::uint64_t rest = count % step;
    return whole + (rest >= step - step / 2 ? 1 : 0);
}

std::string decimalText(std::uint64_t scaled, int decimals) {
    const std::uint64_t divisor = powerOfTen(decimals);
    std::string text = std::to_string(scaled / divisor);
    if (decimals == 0) {
        return text;
    }
    std::string fraction = std::to_string(scaled % divisor);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    if (!fraction.empty()) {
        text += "." + fraction;
    }
    return text;
}

const std::string leftParen = "（";
const std::string rightParen = "）";
const std::string comma = "，";

std::string kindAndSize(const std::vector<protocol::ClipboardContentType>& types, std::int64_t byteCount) {
    return leftParen + clipboardKindText(types) + comma + byteCountFileText(byteCount) + rightParen;
}

} // namespace

std::string byteCountFileText(std::int64_t byteCount) {
    if (byteCount <= 0) {
        return "Zero KB";
    }
    if (byteCount == 1) {
        return "1 byte";
    }
    if (byteCount < 1'000) {
        return std::to_string(byteCount) + " bytes";
    }
    const auto count = static_cast<std::uint64_t>(byteCount);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit& unit = units[i];
        const std::uint64_t scaled = scaledRounded(count, unit);
        const bool last = i + 1 == units.size();
        if (!last && scaled >= 1'000 * powerOfTen(unit.decimals)) {
            continue;
        }
        return decimalText(scaled, unit.decimals) + " " + unit.name;
    }
    return "Zero KB"; // not reached: the last unit always answers
}

std::string clipboardKindText(const std::vector<protocol::ClipboardContentType>& types) {
    const bool image = std::any_of(types.begin(), types.end(), [](auto type) { return clipboard::isImage(type); });
    const bool text = std::any_of(types.begin(), types.end(), [](auto type) { return clipboard::isText(type); });
    if (image && text) {
        return "圖片與文字";
    }
    return image ? "圖片" : "文字";
}

std::optional<std::string> clipboardEventText(const clipboard::ClipboardSyncEvent& event) {
    using E = clipboard::ClipboardSyncEvent;
    return std::visit(
        [](const auto& value) -> std::optional<std::string> {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, E::Offered>) {
                return "剪貼簿已傳到 iPhone" + kindAndSize(value.types, value.byteCount);
            } else if constexpr (std::is_same_v<Case, E::OutgoingTooLarge>) {
                return "剪貼簿內容過大" + leftParen + byteCountFileText(value.byteCount) + rightParen + "，未傳到 iPhone";
            } else if constexpr (std::is_same_v<Case, E::Received>) {
                return (value.pasteOnReceipt ? "已貼上 iPhone 傳來的內容" : "已收到 iPhone 的剪貼簿") +
                       kindAndSize(value.types, value.byteCount);
            } else if constexpr (std::is_same_v<Case, E::IncomingRejected>) {
                return "iPhone 的剪貼簿內容過大" + leftParen + byteCountFileText(value.byteCount) + rightParen + "，未接收";
            } else if constexpr (std::is_same_v<Case, E::IncomingFailed>) {
                return std::string("接收 iPhone 剪貼簿失敗");
            } else if constexpr (std::is_same_v<Case, E::WriteFailed>) {
                return std::string("無法寫入這台電腦的剪貼簿");
            } else if constexpr (std::is_same_v<Case, E::SkippedConcealed>) {
                return std::string("略過密碼管理器標記為機密的剪貼簿內容");
            } else {
                return std::nullopt; // delivered, suppressedEcho
            }
        },
        event.value);
}

} // namespace druvel::appclipboard
