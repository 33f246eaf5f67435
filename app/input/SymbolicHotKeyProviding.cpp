#include "app/input/SymbolicHotKeyProviding.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

namespace druvel::input {

DesktopBindingSetting settingOf(DesktopBinding binding) {
    constexpr const char* wm = "org.gnome.desktop.wm.keybindings";
    constexpr const char* shell = "org.gnome.shell.keybindings";
    switch (binding) {
    case DesktopBinding::showDesktop: return {wm, "show-desktop"};
    case DesktopBinding::switchToWorkspaceLeft: return {wm, "switch-to-workspace-left"};
    case DesktopBinding::switchToWorkspaceRight: return {wm, "switch-to-workspace-right"};
    case DesktopBinding::switchApplications: return {wm, "switch-applications"};
    case DesktopBinding::toggleOverview: return {shell, "toggle-overview"};
    case DesktopBinding::toggleApplicationView: return {shell, "toggle-application-view"};
    }
    return {wm, ""};
}

struct GSettingsHotKeys::State {
    Source source;
    bool opened = false;
    GSettingsSchemaSource* schemas = nullptr;
    GSettingsBackend* backend = nullptr;
    std::map<std::string, GSettings*, std::less<>> settings; // by schema id

    ~State() {
        for (auto& [id, object] : settings) {
            g_object_unref(object);
        }
        if (backend != nullptr) {
            g_object_unref(backend);
        }
        if (schemas != nullptr) {
            g_settings_schema_source_unref(schemas);
        }
    }

    void open() {
        if (opened) {
            return;
        }
        opened = true;
        if (source.schemaDirectory.empty()) {
            schemas = g_settings_schema_source_get_default(); // null when no schema is installed at all
            if (schemas != nullptr) {
                g_settings_schema_source_ref(schemas);
            }
        } else {
            GError* error = nullptr;
            schemas = g_settings_schema_source_new_from_directory(source.schemaDirectory.c_str(), nullptr, FALSE, &error);
            if (error != nullptr) {
                g_error_free(error);
            }
        }
        if (!source.keyfile.empty()) {
            backend = g_keyfile_settings_backend_new(source.keyfile.c_str(), "/", nullptr);
        }
    }

    // The settings object of a schema, made once.
    GSettings* settingsOf(GSettingsSchema* schema) {
        const char* id = g_settings_schema_get_id(schema);
        if (const auto found = settings.find(id); found != settings.end()) {
            return found->second;
        }
        GSettings* made = g_settings_new_full(schema, backend, nullptr);
        settings.emplace(id, made);
        return made;
    }
};

GSettingsHotKeys::GSettingsHotKeys()
    : GSettingsHotKeys(Source{.schemaDefaultsApply = desktopUsesGnomeBindings(std::getenv("XDG_CURRENT_DESKTOP"))}) {}

bool GSettingsHotKeys::desktopUsesGnomeBindings(const char* currentDesktop) {
    if (currentDesktop == nullptr) {
        return false;
    }
    std::string_view rest(currentDesktop);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(':'), rest.size());
        const std::string_view name = rest.substr(0, end);
        if (name == "GNOME" || name == "GNOME-Classic" || name == "Unity") {
            return true;
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

GSettingsHotKeys::GSettingsHotKeys(Source source) : state_(std::make_unique<State>()) {
    state_->source = std::move(source);
}

GSettingsHotKeys::~GSettingsHotKeys() = default;

SymbolicHotKey GSettingsHotKeys::hotKey(DesktopBinding binding) {
    state_->open();
    if (state_->schemas == nullptr) {
        return SymbolicHotKeyAbsent{};
    }
    const DesktopBindingSetting setting = settingOf(binding);
    GSettingsSchema* schema = g_settings_schema_source_lookup(state_->schemas, setting.schema, TRUE);
    if (schema == nullptr) {
        return SymbolicHotKeyAbsent{};
    }
    bool usable = g_settings_schema_get_path(schema) != nullptr && g_settings_schema_has_key(schema, setting.key);
    if (usable) {
        GSettingsSchemaKey* key = g_settings_schema_get_key(schema, setting.key);
        usable = g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_STRING_ARRAY);
        g_settings_schema_key_unref(key);
    }
    if (!usable) {
        g_settings_schema_unref(schema);
        return SymbolicHotKeyAbsent{};
    }
    GSettings* settings = state_->settingsOf(schema);
    g_settings_schema_unref(schema);
    if (!state_->source.schemaDefaultsApply) {
        GVariant* userValue = g_settings_get_user_value(settings, setting.key);
        if (userValue == nullptr) {
            return SymbolicHotKeyAbsent{};
        }
        g_variant_unref(userValue);
    }

    gchar** values = g_settings_get_strv(settings, setting.key);
    std::vector<std::string> accelerators;
    for (gchar** value = values; value != nullptr && *value != nullptr; ++value) {
        accelerators.emplace_back(*value);
    }
    g_strfreev(values);
    return fromAccelerators(accelerators);
}

SymbolicHotKey GSettingsHotKeys::fromAccelerators(const std::vector<std::string>& accelerators) {
    for (const std::string& accelerator : accelerators) {
        if (const auto chord = DesktopChord::parseAccelerator(accelerator)) {
            return SymbolicHotKeyEnabled{*chord};
        }
    }
    return SymbolicHotKeyDisabled{};
}

} // namespace druvel::input
