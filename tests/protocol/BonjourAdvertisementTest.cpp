#include "protocol/BonjourAdvertisement.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace druvel::protocol {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

BonjourAdvertisement built(const std::string& name, const Entries& entries) {
    BonjourAdvertisement advertisement{name, {}};
    for (const auto& [key, value] : entries) {
        advertisement.txtRecord.emplace(key, value);
    }
    return advertisement;
}

TEST(BonjourAdvertisementValues, EntryOrderDoesNotMatter) {
    const Entries entries{{"v", "1.4"}, {"fp", "3f9a0c21"}, {"name", "Studio"}};
    const Entries reversed(entries.rbegin(), entries.rend());
    const auto a = built("Studio", entries);
    const auto b = built("Studio", reversed);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<BonjourAdvertisement>{}(a), std::hash<BonjourAdvertisement>{}(b));
}

TEST(BonjourAdvertisementValues, NameKeysAndValuesAllCount) {
    const auto base = built("Studio", {{"v", "1.4"}, {"fp", "3f9a0c21"}});
    EXPECT_NE(base, built("Studio 2", {{"v", "1.4"}, {"fp", "3f9a0c21"}}));
    EXPECT_NE(base, built("Studio", {{"v", "1.5"}, {"fp", "3f9a0c21"}}));
    EXPECT_NE(base, built("Studio", {{"v", "1.4"}, {"fq", "3f9a0c21"}}));
    EXPECT_NE(base, built("Studio", {{"v", "1.4"}}));
    // Swapping values between keys is a different record, even though the same texts appear.
    EXPECT_NE(built("S", {{"a", "x"}, {"b", "y"}}), built("S", {{"a", "y"}, {"b", "x"}}));
    EXPECT_NE(std::hash<BonjourAdvertisement>{}(built("S", {{"a", "x"}, {"b", "y"}})),
              std::hash<BonjourAdvertisement>{}(built("S", {{"a", "y"}, {"b", "x"}})));
}

} // namespace
} // namespace druvel::protocol
