#include "protocol/PairingMessages.h"

#include "MessageTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace druvel::protocol {
namespace {

TEST(PairingMessages, RecordsHaveTheirExactLayouts) {
    expectGolden(PairingBegin{"Ann's phone", "iPhone15,2"},
                 hexBytes("0B 41 6E 6E 27 73 20 70 68 6F 6E 65 0A 69 50 68 6F 6E 65 31 35 2C 32"));
    expectGolden(PairingBegin{"", ""}, hexBytes("00 00"));
    expectGolden(PairingCommit{3, hexBytes("01 02 03 04")}, hexBytes("03 04 01 02 03 04"));
    expectGolden(PairingReveal{19, hexBytes("AA BB")}, hexBytes("13 02 AA BB"));
    expectGolden(PairingReveal{0, Bytes{}}, hexBytes("00 00"));
    expectGolden(PairingResult{PairingOutcome::success, std::string("Mac")}, hexBytes("00 01 03 4D 61 63"));
    expectGolden(PairingResult{PairingOutcome::cancelled, std::nullopt}, hexBytes("04 00"));
}

TEST(PairingMessages, TextsAreLimitedTo65536Bytes) {
    const std::string largest(65536, 'a');
    const std::string tooLong(65537, 'a');

    const PairingBegin fits{largest, largest};
    EXPECT_EQ(decodePayload<PairingBegin>(encodePayload(fits)), fits);

    expectWireError([&] { (void)encodePayload(PairingBegin{tooLong, ""}); },
                    WireError::oversized("PairingBegin.clientName", 65537, 65536));
    expectWireError([&] { (void)encodePayload(PairingBegin{"", tooLong}); },
                    WireError::oversized("PairingBegin.deviceModel", 65537, 65536));
    expectWireError([&] { (void)encodePayload(PairingResult{PairingOutcome::success, tooLong}); },
                    WireError::oversized("PairingResult.hostName", 65537, 65536));
}

TEST(PairingMessages, MalformedPayloadsAreRefused) {
    // 65,537 as a four-byte varint.
    const Bytes length65537 = hexBytes("80 01 00 01");
    expectDecodeFailures({
        {"client name above the limit", length65537, decoderOf<PairingBegin>(),
         WireError::oversized("PairingBegin.clientName", 65537, 65536)},
        {"device model above the limit", concat({hexBytes("00"), length65537}), decoderOf<PairingBegin>(),
         WireError::oversized("PairingBegin.deviceModel", 65537, 65536)},
        {"client name not UTF-8", hexBytes("02 C0 80 00"), decoderOf<PairingBegin>(), WireError::invalidUTF8()},
        {"device model missing", hexBytes("01 41"), decoderOf<PairingBegin>(), WireError::truncated(1, 0)},
        {"empty commit", Bytes{}, decoderOf<PairingCommit>(), WireError::truncated(1, 0)},
        {"commitment shorter than announced", concat({hexBytes("01 20"), Bytes(31, 0xAB)}),
         decoderOf<PairingCommit>(), WireError::truncated(32, 31)},
        {"nonce length cut", hexBytes("01 40"), decoderOf<PairingReveal>(), WireError::truncated(2, 1)},
        // The outcome is refused before the host-name flag is looked at, even with none following.
        {"outcome 5", hexBytes("05"), decoderOf<PairingResult>(), WireError::invalidEnumValue("PairingOutcome", 5)},
        {"host-name flag 2", hexBytes("00 02"), decoderOf<PairingResult>(),
         WireError::malformed("Optional flag byte 2")},
        {"host-name flag missing", hexBytes("01"), decoderOf<PairingResult>(), WireError::truncated(1, 0)},
        {"host name above the limit", concat({hexBytes("00 01"), length65537}), decoderOf<PairingResult>(),
         WireError::oversized("PairingResult.hostName", 65537, 65536)},
        {"host name not UTF-8", hexBytes("00 01 03 ED A0 80"), decoderOf<PairingResult>(), WireError::invalidUTF8()},
    });
}

} // namespace
} // namespace druvel::protocol
