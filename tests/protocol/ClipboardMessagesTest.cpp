#include "protocol/ClipboardMessages.h"

#include "MessageTesting.h"

#include <gtest/gtest.h>

#include <vector>

namespace druvel::protocol {
namespace {

using enum ClipboardContentType;

TEST(ClipboardMessages, RecordsHaveTheirExactLayouts) {
    expectGolden(ClipboardOffer{0x11223344, {plainText, html, png}, {5, 300, 70000}, true},
                 hexBytes("44 33 22 11  03 00 02 03  03 05 00 00 00 2C 01 00 00 70 11 01 00  01"));
    expectGolden(ClipboardOffer{1, {}, {}, false}, hexBytes("01 00 00 00 00 00 00"));
    expectGolden(ClipboardRequest{0x0102, jpeg}, hexBytes("02 01 00 00 04"));
    expectGolden(ClipboardChunk{9, rtf, 3, true, hexBytes("DE AD BE EF")},
                 hexBytes("09 00 00 00 01 03 00 00 00 01 04 DE AD BE EF"));
    expectGolden(ClipboardChunk{9, plainText, 0, false, Bytes{}}, hexBytes("09 00 00 00 00 00 00 00 00 00 00"));
}

TEST(ClipboardMessages, OfferFromAPeerWithoutThePasteFlagReadsAsNoPaste) {
    const auto offer = decodePayload<ClipboardOffer>(hexBytes("07 00 00 00 01 00 01 0A 00 00 00"));
    EXPECT_EQ(offer, (ClipboardOffer{7, {plainText}, {10}, false}));
}

TEST(ClipboardMessages, OfferListsAreIndependentOfEachOther) {
    // Two types with one size is carried as it is; matching them up is the receiver's business.
    const ClipboardOffer uneven{3, {plainText, rtf}, {12}, false};
    EXPECT_EQ(decodePayload<ClipboardOffer>(encodePayload(uneven)), uneven);
}

TEST(ClipboardMessages, OfferListsAreLimitedTo4096Entries) {
    ClipboardOffer largest{1, std::vector<ClipboardContentType>(4096, png), std::vector<std::uint32_t>(4096, 1), true};
    EXPECT_EQ(decodePayload<ClipboardOffer>(encodePayload(largest)), largest);

    ClipboardOffer tooManyTypes = largest;
    tooManyTypes.types.push_back(png);
    expectWireError([&] { (void)encodePayload(tooManyTypes); },
                    WireError::oversized("ClipboardOffer.types", 4097, 4096));

    ClipboardOffer tooManySizes = largest;
    tooManySizes.sizes.push_back(1);
    expectWireError([&] { (void)encodePayload(tooManySizes); },
                    WireError::oversized("ClipboardOffer.sizes", 4097, 4096));
}

TEST(ClipboardMessages, MalformedPayloadsAreRefused) {
    expectDecodeFailures({
        {"offer paste byte 2", hexBytes("07 00 00 00 00 00 02"), decoderOf<ClipboardOffer>(),
         WireError::malformed("Bool byte 2")},
        {"offer type byte 5", hexBytes("07 00 00 00 02 00 05 00"), decoderOf<ClipboardOffer>(),
         WireError::invalidEnumValue("ClipboardContentType", 5)},
        // Counts above the limit are refused before any element is read.
        {"offer with 4097 types", hexBytes("07 00 00 00 50 01"), decoderOf<ClipboardOffer>(),
         WireError::oversized("ClipboardOffer.types", 4097, 4096)},
        {"offer with 4097 sizes", hexBytes("07 00 00 00 00 50 01"), decoderOf<ClipboardOffer>(),
         WireError::oversized("ClipboardOffer.sizes", 4097, 4096)},
        {"offer sizes cut short", hexBytes("07 00 00 00 00 02 01 00 00 00 02"), decoderOf<ClipboardOffer>(),
         WireError::truncated(4, 1)},
        {"request type byte 5", hexBytes("07 00 00 00 05"), decoderOf<ClipboardRequest>(),
         WireError::invalidEnumValue("ClipboardContentType", 5)},
        {"request without its type", hexBytes("07 00 00 00"), decoderOf<ClipboardRequest>(),
         WireError::truncated(1, 0)},
        {"chunk type byte 255", hexBytes("07 00 00 00 FF"), decoderOf<ClipboardChunk>(),
         WireError::invalidEnumValue("ClipboardContentType", 255)},
        {"chunk last byte 2", hexBytes("07 00 00 00 00 01 00 00 00 02 00"), decoderOf<ClipboardChunk>(),
         WireError::malformed("Bool byte 2")},
        {"chunk data shorter than announced", hexBytes("07 00 00 00 00 01 00 00 00 01 03 AA"),
         decoderOf<ClipboardChunk>(), WireError::truncated(3, 1)},
        {"chunk without its data", hexBytes("07 00 00 00 00 01 00 00 00 01"), decoderOf<ClipboardChunk>(),
         WireError::truncated(1, 0)},
    });
}

} // namespace
} // namespace druvel::protocol
