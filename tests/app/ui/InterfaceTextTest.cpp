#include "app/ui/InterfaceText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace druvel::ui {
namespace {

using hostcore::PairingAttemptStatus;
using hostcore::PairingFailureReason;
using hostcore::PairingWindowSnapshot;

// Every formatting example, as one table per function, so the same tables can run again under a
// locale whose decimal separator is a comma.
void expectFormattingExamples() {
    const std::vector<std::pair<std::uint32_t, std::string>> milliseconds = {
        {12'345, "12.3 ms"},  {123'456, "123 ms"}, {99'999, "100.0 ms"}, {100'000, "100 ms"},
        {0, "0.0 ms"},        {50, "0.1 ms"},      {99'949, "99.9 ms"},  {4'294'967'295U, "4294967 ms"},
    };
    for (const auto& [micros, text] : milliseconds) {
        EXPECT_EQ(millisecondsText(micros), text) << micros;
    }

    const std::vector<std::pair<std::uint32_t, std::string>> bitrates = {
        {999, "999 bps"},        {0, "0 bps"},           {1'000, "1 kbps"},      {12'345, "12 kbps"},
        {999'999, "1000 kbps"},  {1'000'000, "1.0 Mbps"}, {2'500'000, "2.5 Mbps"}, {4'294'967'295U, "4295.0 Mbps"},
    };
    for (const auto& [rate, text] : bitrates) {
        EXPECT_EQ(bitrateText(rate), text) << rate;
    }

    const std::vector<std::pair<std::uint32_t, std::string>> codes = {
        {123'456, "123 456"}, {42, "000 042"}, {0, "000 000"}, {999'999, "999 999"},
        {1'000'042, "000 042"}, {4'294'967'295U, "967 295"},
    };
    for (const auto& [code, text] : codes) {
        EXPECT_EQ(pairingCodeText(code), text) << code;
    }

    const std::vector<std::pair<std::int64_t, std::string>> countdowns = {
        {125, "2:05"}, {0, "0:00"}, {-3, "0:00"}, {3600, "60:00"}, {1, "0:01"}, {59, "0:59"}, {60, "1:00"},
        {std::numeric_limits<std::int64_t>::min(), "0:00"},
        {std::numeric_limits<std::int64_t>::max(), "153722867280912930:07"},
    };
    for (const auto& [seconds, text] : countdowns) {
        EXPECT_EQ(countdownText(seconds), text) << seconds;
    }

    // The display row: pixels only where a point is a pixel, pixels and the scale elsewhere.
    const struct {
        protocol::DisplaySize size;
        protocol::PixelSize pixels;
        double scale;
        double refresh;
        const char* expected;
    } displays[] = {
        {{1280, 720}, {1280, 720}, 1, 60, "內建顯示器 · 1280×720 px · 60 Hz"},
        {{1280, 720}, {1280, 720}, 1.0000001, 59.94, "內建顯示器 · 1280×720 px · 60 Hz"},
        {{1512.9, 982.2}, {3024, 1964}, 2, 119.5, "內建顯示器 · 3024×1964 px · 縮放 2× · 120 Hz"},
        {{1280, 720}, {1920, 1080}, 1.5, 60, "內建顯示器 · 1920×1080 px · 縮放 1.5× · 60 Hz"},
        {{1536, 864}, {1920, 1080}, 1.25, 60, "內建顯示器 · 1920×1080 px · 縮放 1.25× · 60 Hz"},
    };
    for (const auto& row : displays) {
        protocol::DisplayInfo display;
        display.name = "內建顯示器";
        display.size = row.size;
        display.pixelSize = row.pixels;
        display.backingScale = row.scale;
        display.refreshRate = row.refresh;
        EXPECT_EQ(displaySummaryText(display), row.expected);
    }
}

TEST(InterfaceTextTest, FormatsNumbersCodesAndCountdowns) {
    expectFormattingExamples();
}

// A locale whose numbers use "," as decimal point and "." between thousands, as de_DE does.
struct GermanPunctuation : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(InterfaceTextTest, FormatsTheSameUnderAGermanLocale) {
    // The C locale as Qt sets it from LC_ALL=de_DE.UTF-8 (when the machine has that locale), and the
    // C++ global locale with German number punctuation either way.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    const bool haveGermanC = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GermanPunctuation));
    if (haveGermanC) {
        ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    }

    expectFormattingExamples();

    std::locale::global(previous);
    std::setlocale(LC_ALL, previousC.c_str());
}

TEST(InterfaceTextTest, DisplaySummaryOfBrokenNumbersStaysPrintable) {
    protocol::DisplayInfo display;
    display.name = "X";
    display.size = {std::numeric_limits<double>::quiet_NaN(), -1.9};
    display.pixelSize = {-1, 0};
    display.refreshRate = std::numeric_limits<double>::infinity();
    for (const double scale : {std::numeric_limits<double>::quiet_NaN(), 0.0, -2.0,
                               std::numeric_limits<double>::infinity()}) {
        display.backingScale = scale;
        EXPECT_EQ(displaySummaryText(display), "X · -1×0 px · 9223372036854775807 Hz") << scale;
    }
}

TEST(InterfaceTextTest, PairingFailureTexts) {
    const std::vector<std::pair<PairingFailureReason, std::string>> cases = {
        {PairingFailureReason::codeMismatch(), "配對碼不符，或連線可能遭到攔截。"},
        {PairingFailureReason::disconnected(), "iPhone 在配對完成前中斷了連線。"},
        {PairingFailureReason::denied(), "你在這台電腦上拒絕了這次配對。"},
        {PairingFailureReason::timedOut(), "配對逾時。"},
        {PairingFailureReason::saveFailed("磁碟已滿"), "無法儲存配對資料（磁碟已滿）。"},
        {PairingFailureReason::saveFailed(""), "無法儲存配對資料（）。"},
        // The keyring's sentence, which ends by itself, ends once inside the parentheses.
        {PairingFailureReason::saveFailed("請啟動 gnome-keyring（或其他 Secret Service）後再打開 Druvel。"),
         "無法儲存配對資料（請啟動 gnome-keyring（或其他 Secret Service）後再打開 Druvel）。"},
    };
    for (const auto& [reason, text] : cases) {
        EXPECT_EQ(pairingFailureText(reason), text);
    }
}

TEST(InterfaceTextTest, PairingAttemptTexts) {
    struct Case {
        PairingAttemptStatus attempt;
        bool hasCode;
        std::optional<PairingFailureReason> lastFailure;
        std::string text;
    };
    const std::vector<Case> cases = {
        {PairingAttemptStatus::inProgress("小明的 iPhone"), true, std::nullopt, "「小明的 iPhone」正在驗證配對碼…"},
        {PairingAttemptStatus::awaitingApproval("小明的 iPhone"), false, std::nullopt, "請確認是否允許「小明的 iPhone」。"},
        {PairingAttemptStatus::succeeded("小明的 iPhone"), false, std::nullopt, "已與「小明的 iPhone」完成配對。"},
        {PairingAttemptStatus::failed("小明", PairingFailureReason::denied()), true, std::nullopt,
         "「小明」配對失敗：你在這台電腦上拒絕了這次配對。 請使用新的配對碼。"},
        {PairingAttemptStatus::failed("小明", PairingFailureReason::timedOut()), false, std::nullopt,
         "「小明」配對失敗：配對逾時。"},
        {PairingAttemptStatus::failed(std::nullopt, PairingFailureReason::codeMismatch()), true, std::nullopt,
         "配對失敗：配對碼不符，或連線可能遭到攔截。 請使用新的配對碼。"},
        // An empty name is still a name: the brackets stay.
        {PairingAttemptStatus::failed("", PairingFailureReason::disconnected()), false, std::nullopt,
         "「」配對失敗：iPhone 在配對完成前中斷了連線。"},
        {PairingAttemptStatus::expired(), false, std::nullopt, "配對碼已過期。"},
        {PairingAttemptStatus::waitingForDevice(), true, std::nullopt,
         "在 iPhone 的 Druvel 中選擇這台電腦，然後輸入上面的配對碼。"},
        // The previous failure's sentence always ends with the new-code hint, with or without a code.
        {PairingAttemptStatus::waitingForDevice(), false, PairingFailureReason::saveFailed("x"),
         "上一次嘗試失敗：無法儲存配對資料（x）。 請使用新的配對碼。"},
        {PairingAttemptStatus::failed("小明", PairingFailureReason::saveFailed("鑰匙圈已鎖定。")), true, std::nullopt,
         "「小明」配對失敗：無法儲存配對資料（鑰匙圈已鎖定）。 請使用新的配對碼。"},
    };
    for (const auto& c : cases) {
        PairingWindowSnapshot pairing;
        pairing.isOpen = true;
        pairing.attempt = c.attempt;
        if (c.hasCode) {
            pairing.code = security::PairingCode(42);
        }
        pairing.lastFailure = c.lastFailure;
        EXPECT_EQ(pairingAttemptText(pairing), c.text);
    }
}

} // namespace
} // namespace druvel::ui
