#include "tests/tray/AccessibleTree.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <future>
#include <set>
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

// Lets libatspi handle what arrived on the bus meanwhile (registrations, events), for at most
// a moment: a window that redraws all the time never leaves the queue empty.
void pumpEvents() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (g_main_context_iteration(nullptr, FALSE) && std::chrono::steady_clock::now() < deadline) {
    }
}

// Calls `onElement` for the element and those below it, depth first, until it returns true (then
// true). Elements of another role than `role` (unless it is empty) are only passed through: a
// window that redraws often is best walked with few calls.
bool visit(AtspiAccessible* element, int depth, const std::string& role,
           const std::function<bool(AtspiAccessible*, std::string)>& onElement) {
    const std::string elementRole = takeText(atspi_accessible_get_role_name(element, nullptr));
    if ((role.empty() || elementRole == role) && onElement(element, elementRole)) {
        return true;
    }
    // The rows of a list (the debug panel's event list) are no place a lookup goes to.
    if (depth >= maximumDepth || (!role.empty() && role != "list item" && elementRole == "list")) {
        return false;
    }
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(element, &error);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    for (gint i = 0; i < count; ++i) {
        OwnedAccessible child(atspi_accessible_get_child_at_index(element, i, nullptr));
        if (child && visit(child.get(), depth + 1, role, onElement)) {
            return true;
        }
    }
    return false;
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

AccessibleNode read(AtspiAccessible* element, std::string role) {
    AccessibleNode node;
    node.role = std::move(role);
    node.name = takeText(atspi_accessible_get_name(element, nullptr));
    node.showing = isShowing(element);
    if (!node.showing) {
        return node;
    }
    node.description = takeText(atspi_accessible_get_description(element, nullptr));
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

std::string identity(AtspiAccessible* element) {
    const AtspiObject* base = ATSPI_OBJECT(element);
    return std::string(base->app != nullptr && base->app->bus_name != nullptr ? base->app->bus_name : "") + " " +
           (base->path != nullptr ? base->path : "");
}

// Windows seen through the events of their elements. Qt lists no popup window (the tray's menu)
// among its application's children; an assistive technology finds it through its events, as here.
std::vector<OwnedAccessible>& windowsSeen() {
    static std::vector<OwnedAccessible> windows;
    return windows;
}

// Elements shown since the last lookup, each once: only kept by the event handler, which must
// stay cheap (no call on the bus).
std::vector<OwnedAccessible>& shownElements() {
    static std::vector<OwnedAccessible> elements;
    return elements;
}

std::set<std::string>& shownIdentities() {
    static std::set<std::string> identities;
    return identities;
}

bool& watching() {
    static bool on = false;
    return on;
}

void noticeShown(AtspiEvent* event, void*) {
    if (event == nullptr) {
        return;
    }
    // Bounded: a flood of events between two lookups keeps the first ones.
    if (watching() && event->source != nullptr && event->detail1 == 1 && shownElements().size() < 512 &&
        shownIdentities().insert(identity(event->source)).second) {
        shownElements().push_back(OwnedAccessible(static_cast<AtspiAccessible*>(g_object_ref(event->source))));
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

AtspiEventListener* showingListener() {
    static AtspiEventListener* listener = atspi_event_listener_new(&noticeShown, nullptr, nullptr);
    return listener;
}

// Keeps each shown element whose parent is its application: a window that was shown.
void noticeWindows() {
    auto shown = std::move(shownElements());
    shownElements().clear();
    auto& windows = windowsSeen();
    for (auto& element : shown) {
        OwnedAccessible parent(atspi_accessible_get_parent(element.get(), nullptr));
        if (!parent || atspi_accessible_get_role(parent.get(), nullptr) != ATSPI_ROLE_APPLICATION) {
            continue;
        }
        const std::string id = identity(element.get());
        if (std::none_of(windows.begin(), windows.end(), [&](const OwnedAccessible& w) { return identity(w.get()) == id; })) {
            windows.push_back(std::move(element));
            // The window looked for came; the elements shown after it are its own content.
            watching() = false;
            return;
        }
    }
}

// The applications named `application` on the bus (a restarted program may briefly appear twice),
// followed by the windows of theirs seen through events and not among their children.
std::vector<OwnedAccessible> applicationsNamed(const std::string& application) {
    pumpEvents();
    noticeWindows();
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
    std::set<std::string> listed;
    for (const auto& app : found) {
        const gint windows = atspi_accessible_get_child_count(app.get(), nullptr);
        for (gint i = 0; i < windows; ++i) {
            OwnedAccessible window(atspi_accessible_get_child_at_index(app.get(), i, nullptr));
            if (window) {
                listed.insert(identity(window.get()));
            }
        }
    }
    for (const auto& window : windowsSeen()) {
        if (listed.contains(identity(window.get()))) {
            continue;
        }
        OwnedAccessible app(atspi_accessible_get_application(window.get(), nullptr));
        if (app && takeText(atspi_accessible_get_name(app.get(), nullptr)) == application) {
            atspi_accessible_clear_cache(window.get());
            found.push_back(OwnedAccessible(static_cast<AtspiAccessible*>(g_object_ref(window.get()))));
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
    // Registered once, now: the application learns of a registration only a moment later, which
    // must not race the window the test opens next.
    atspi_event_listener_register(showingListener(), "object:state-changed:showing", nullptr);
    return std::nullopt;
}

void AccessibleTree::watchForWindows(bool on) {
    // What arrived before is of no interest.
    pumpEvents();
    windowsSeen().clear();
    shownElements().clear();
    shownIdentities().clear();
    watching() = on;
}

std::vector<AccessibleNode> AccessibleTree::showingElements(const std::string& application) {
    std::vector<AccessibleNode> nodes;
    for (const auto& app : applicationsNamed(application)) {
        visit(app.get(), 0, "", [&](AtspiAccessible* element, std::string role) {
            AccessibleNode node = read(element, std::move(role));
            if (node.showing) {
                nodes.push_back(std::move(node));
            }
            return false;
        });
    }
    return nodes;
}

std::optional<AccessibleNode> AccessibleTree::waitFor(const std::string& application, const std::string& role,
                                                      const std::function<bool(const std::string&)>& named,
                                                      const std::function<bool(const AccessibleNode&)>& matches,
                                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::optional<AccessibleNode> found;
        for (const auto& app : applicationsNamed(application)) {
            const bool stop = visit(app.get(), 0, role, [&](AtspiAccessible* element, std::string elementRole) {
                // The name first: the rest is read only for the elements it picks out.
                if (!named(takeText(atspi_accessible_get_name(element, nullptr)))) {
                    return false;
                }
                AccessibleNode node = read(element, std::move(elementRole));
                if (node.showing && matches(node)) {
                    found = std::move(node);
                    return true;
                }
                return false;
            });
            if (stop) {
                return found;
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
        text += node.role + " '" + node.name + "'";
        if (!node.description.empty()) {
            text += " description '" + node.description + "'";
        }
        if (!node.text.empty()) {
            text += " text '" + node.text + "'";
        }
        text += " [" + describe(node.extents) + "]\n";
    }
    return text;
}

} // namespace druvel::traytest
