#include "tests/tray/AccessibleTree.h"

#include <atspi/atspi.h>

#include <future>
#include <thread>

namespace druvel::traytest {

namespace {

// Deep enough for the host's windows (window, layouts of widgets, rows and their labels), and a
// bound against a tree that refers back to itself.
constexpr int maximumDepth = 24;

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using OwnedAccessible = std::unique_ptr<AtspiAccessible, Unref>;

std::string takeText(gchar* text) {
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

// Lets libatspi handle what arrived on the bus meanwhile (registrations, property changes).
void pumpEvents() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void visit(AtspiAccessible* element, int depth, std::vector<std::string>& path,
           const std::function<void(AtspiAccessible*, const std::vector<std::string>&)>& onElement) {
    onElement(element, path);
    if (depth >= maximumDepth) {
        return;
    }
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(element, &error);
    if (error != nullptr) {
        g_error_free(error);
        return;
    }
    path.push_back(takeText(atspi_accessible_get_name(element, nullptr)));
    for (gint i = 0; i < count; ++i) {
        OwnedAccessible child(atspi_accessible_get_child_at_index(element, i, nullptr));
        if (child) {
            visit(child.get(), depth + 1, path, onElement);
        }
    }
    path.pop_back();
}

bool isShowing(AtspiAccessible* element) {
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    if (states == nullptr) {
        return false;
    }
    const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) != 0;
    g_object_unref(states);
    return showing;
}

AccessibleNode read(AtspiAccessible* element, const std::vector<std::string>& path) {
    AccessibleNode node;
    node.role = takeText(atspi_accessible_get_role_name(element, nullptr));
    node.name = takeText(atspi_accessible_get_name(element, nullptr));
    node.showing = isShowing(element);
    node.path = path;
    if (AtspiText* text = atspi_accessible_get_text_iface(element)) {
        GError* error = nullptr;
        const gint length = atspi_text_get_character_count(text, &error);
        if (error == nullptr && length > 0) {
            node.text = takeText(atspi_text_get_text(text, 0, length, nullptr));
        }
        if (error != nullptr) {
            g_error_free(error);
        }
        g_object_unref(text);
    }
    if (AtspiComponent* component = atspi_accessible_get_component_iface(element)) {
        if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            node.extents = {rect->x, rect->y, rect->width, rect->height};
            g_free(rect);
        }
        g_object_unref(component);
    }
    return node;
}

// The applications named `application` on the bus (a restarted program may briefly appear twice).
std::vector<OwnedAccessible> applicationsNamed(const std::string& application) {
    pumpEvents();
    std::vector<OwnedAccessible> found;
    OwnedAccessible desktop(atspi_get_desktop(0));
    if (!desktop) {
        return found;
    }
    atspi_accessible_clear_cache(desktop.get());
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        OwnedAccessible app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app && takeText(atspi_accessible_get_name(app.get(), nullptr)) == application) {
            atspi_accessible_clear_cache(app.get());
            found.push_back(std::move(app));
        }
    }
    return found;
}

} // namespace

std::optional<std::string> AccessibleTree::connect() {
    // atspi_init can hang when a bus stops answering: bounded on a thread of its own, which is
    // abandoned then (the test fails anyway).
    auto result = std::make_shared<std::promise<int>>();
    auto answer = result->get_future();
    std::thread([result] { result->set_value(atspi_init()); }).detach();
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        return "the accessibility bus did not answer within 20 s";
    }
    const int status = answer.get();
    if (status != 0 && status != 1) {
        return "the accessibility bus cannot be reached (atspi_init gave " + std::to_string(status) + ")";
    }
    // Each call is bounded: a busy host answers within this, a stuck one fails the lookup.
    atspi_set_timeout(2000, 10000);
    return std::nullopt;
}

std::vector<AccessibleNode> AccessibleTree::showingElements(const std::string& application) {
    std::vector<AccessibleNode> nodes;
    for (const auto& app : applicationsNamed(application)) {
        std::vector<std::string> path;
        visit(app.get(), 0, path, [&](AtspiAccessible* element, const std::vector<std::string>& at) {
            AccessibleNode node = read(element, at);
            if (node.showing) {
                nodes.push_back(std::move(node));
            }
        });
    }
    return nodes;
}

std::optional<AccessibleNode> AccessibleTree::waitFor(const std::string& application,
                                                      const std::function<bool(const AccessibleNode&)>& matches,
                                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (auto& node : showingElements(application)) {
            if (matches(node)) {
                return std::move(node);
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<std::string> AccessibleTree::applications() {
    pumpEvents();
    std::vector<std::string> names;
    OwnedAccessible desktop(atspi_get_desktop(0));
    if (!desktop) {
        return names;
    }
    atspi_accessible_clear_cache(desktop.get());
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        OwnedAccessible app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app) {
            names.push_back(takeText(atspi_accessible_get_name(app.get(), nullptr)));
        }
    }
    return names;
}

std::string AccessibleTree::dump(const std::string& application) {
    std::string text;
    for (const auto& node : showingElements(application)) {
        text += std::string(node.path.size() * 2, ' ') + node.role + " '" + node.name + "'";
        if (!node.text.empty()) {
            text += " text '" + node.text + "'";
        }
        text += " [" + describe(node.extents) + "]\n";
    }
    return text;
}

} // namespace druvel::traytest
