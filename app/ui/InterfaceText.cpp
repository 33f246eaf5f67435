#include "app/ui/InterfaceText.h"

#include "app/session/ErrorText.h"

#include "platform/Saturating.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>
#include <variant>

namespace druvel::ui {
namespace {

// The C printf "%.<precision>f" of the value, without any locale: std::to_chars rounds the exact
// binary value correctly, as glibc's printf does.
std::string fixed(double value, int precision) {
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (error != std::errc{}) {
        return "?";
    }
    return std::string(buffer, end);
}

template <typename Integer>
std::string decimal(Integer value) {
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error; // 24 characters hold every 64-bit integer
    return std::string(buffer, end);
}

// The value with leading zeros up to `width` digits (printf "%0<width>u" for a non-negative value).
std::string zeroPadded(std::uint64_t value, std::size_t width) {
    std::string digits = decimal(value);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

} // namespace

std::string displaySummaryText(const protocol::DisplayInfo& display) {
    // Rounding goes through the saturating conversion: a NaN or huge rate from a misbehaving display
    // list prints a bound instead of reaching an undefined cast.
    const auto refresh = platform::clampToInteger<std::int64_t>(std::round(display.refreshRate));
    std::string text = display.name + " · " + decimal(display.pixelSize.width) + "×" +
                       decimal(display.pixelSize.height) + " px · ";
    // Points mean nothing on X11, where one point is one pixel; a scale other than 1 is named as a
    // factor ("縮放 2×", "縮放 1.5×").
    const double scale = display.backingScale;
    if (std::isfinite(scale) && scale > 0 && std::fabs(scale - 1.0) >= 0.005) {
        std::string factor = fixed(scale, 2);
        while (factor.back() == '0') {
            factor.pop_back();
        }
        if (factor.back() == '.') {
            factor.pop_back();
        }
        text += "縮放 " + factor + "× · ";
    }
    return text + decimal(refresh) + " Hz";
}

std::string millisecondsText(std::uint32_t microseconds) {
    const double milliseconds = static_cast<double>(microseconds) / 1000.0;
    return fixed(milliseconds, milliseconds < 100.0 ? 1 : 0) + " ms";
}

std::string bitrateText(std::uint32_t bitsPerSecond) {
    if (bitsPerSecond >= 1'000'000) {
        return fixed(static_cast<double>(bitsPerSecond) / 1'000'000.0, 1) + " Mbps";
    }
    if (bitsPerSecond >= 1'000) {
        return fixed(static_cast<double>(bitsPerSecond) / 1'000.0, 0) + " kbps";
    }
    return decimal(bitsPerSecond) + " bps";
}

std::string pairingCodeText(std::uint32_t code) {
    const std::string digits = zeroPadded(code % 1'000'000, 6);
    return digits.substr(0, 3) + " " + digits.substr(3);
}

std::string countdownText(std::int64_t seconds) {
    const std::int64_t clamped = seconds < 1 ? 0 : seconds;
    return decimal(clamped / 60) + ":" + zeroPadded(static_cast<std::uint64_t>(clamped % 60), 2);
}

std::string pairingFailureText(const hostcore::PairingFailureReason& reason) {
    using R = hostcore::PairingFailureReason;
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, R::CodeMismatch>) {
                return "配對碼不符，或連線可能遭到攔截。";
            } else if constexpr (std::is_same_v<T, R::Disconnected>) {
                return "iPhone 在配對完成前中斷了連線。";
            } else if constexpr (std::is_same_v<T, R::Denied>) {
                return "你在這台電腦上拒絕了這次配對。";
            } else if constexpr (std::is_same_v<T, R::TimedOut>) {
                return "配對逾時。";
            } else {
                return "無法儲存配對資料" + session::insideParentheses(value.text) + "。";
            }
        },
        reason.value);
}

std::string pairingAttemptText(const hostcore::PairingWindowSnapshot& pairing) {
    using A = hostcore::PairingAttemptStatus;
    static constexpr const char* useNewCode = " 請使用新的配對碼。";
    return std::visit(
        [&](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, A::InProgress>) {
                return "「" + value.clientName + "」正在驗證配對碼…";
            } else if constexpr (std::is_same_v<T, A::AwaitingApproval>) {
                return "請確認是否允許「" + value.clientName + "」。";
            } else if constexpr (std::is_same_v<T, A::Succeeded>) {
                return "已與「" + value.clientName + "」完成配對。";
            } else if constexpr (std::is_same_v<T, A::Failed>) {
                std::string text = value.clientName ? "「" + *value.clientName + "」" : std::string();
                text += "配對失敗：" + pairingFailureText(value.reason);
                if (pairing.code) {
                    text += useNewCode;
                }
                return text;
            } else if constexpr (std::is_same_v<T, A::Expired>) {
                return "配對碼已過期。";
            } else {
                if (pairing.lastFailure) {
                    return "上一次嘗試失敗：" + pairingFailureText(*pairing.lastFailure) + useNewCode;
                }
                return "在 iPhone 的 Druvel 中選擇這台電腦，然後輸入上面的配對碼。";
            }
        },
        pairing.attempt.value);
}

} // namespace druvel::ui
