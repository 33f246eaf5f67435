#include "hostcore/StoredSettingsHostPreferences.h"
#include "platform/InMemoryPreferencesStore.h"

#include <gtest/gtest.h>

namespace druvel::hostcore {
namespace {

TEST(StoredSettingsHostPreferences, ClipboardSettingIsTrueUnlessABooleanSaysOtherwise) {
    const std::pair<std::optional<nlohmann::json>, bool> rows[] = {
        {std::nullopt, true}, {nlohmann::json("false"), true}, {nlohmann::json(0), true},
        {nlohmann::json(nullptr), true}, {nlohmann::json::array({false}), true},
        {nlohmann::json(true), true},  {nlohmann::json(false), false},
    };
    for (const auto& [stored, expected] : rows) {
        auto store = std::make_shared<platform::InMemoryPreferencesStore>();
        if (stored) {
            store->setValue("dev.druvel.host.settings.clipboardSyncEnabled", *stored);
        }
        EXPECT_EQ(StoredSettingsHostPreferences(store).clipboardSyncEnabled(), expected)
            << (stored ? stored->dump() : "absent");
    }
}

TEST(StoredSettingsHostPreferences, AWriteThroughOneIsReadByAnotherOverTheSameStore) {
    auto store = std::make_shared<platform::InMemoryPreferencesStore>();
    StoredSettingsHostPreferences settingsModel(store);
    const StoredSettingsHostPreferences controller(store);

    settingsModel.setClipboardSyncEnabled(false);
    EXPECT_FALSE(controller.clipboardSyncEnabled());
    EXPECT_EQ(store->value("dev.druvel.host.settings.clipboardSyncEnabled"), nlohmann::json(false));
    settingsModel.setClipboardSyncEnabled(true);
    EXPECT_TRUE(controller.clipboardSyncEnabled());
}

} // namespace
} // namespace druvel::hostcore
