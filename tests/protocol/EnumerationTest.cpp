#include "protocol/ChromaFormat.h"
#include "protocol/ClipboardContentType.h"
#include "protocol/CursorRenderMode.h"
#include "protocol/GoodbyeReason.h"
#include "protocol/KeyframeReason.h"
#include "protocol/MomentumPhase.h"
#include "protocol/MouseButton.h"
#include "protocol/PairingOutcome.h"
#include "protocol/ScrollPhase.h"
#include "protocol/StreamLayer.h"
#include "protocol/SystemAction.h"
#include "protocol/TextInputKind.h"
#include "protocol/VideoCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace druvel::protocol {
namespace {

// Every byte maps to its case exactly when it is in the table; the case's raw value is the byte and
// its name is the table's.
template <class E>
void expectTable(std::string_view typeName, const std::vector<std::pair<int, std::string>>& table) {
    SCOPED_TRACE(std::string(typeName));
    EXPECT_EQ(WireEnum<E>::typeName, typeName);
    for (int byte = 0; byte < 256; ++byte) {
        const auto value = WireEnum<E>::fromRaw(static_cast<std::uint8_t>(byte));
        const std::pair<int, std::string>* row = nullptr;
        for (const auto& r : table) {
            if (r.first == byte) {
                row = &r;
            }
        }
        if (row == nullptr) {
            EXPECT_FALSE(value.has_value()) << "byte " << byte;
            continue;
        }
        ASSERT_TRUE(value.has_value()) << "byte " << byte;
        EXPECT_EQ(rawValue(*value), byte);
        EXPECT_EQ(caseName(*value), row->second);
    }
}

TEST(Enumerations, RawValuesAndNamesFollowTheirTables) {
    expectTable<GoodbyeReason>("GoodbyeReason",
                               {{0, "normal"}, {1, "versionMismatch"}, {2, "notPaired"}, {3, "pairingFailed"},
                                {4, "pairingLockedOut"}, {5, "permissionMissing"}, {6, "replacedByNewSession"},
                                {7, "hostShuttingDown"}, {8, "protocolError"}, {9, "idleTimeout"}});
    expectTable<PairingOutcome>("PairingOutcome", {{0, "success"}, {1, "codeMismatch"}, {2, "notInPairingMode"},
                                                   {3, "lockedOut"}, {4, "cancelled"}});
    expectTable<KeyframeReason>("KeyframeReason",
                                {{0, "decoderError"}, {1, "unrecoverableLoss"}, {2, "decoderReset"}});
    expectTable<VideoCodec>("VideoCodec", {{1, "h264"}, {2, "hevc"}});
    expectTable<ChromaFormat>("ChromaFormat", {{0, "yuv420"}, {1, "yuv444"}});
    expectTable<StreamLayer>("StreamLayer", {{0, "base"}, {1, "detail"}});
    expectTable<CursorRenderMode>("CursorRenderMode", {{0, "clientDrawn"}, {1, "hostComposited"}});
    expectTable<TextInputKind>("TextInputKind", {{0, "none"}, {1, "singleLine"}, {2, "multiLine"}, {3, "secure"}});
    expectTable<ClipboardContentType>("ClipboardContentType",
                                      {{0, "plainText"}, {1, "rtf"}, {2, "html"}, {3, "png"}, {4, "jpeg"}});
    expectTable<MouseButton>("MouseButton", {{0, "left"}, {1, "right"}, {2, "middle"}});
    expectTable<ScrollPhase>("ScrollPhase", {{0, "none"}, {1, "began"}, {2, "changed"}, {3, "ended"},
                                             {4, "cancelled"}, {5, "mayBegin"}});
    expectTable<MomentumPhase>("MomentumPhase", {{0, "none"}, {1, "began"}, {2, "changed"}, {3, "ended"}});
    expectTable<SystemAction>("SystemAction",
                              {{0, "missionControl"}, {1, "appExpose"}, {2, "showDesktop"}, {3, "launchpad"},
                               {4, "previousSpace"}, {5, "nextSpace"}, {6, "spotlight"}, {7, "appSwitcher"}});
}

} // namespace
} // namespace druvel::protocol
