#include "app/clipboard/ClipboardSystemPasteboard.h"

#include "app/clipboard/InMemoryPasteboardApi.h"
#include "clipboard/ClipboardSyncEngine.h"
#include "tests/app/clipboard/ImageFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace druvel::appclipboard {
namespace {

using clipboard::ClipboardContent;
using clipboard::ClipboardReadResult;
using protocol::ClipboardContentType;
using testing::jpegOf;
using testing::pattern;
using testing::pngOf;
using testing::tiffOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::optional<Bytes> imageOf(const ClipboardContent& content) {
    const auto found = content.representations.find(ClipboardContentType::png);
    if (found == content.representations.end()) {
        return std::nullopt;
    }
    return found->second;
}

class ClipboardSystemPasteboardTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryPasteboardApi> api = std::make_shared<InMemoryPasteboardApi>();
    ClipboardSystemPasteboard pasteboard{api};

    ClipboardContent readContent() {
        const auto result = pasteboard.read();
        const auto* content = std::get_if<ClipboardReadResult::Content>(&result.value);
        if (content == nullptr) {
            ADD_FAILURE() << "expected content";
            return {};
        }
        return content->content;
    }
};

// Reading

TEST_F(ClipboardSystemPasteboardTest, EveryConcealmentMarkerConcealsTheContentBeforeAnythingIsRead) {
    const std::vector<std::string> markers = {
        "org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType", "com.agilebits.onepassword",
        "de.petermaurer.TransientPasteboardType", "com.typeit4me.clipping", "Pasteboard generator type",
        "net.antelle.keeweb", "x-kde-passwordManagerHint"};
    EXPECT_EQ(concealedPasteboardTypes().size(), markers.size());
    for (const auto& marker : markers) {
        SCOPED_TRACE(marker);
        // The marker comes after readable text and an image: still nothing is read.
        api->placeContents({{PasteboardType::string, bytesOf("hunter2")},
                            {PasteboardType::png, pngOf(pattern(2, 2, 1))},
                            {marker, bytesOf("secret")}});
        EXPECT_EQ(pasteboard.read(), ClipboardReadResult::concealed());
        EXPECT_THAT(api->reads(), IsEmpty());
    }
}

TEST_F(ClipboardSystemPasteboardTest, NoTypesReadsAsEmpty) {
    EXPECT_EQ(pasteboard.read(), ClipboardReadResult::empty());
    api->placeContents({{"com.example.private", bytesOf("x")}});
    EXPECT_EQ(pasteboard.read(), ClipboardReadResult::empty());
}

TEST_F(ClipboardSystemPasteboardTest, TextRichTextAndHTMLAreRead) {
    api->placeContents({{PasteboardType::html, bytesOf("<b>abc</b>")},
                        {PasteboardType::string, bytesOf("abc")},
                        {PasteboardType::rtf, bytesOf("{\\rtf1 abc}")}});
    ClipboardContent expected;
    expected.setRepresentation(ClipboardContentType::plainText, bytesOf("abc"));
    expected.setRepresentation(ClipboardContentType::rtf, bytesOf("{\\rtf1 abc}"));
    expected.setRepresentation(ClipboardContentType::html, bytesOf("<b>abc</b>"));
    EXPECT_EQ(readContent(), expected);
}

TEST_F(ClipboardSystemPasteboardTest, IllFormedUTF8TextIsReadWithReplacementCharacters) {
    api->placeContents({{PasteboardType::string, Bytes{0xFF, 'A'}}});
    EXPECT_EQ(readContent().text(), "\xEF\xBF\xBD" "A");
}

TEST_F(ClipboardSystemPasteboardTest, AnUnreadableTypeIsSkippedAlone) {
    api->placeContents({{PasteboardType::string, bytesOf("abc")}});
    api->placeUnreadableType(PasteboardType::html);
    EXPECT_EQ(readContent(), ClipboardContent::fromText("abc"));
}

TEST_F(ClipboardSystemPasteboardTest, CopiedFilesSuppressTheImage) {
    const Bytes png = pngOf(pattern(3, 3, 1));
    api->placeContents({{PasteboardType::fileURL, bytesOf("file:///home/a/b.png")},
                        {PasteboardType::png, png},
                        {PasteboardType::string, bytesOf("b.png")}});
    EXPECT_EQ(readContent(), ClipboardContent::fromText("b.png"));
    EXPECT_THAT(api->reads(), ElementsAre(PasteboardType::string));

    api->placeContents({{PasteboardType::fileURL, bytesOf("file:///home/a/b.png")}, {PasteboardType::png, png}});
    EXPECT_EQ(pasteboard.read(), ClipboardReadResult::empty());
}

