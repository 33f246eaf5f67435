#include "protocol/HostEndpoint.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

namespace druvel::protocol {
namespace {

// "Café" spelled with a precomposed é and with e followed by a combining acute accent.
const std::string composed = "Caf\xC3\xA9";
const std::string decomposed = "Cafe\xCC\x81";

TEST(HostEndpointValues, CanonicallyEquivalentTextsAreEqualAndHashAlike) {
    const std::pair<HostEndpoint, HostEndpoint> pairs[] = {
        {HostEndpoint::bonjour(composed + " Mac", "_druvel._udp", "local."),
         HostEndpoint::bonjour(decomposed + " Mac", "_druvel._udp", "local.")},
        {HostEndpoint::bonjour("Mac", "_druvel._udp", composed + ".local."),
         HostEndpoint::bonjour("Mac", "_druvel._udp", decomposed + ".local.")},
        {HostEndpoint::hostPort(composed + ".local", 57890), HostEndpoint::hostPort(decomposed + ".local", 57890)},
    };
    std::hash<HostEndpoint> hash;
    for (const auto& [a, b] : pairs) {
        EXPECT_EQ(a, b);
        EXPECT_EQ(hash(a), hash(b));
    }

    std::unordered_set<HostEndpoint> set{pairs[2].first, pairs[2].second};
    EXPECT_EQ(set.size(), 1u);
}

TEST(HostEndpointValues, CaseFieldsAndCompatibilityFormsDistinguish) {
    EXPECT_NE(HostEndpoint::hostPort("10.0.0.2", 57890), HostEndpoint::hostPort("10.0.0.2", 57891));
    EXPECT_NE(HostEndpoint::hostPort("10.0.0.2", 57890), HostEndpoint::hostPort("10.0.0.3", 57890));
    EXPECT_NE(HostEndpoint::bonjour("a", "b", "c"), HostEndpoint::bonjour("a", "b", "d"));
    EXPECT_NE(HostEndpoint::bonjour("a", "b", "c"), HostEndpoint::bonjour("a", "c", "c"));
    // The same texts in the other case are a different endpoint.
    EXPECT_NE(HostEndpoint::bonjour("mac", "", ""), HostEndpoint::hostPort("mac", 0));
    // Only canonical equivalence counts: the ligature "fi" is not the two letters.
    EXPECT_NE(HostEndpoint::hostPort("\xEF\xAC\x81le.local", 1), HostEndpoint::hostPort("file.local", 1));
    // Letter case is significant.
    EXPECT_NE(HostEndpoint::hostPort("Mac.local", 1), HostEndpoint::hostPort("mac.local", 1));
}

} // namespace
} // namespace druvel::protocol
