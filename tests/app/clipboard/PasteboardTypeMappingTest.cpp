#include "app/clipboard/PasteboardTypeMapping.h"

#include "app/clipboard/PasteboardApi.h"

#include <gtest/gtest.h>

namespace druvel::appclipboard {
namespace {

TEST(PasteboardTypeMappingTest, EveryTargetOfATypeReadsBackAsThatType) {
    struct Case {
        const char* type;
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases = {
        {PasteboardType::string, {"UTF8_STRING", "text/plain;charset=utf-8"}},
        {PasteboardType::rtf, {"text/rtf", "application/rtf"}},
        {PasteboardType::html, {"text/html"}},
        {PasteboardType::png, {"image/png"}},
        {PasteboardType::tiff, {"image/tiff"}},
        {PasteboardType::jpeg, {"image/jpeg"}},
        {PasteboardType::fileURL, {"text/uri-list", "x-special/gnome-copied-files"}},
        // Markers and anything unknown keep their own names both ways.
        {"org.nspasteboard.ConcealedType", {"org.nspasteboard.ConcealedType"}},
        {"x-kde-passwordManagerHint", {"x-kde-passwordManagerHint"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(PasteboardTypeMapping::targetsForType(c.type), c.targets);
        for (const auto& target : c.targets) {
            EXPECT_EQ(PasteboardTypeMapping::typeForTarget(target), c.type);
        }
    }
    // Legacy text targets are not taken for UTF-8 text.
    EXPECT_EQ(PasteboardTypeMapping::typeForTarget("STRING"), "STRING");
    EXPECT_EQ(PasteboardTypeMapping::typeForTarget("text/plain"), "text/plain");
}

} // namespace
} // namespace druvel::appclipboard