TEST_F(ClipboardSystemPasteboardTest, PNGIsPreferredAndTIFFIsNotReadBesideIt) {
    const Bytes png = pngOf(pattern(3, 3, 1));
    api->placeContents({{PasteboardType::tiff, tiffOf(pattern(3, 3, 2))}, {PasteboardType::png, png}});
    EXPECT_EQ(imageOf(readContent()), png);
    EXPECT_THAT(api->reads(), ElementsAre(PasteboardType::png));
}

TEST_F(ClipboardSystemPasteboardTest, TIFFIsConvertedToPNGWhenNoPNGCanBeRead) {
    const BitmapImage picture = testing::translucentPattern(5, 4);
    for (const bool unreadablePNG : {false, true}) {
        SCOPED_TRACE(unreadablePNG);
        api->placeContents({{PasteboardType::tiff, tiffOf(picture)}});
        if (unreadablePNG) {
            api->placeUnreadableType(PasteboardType::png);
        }
        const auto png = imageOf(readContent());
        ASSERT_TRUE(png.has_value());
        ASSERT_EQ(sniffImageFormat(*png), ImageFormat::png);
        const auto decoded = BitmapImage::decode(*png);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->rgba(), picture.rgba());
    }
}

TEST_F(ClipboardSystemPasteboardTest, ADamagedTIFFLosesOnlyTheImage) {
    Bytes tiff = tiffOf(pattern(4, 4, 1));
    tiff.resize(12);
    api->placeContents({{PasteboardType::string, bytesOf("abc")}, {PasteboardType::tiff, tiff}});
    EXPECT_EQ(readContent(), ClipboardContent::fromText("abc"));
    api->placeContents({{PasteboardType::tiff, tiff}});
    EXPECT_EQ(pasteboard.read(), ClipboardReadResult::empty());
}

TEST_F(ClipboardSystemPasteboardTest, ATIFFOver64MiBIsPassedOnUndecodedAndTheSyncReportsItTooLarge) {
    // A valid TIFF header followed by filler: decoding it would fail, so an image that arrives
    // unchanged proves it was never decoded.
    Bytes tiff = tiffOf(pattern(2, 2, 1));
    tiff.resize(80 * 1024 * 1024, 0xAB);
    api->placeContents({{PasteboardType::tiff, tiff}});
    const ClipboardContent content = readContent();
    ASSERT_EQ(imageOf(content), tiff);

    clipboard::ClipboardSyncEngine engine(clipboard::ClipboardSyncRole::host, protocol::FeatureFlags{0x8C}, {});
    const auto actions = engine.offer(content, clipboard::ClipboardOfferOrigin::automatic(), 0);
    const clipboard::ClipboardSyncAction tooLarge{clipboard::ClipboardSyncAction::Event{
        clipboard::ClipboardSyncEvent::outgoingTooLarge({ClipboardContentType::png},
                                                        static_cast<std::int64_t>(tiff.size()))}};
    EXPECT_THAT(actions, ::testing::Contains(tooLarge));
}

TEST_F(ClipboardSystemPasteboardTest, AJPEGIsNeverRead) {
    api->placeContents({{PasteboardType::jpeg, jpegOf(8, 8, 200, 10, 10)}});
    EXPECT_EQ(pasteboard.read(), ClipboardReadResult::empty());
    EXPECT_THAT(api->reads(), IsEmpty());
}

TEST_F(ClipboardSystemPasteboardTest, ATIFFDeclaringMoreThanTheDecodeCapYieldsNoImage) {
    const Bytes bomb = testing::declaringDimensions(tiffOf(pattern(4, 4, 1)), 20000, 20000);
    api->placeContents({{PasteboardType::string, bytesOf("abc")}, {PasteboardType::tiff, bomb}});
    EXPECT_EQ(readContent(), ClipboardContent::fromText("abc"));
}

// Writing

TEST_F(ClipboardSystemPasteboardTest, TextAndRichTextAreWrittenAsOneItemAndTheNewCountReturned) {
    api->placeContents({{PasteboardType::string, bytesOf("old")}});
    const std::int64_t before = api->changeCount();
    ClipboardContent content = ClipboardContent::fromText("abc");
    content.setRepresentation(ClipboardContentType::rtf, bytesOf("{\\rtf1 abc}"));

    const auto count = pasteboard.write(content);

    ASSERT_TRUE(count.has_value());
    EXPECT_GT(*count, before);
    EXPECT_EQ(*count, api->changeCount());
    EXPECT_EQ(api->types(), (std::vector<std::string>{PasteboardType::string, PasteboardType::rtf}));
    EXPECT_EQ(pasteboard.lazyImageProvider(), nullptr);
    EXPECT_EQ(readContent(), content);
}

