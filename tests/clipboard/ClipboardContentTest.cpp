#include "clipboard/ClipboardContent.h"
#include "clipboard/ClipboardContentTypeProperties.h"
#include "clipboard/ClipboardFeatures.h"
#include "clipboard/ClipboardReadResult.h"
#include "clipboard/ClipboardSyncConfiguration.h"
#include "security/Digests.h"
#include "tests/clipboard/ClipboardTestSupport.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace druvel::clipboard {
namespace {

using protocol::ClipboardContentType;
using protocol::FeatureFlags;
using test::contentOf;
using test::textBytes;

TEST(ClipboardContentType, PropertiesOfEveryType) {
    struct Row {
        ClipboardContentType type;
        const char* uti;
        std::uint32_t required;
        bool text;
    };
    const Row rows[] = {
        {ClipboardContentType::plainText, "public.utf8-plain-text", 0x4, true},
        {ClipboardContentType::rtf, "public.rtf", 0x4, true},
        {ClipboardContentType::html, "public.html", 0x4, true},
        {ClipboardContentType::png, "public.png", 0x8, false},
        {ClipboardContentType::jpeg, "public.jpeg", 0x88, false},
    };
    ASSERT_EQ(std::size(rows), canonicalClipboardContentTypes.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(protocol::caseName(row.type));
        EXPECT_EQ(canonicalClipboardContentTypes[i], row.type);
        EXPECT_EQ(uniformTypeIdentifier(row.type), row.uti);
        EXPECT_EQ(requiredFeatures(row.type).rawValue, row.required);
        EXPECT_EQ(isText(row.type), row.text);
        EXPECT_NE(isText(row.type), isImage(row.type));
    }
    // JPEG needs both image bits: images alone do not carry it.
    EXPECT_FALSE(FeatureFlags::clipboardImage.contains(requiredFeatures(ClipboardContentType::jpeg)));
    EXPECT_TRUE(FeatureFlags(0x8C).contains(requiredFeatures(ClipboardContentType::jpeg)));
}

TEST(ClipboardFeatures, SupportedAndNegotiated) {
    EXPECT_EQ(ClipboardFeatures::supported.rawValue, 0x8Cu);
    struct Row {
        std::uint32_t given;
        std::uint32_t negotiated;
    };
    const Row rows[] = {{0x73, 0x0}, {0xFF, 0x8C}, {0xFFFFFFFF, 0x8C}, {0x0C, 0x0C}, {0x84, 0x84}, {0, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(ClipboardFeatures::negotiated(FeatureFlags(row.given)).rawValue, row.negotiated) << row.given;
    }
}

TEST(ClipboardSyncConfiguration, DefaultsAndLimits) {
    const ClipboardSyncConfiguration configuration;
    EXPECT_EQ(configuration.chunkSize, 16'384);
    EXPECT_EQ(configuration.eagerTextLimit, 65'536);
    EXPECT_EQ(configuration.maxTextBytes, 4'194'304);
    EXPECT_EQ(configuration.maxImageBytes, 20'971'520);
    EXPECT_EQ(configuration.transportHighWaterBytes, 262'144);
    EXPECT_EQ(configuration.stallTimeoutSeconds, 30.0);
    EXPECT_EQ(configuration.rememberedWrites, 8);

    struct Row {
        ClipboardContentType type;
        std::int64_t bytes;
        bool allowed;
    };
    const Row rows[] = {
        {ClipboardContentType::png, 20'971'520, true},      {ClipboardContentType::png, 20'971'521, false},
        {ClipboardContentType::jpeg, 20'971'520, true},     {ClipboardContentType::jpeg, 20'971'521, false},
        {ClipboardContentType::rtf, 4'194'304, true},       {ClipboardContentType::rtf, 4'194'305, false},
        {ClipboardContentType::plainText, 4'194'305, false}, {ClipboardContentType::html, 0, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(configuration.allows(row.type, row.bytes), row.allowed)
            << protocol::caseName(row.type) << " " << row.bytes;
    }
    EXPECT_EQ(configuration.maxBytes(ClipboardContentType::html), 4'194'304);
    EXPECT_EQ(configuration.maxBytes(ClipboardContentType::jpeg), 20'971'520);

    ClipboardSyncConfiguration tighter;
    tighter.maxImageBytes = 10;
    EXPECT_NE(tighter, configuration);
    EXPECT_FALSE(tighter.allows(ClipboardContentType::png, 11));
    EXPECT_TRUE(tighter.allows(ClipboardContentType::plainText, 11));
}

TEST(ClipboardContent, DerivedValues) {
    // Inserted out of order; the types still come out in canonical order.
    ClipboardContent content = contentOf({{ClipboardContentType::png, Bytes(5, 1)},
                                          {ClipboardContentType::html, Bytes(3, 2)},
                                          {ClipboardContentType::plainText, {}}});
    EXPECT_EQ(content.types(), (std::vector{ClipboardContentType::plainText, ClipboardContentType::html,
                                            ClipboardContentType::png}));
    EXPECT_FALSE(content.isEmpty());
    EXPECT_EQ(content.totalBytes(), 8);
    // A zero-byte text is present, and reads as the empty text.
    EXPECT_EQ(content.text(), std::optional<std::string>(""));

    content.setRepresentation(ClipboardContentType::plainText, std::nullopt);
    EXPECT_EQ(content.types(), (std::vector{ClipboardContentType::html, ClipboardContentType::png}));
    EXPECT_EQ(content.text(), std::nullopt);
    content.setRepresentation(ClipboardContentType::png, Bytes{9});
    ASSERT_TRUE(content.representation(ClipboardContentType::png).has_value());
    EXPECT_EQ(Bytes(content.representation(ClipboardContentType::png)->begin(),
                    content.representation(ClipboardContentType::png)->end()),
              Bytes{9});
    EXPECT_FALSE(content.representation(ClipboardContentType::jpeg).has_value());

    const ClipboardContent empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.totalBytes(), 0);
    EXPECT_TRUE(empty.types().empty());

    const ClipboardContent fromText = ClipboardContent::fromText("héllo");
    EXPECT_EQ(fromText.types(), std::vector{ClipboardContentType::plainText});
    EXPECT_EQ(fromText.totalBytes(), 6);
    EXPECT_EQ(fromText.text(), std::optional<std::string>("héllo"));
}

TEST(ClipboardContent, TextReplacesIllFormedUtf8) {
    struct Row {
        Bytes bytes;
        std::string text;
    };
    const Row rows[] = {
        {{0xFF, 0x41}, "\uFFFD" "A"},
        {{0x41, 0xC3, 0xA9}, "A\u00E9"},
        {{0xE2, 0x82, 0x41}, "\uFFFD" "A"},               // a truncated sequence is one replacement
        {{0xED, 0xA0, 0x80}, "\uFFFD\uFFFD\uFFFD"},       // a surrogate: the lead allows no A0
        {{0xC0, 0xAF}, "\uFFFD\uFFFD"},                   // overlong
        {{0xF0, 0x9F, 0x98, 0x80, 0xF0, 0x9F}, "\U0001F600\uFFFD"},
        {{0x80}, "\uFFFD"},
    };
    for (const Row& row : rows) {
        const ClipboardContent content = contentOf({{ClipboardContentType::plainText, row.bytes}});
        EXPECT_EQ(content.text(), std::optional<std::string>(row.text)) << security::hexString(row.bytes);
    }
}

TEST(ClipboardContent, EchoKeyIsTheDigestOfTheCanonicalForm) {
    const Bytes rtf = textBytes("{\\rtf1 R}");
    const Bytes html = textBytes("<b>H</b>");
    const Bytes png = {0x89, 0x50, 0x4E, 0x47};
    const Bytes jpeg = {0xFF, 0xD8, 0xFF};
    // Digests computed with an independent SHA-256 implementation over the canonical forms.
    struct Row {
        const char* name;
        ClipboardContent content;
        const char* digest;
    };
    const Row rows[] = {
        {"text abc: 00 61 62 63", ClipboardContent::fromText("abc"),
         "609f6e36d2405585188d5cfd761f407c7cc46a7d3f314c88270469dde315fcd1"},
        {"text abc beside rich text and HTML",
         contentOf({{ClipboardContentType::plainText, textBytes("abc")},
                    {ClipboardContentType::rtf, rtf},
                    {ClipboardContentType::html, html}}),
         "609f6e36d2405585188d5cfd761f407c7cc46a7d3f314c88270469dde315fcd1"},
        {"empty text: 00", ClipboardContent::fromText(""),
         "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        {"empty content", ClipboardContent{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"rtf then html", contentOf({{ClipboardContentType::rtf, rtf}, {ClipboardContentType::html, html}}),
         "8ac3e43d840fc465b63ad2200a881996b68f0eb6426f860aa417604104c59498"},
        {"html then rtf", contentOf({{ClipboardContentType::html, html}, {ClipboardContentType::rtf, rtf}}),
         "8ac3e43d840fc465b63ad2200a881996b68f0eb6426f860aa417604104c59498"},
        {"rtf alone", contentOf({{ClipboardContentType::rtf, rtf}}),
         "1bf5847ee2a708289784782762b4a58d62053149372adb5b163a4daf5fb1dbe0"},
        {"png and jpeg hash the png", contentOf({{ClipboardContentType::jpeg, jpeg}, {ClipboardContentType::png, png}}),
         "2f6c42d1816ad4a10dd5d968c432ce89c1432441ffaa1a06617518e82a03dad8"},
        {"png beside html", contentOf({{ClipboardContentType::png, png}, {ClipboardContentType::html, html}}),
         "2f6c42d1816ad4a10dd5d968c432ce89c1432441ffaa1a06617518e82a03dad8"},
        {"jpeg alone", contentOf({{ClipboardContentType::jpeg, jpeg}}),
         "310d6c8f42f0f7f088037daa7ffbe4b1116150f6df7e9e05539ccaafadfebe5c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ClipboardEchoKey key = row.content.echoKey();
        EXPECT_EQ(key.digest.size(), 32u);
        EXPECT_EQ(security::hexString(key.digest), row.digest);
    }
}

TEST(ClipboardContent, ValuesCompareAndHashByContent) {
    const ClipboardContent a = contentOf({{ClipboardContentType::plainText, textBytes("x")}});
    const ClipboardContent b = ClipboardContent::fromText("x");
    const ClipboardContent c = ClipboardContent::fromText("y");
    const ClipboardContent d = contentOf({{ClipboardContentType::rtf, textBytes("x")}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ClipboardContent>{}(a), std::hash<ClipboardContent>{}(b));
    const std::unordered_set<ClipboardContent> set{a, b, c, d};
    EXPECT_EQ(set.size(), 3u);

    const std::unordered_set<ClipboardReadResult> results{
        ClipboardReadResult::content(a), ClipboardReadResult::content(b), ClipboardReadResult::empty(),
        ClipboardReadResult::concealed(), ClipboardReadResult::empty()};
    EXPECT_EQ(results.size(), 3u);
    EXPECT_NE(ClipboardReadResult::content(ClipboardContent{}), ClipboardReadResult::empty());
}

} // namespace
} // namespace druvel::clipboard