TEST_F(ClipboardSystemPasteboardTest, IllFormedUTF8IsWrittenWithReplacementCharacters) {
    ClipboardContent content;
    content.setRepresentation(ClipboardContentType::plainText, Bytes{'a', 0xC3, 0x28, 0xFF});
    ASSERT_TRUE(pasteboard.write(content).has_value());
    EXPECT_EQ(api->stringForType(PasteboardType::string), "a\xEF\xBF\xBD(\xEF\xBF\xBD");
}

TEST_F(ClipboardSystemPasteboardTest, AJPEGAloneIsWrittenWithTIFFAndPNGMadeOnlyWhenAskedFor) {
    const Bytes jpeg = jpegOf(16, 8, 0, 0, 255);
    ClipboardContent content;
    content.setRepresentation(ClipboardContentType::jpeg, jpeg);
    ASSERT_TRUE(pasteboard.write(content).has_value());

    EXPECT_EQ(api->types(),
              (std::vector<std::string>{PasteboardType::jpeg, PasteboardType::tiff, PasteboardType::png}));
    ASSERT_NE(pasteboard.lazyImageProvider(), nullptr);
    EXPECT_EQ(pasteboard.lazyImageProvider()->source, jpeg);
    EXPECT_EQ(api->providerCalls(), 0);

    for (const char* type : {PasteboardType::tiff, PasteboardType::png}) {
        SCOPED_TRACE(type);
        const auto data = api->dataForType(type);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(sniffImageFormat(*data), std::string(type) == PasteboardType::tiff ? ImageFormat::tiff : ImageFormat::png);
        const auto decoded = BitmapImage::decode(*data);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width(), 16u);
        EXPECT_EQ(decoded->height(), 8u);
        // Blue survives the JPEG round trip closely.
        EXPECT_GT(decoded->rgba()[2], 240);
        EXPECT_LT(decoded->rgba()[0], 16);
    }
    EXPECT_EQ(api->providerCalls(), 2);
}

TEST_F(ClipboardSystemPasteboardTest, PNGAndJPEGAreWrittenWithTIFFMadeFromThePNG) {
    const BitmapImage picture = pattern(6, 5, 3);
    const Bytes png = pngOf(picture);
    ClipboardContent content;
    content.setRepresentation(ClipboardContentType::jpeg, jpegOf(6, 5, 255, 0, 0));
    content.setRepresentation(ClipboardContentType::png, png);
    ASSERT_TRUE(pasteboard.write(content).has_value());

    EXPECT_EQ(api->types(),
              (std::vector<std::string>{PasteboardType::png, PasteboardType::jpeg, PasteboardType::tiff}));
    EXPECT_EQ(api->dataForType(PasteboardType::png), png);
    const auto tiff = api->dataForType(PasteboardType::tiff);
    ASSERT_TRUE(tiff.has_value());
    EXPECT_EQ(BitmapImage::decode(*tiff)->rgba(), picture.rgba());
}

TEST_F(ClipboardSystemPasteboardTest, TheProviderOfAnEarlierWriteIsReleased) {
    ClipboardContent image;
    image.setRepresentation(ClipboardContentType::png, pngOf(pattern(2, 2, 1)));
    ASSERT_TRUE(pasteboard.write(image).has_value());
    const std::weak_ptr<ClipboardLazyImageProvider> first = pasteboard.lazyImageProvider();
    ASSERT_FALSE(first.expired());

    ASSERT_TRUE(pasteboard.write(ClipboardContent::fromText("abc")).has_value());
    EXPECT_EQ(pasteboard.lazyImageProvider(), nullptr);
    EXPECT_TRUE(first.expired());
}

TEST_F(ClipboardSystemPasteboardTest, ARefusedWriteReturnsNoneAndLeavesThePasteboardCleared) {
    api->placeContents({{PasteboardType::string, bytesOf("old")}});
    api->setRefusesWrites(true);
    EXPECT_EQ(pasteboard.write(ClipboardContent::fromText("abc")), std::nullopt);
    EXPECT_EQ(pasteboard.read(), ClipboardReadResult::empty());
}

TEST_F(ClipboardSystemPasteboardTest, TheLazyProviderRefusesAnImageOverTheDecodeCap) {
    const Bytes bomb = testing::declaringDimensions(pngOf(pattern(4, 4, 1)), 20000, 20000);
    ClipboardContent content;
    content.setRepresentation(ClipboardContentType::png, bomb);
    ASSERT_TRUE(pasteboard.write(content).has_value());
    EXPECT_EQ(api->dataForType(PasteboardType::png), bomb);
    EXPECT_EQ(api->dataForType(PasteboardType::tiff), std::nullopt);
    EXPECT_EQ(pasteboard.lazyImageProvider()->provideData("public.heic", ConversionBudget{}), std::nullopt);
}

} // namespace
} // namespace druvel::appclipboard
