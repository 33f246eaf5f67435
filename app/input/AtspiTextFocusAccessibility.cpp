#include "app/input/AtspiTextFocusAccessibility.h"

#include <atspi/atspi.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace druvel::input {

namespace {

using Value = TextFocusAXValue;

// Owns one GObject reference.
class Ref {
public:
    explicit Ref(gpointer object = nullptr) : object_(object) {}
    ~Ref() {
        if (object_) {
            g_object_unref(object_);
        }
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            if (object_) {
                g_object_unref(object_);
            }
            object_ = other.object_;
            other.object_ = nullptr;
        }
        return *this;
    }

    AtspiAccessible* accessible() const { return static_cast<AtspiAccessible*>(object_); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    gpointer object_;
};

// Throws the error a failed call left behind and frees it.
[[noreturn]] void fail(GError* error) {
    if (!error) {
        throw textFocusErrorFromAtspi(false, {}, 0);
    }
    const std::string message = error->message ? error->message : "";
    const std::int32_t code = error->code;
    g_error_free(error);
    throw textFocusErrorFromAtspi(true, message, code);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// libatspi answers a state set it could not read with the defunct state alone.
bool hasState(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states) {
        throw TextFocusAXError::cannotComplete();
    }
    const bool defunct = atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
    const bool present = atspi_state_set_contains(states, state);
    g_object_unref(states);
    if (defunct) {
        throw TextFocusAXError::invalidElement();
    }
    return present;
}

AtspiRole role(AtspiAccessible* object) {
    GError* error = nullptr;
    const AtspiRole r = atspi_accessible_get_role(object, &error);
    // A call that timed out returns the invalid role and may leave no error behind.
    if (error || r == ATSPI_ROLE_INVALID) {
        fail(error);
    }
    return r;
}

Ref parent(AtspiAccessible* object) {
    GError* error = nullptr;
    AtspiAccessible* p = atspi_accessible_get_parent(object, &error);
    if (error) {
        fail(error);
    }
    return Ref(p);
}

std::int32_t pidOf(AtspiAccessible* object) {
    GError* error = nullptr;
    const gint pid = atspi_accessible_get_process_id(object, &error);
    if (error) {
        g_error_free(error);
        return 0;
    }
    return pid;
}

// The first application on the bus for which `matches` holds; empty when none does. An
// application that cannot be read is passed over.
Ref findApplicationWhere(const std::function<bool(AtspiAccessible*)>& matches) {
    Ref desktop(atspi_get_desktop(0));
    if (!desktop) {
        return Ref();
    }
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop.accessible(), &error);
    if (error) {
        fail(error);
    }
    for (gint i = 0; i < count; ++i) {
        Ref application(atspi_accessible_get_child_at_index(desktop.accessible(), i, &error));
        if (error) {
            g_error_free(error);
            error = nullptr;
            continue;
        }
        if (application && matches(application.accessible())) {
            return application;
        }
    }
    return Ref();
}

// The application accessible of a process; empty when none is on the bus.
Ref findApplication(std::int32_t pid) {
    if (pid <= 0) {
        return Ref();
    }
    return findApplicationWhere([pid](AtspiAccessible* application) { return pidOf(application) == pid; });
}

// The top-level windows of an application, the active ones first.
std::vector<Ref> windowsOf(AtspiAccessible* application) {
    std::vector<Ref> active;
    std::vector<Ref> others;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(application, &error);
    if (error) {
        fail(error);
    }
    for (gint i = 0; i < count; ++i) {
        Ref window(atspi_accessible_get_child_at_index(application, i, &error));
        if (error) {
            g_error_free(error);
            error = nullptr;
            continue;
        }
        if (window) {
            (hasState(window.accessible(), ATSPI_STATE_ACTIVE) ? active : others).push_back(std::move(window));
        }
    }
    for (Ref& window : others) {
        active.push_back(std::move(window));
    }
    return active;
}

// The object with the focused state under `root`, searched through the Collection interface.
Ref focusedUnder(AtspiAccessible* root) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
    if (!collection) {
        return Ref();
    }
    Ref collectionRef(collection);
    GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(wanted, focused);
    AtspiStateSet* states = atspi_state_set_new(wanted);
    g_array_free(wanted, TRUE);
    AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE,
                                                nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                                                ATSPI_Collection_MATCH_NONE, FALSE);
    g_object_unref(states);
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    g_object_unref(rule);
    if (error) {
        fail(error);
    }
    Ref found;
    if (matches) {
        for (guint i = 0; i < matches->len; ++i) {
            AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
            if (i == 0 && match) {
                found = Ref(g_object_ref(match));
            }
            if (match) {
                g_object_unref(match);
            }
        }
        g_array_free(matches, TRUE);
    }
    return found;
}

Ref focusedInApplication(AtspiAccessible* application) {
    for (Ref& window : windowsOf(application)) {
        if (Ref found = focusedUnder(window.accessible())) {
            return found;
        }
    }
    return Ref();
}

bool hasActiveWindow(AtspiAccessible* application) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(application, &error);
    if (error) {
        fail(error);
    }
    for (gint i = 0; i < count; ++i) {
        Ref window(atspi_accessible_get_child_at_index(application, i, &error));
        if (error) {
            g_error_free(error);
            error = nullptr;
            continue;
        }
        if (window && hasState(window.accessible(), ATSPI_STATE_ACTIVE)) {
            return true;
        }
    }
    return false;
}

// The application whose window is active: the one the last window:activate event named while it
// still is on the bus with an active window, else the first found with one. The event is only a
// hint: the application may have quit since, or another may have been activated without a word
// (a bridge drops events until it has learnt who listens).
Ref activeApplication(std::optional<std::int32_t> hint) {
    Ref named;
    if (hint) {
        named = findApplication(*hint);
        if (named && hasActiveWindow(named.accessible())) {
            return named;
        }
    }
    Ref active = findApplicationWhere([&hint](AtspiAccessible* application) {
        if (hint && pidOf(application) == *hint) {
            return false;
        }
        try {
            return hasActiveWindow(application);
        } catch (const TextFocusAXError&) {
            return false; // one application that does not answer hides none of the others
        }
    });
    if (active) {
        return active;
    }
    return named;
}

std::string roleName(AtspiAccessible* object) {
    switch (role(object)) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
        return hasState(object, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXTextField";
    case ATSPI_ROLE_TERMINAL: return "AXTextArea";
    case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET: return "AXWebArea";
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PANEL: return "AXGroup";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC: return "AXStaticText";
    case ATSPI_ROLE_UNKNOWN: return "AXUnknown";
    default: return "AXUnknown";
    }
}

AtspiText* textOf(AtspiAccessible* object) {
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (!text) {
        throw TextFocusAXError::unsupported();
    }
    return text;
}

// A call that did not complete leaves -1 in every field, possibly without an error.
bool isUnanswered(const AtspiRect* r) { return r->x == -1 && r->y == -1 && r->width == -1 && r->height == -1; }

protocol::DisplayRect rectOf(const AtspiRect* r) {
    return protocol::DisplayRect{{static_cast<double>(r->x), static_cast<double>(r->y)},
                                 {static_cast<double>(r->width), static_cast<double>(r->height)}};
}

} // namespace

TextFocusAXError textFocusErrorFromAtspi(bool hasError, std::string_view message, std::int32_t code) {
    if (!hasError || message.empty()) {
        return TextFocusAXError::cannotComplete();
    }
    if (contains(message, "NoReply") || contains(message, "Timeout") || contains(message, "timed out") ||
        contains(message, "Did not receive a reply") || contains(message, "Disconnected")) {
        return TextFocusAXError::cannotComplete();
    }
    // An application that left the bus, or an object it no longer has.
    if (contains(message, "ServiceUnknown") || contains(message, "was not provided by any") ||
        contains(message, "UnknownObject") || contains(message, "doesn't exist") || contains(message, "does not exist")) {
        return TextFocusAXError::invalidElement();
    }
    if (contains(message, "UnknownMethod") || contains(message, "UnknownInterface") ||
        contains(message, "UnknownProperty") || contains(message, "No such interface") ||
        contains(message, "No such method") || contains(message, "not supported")) {
        return TextFocusAXError::unsupported();
    }
    return TextFocusAXError::failure(code);
}

AtspiTextFocusAccessibility::AtspiTextFocusAccessibility(std::shared_ptr<AtspiConnection> connection)
    : connection_(std::move(connection)) {}

const AtspiElement& AtspiTextFocusAccessibility::element(const TextFocusElementRef& ref) const {
    const auto* e = dynamic_cast<const AtspiElement*>(ref.raw.get());
    if (!e) {
        throw TextFocusAXError::invalidElement();
    }
    return *e;
}

AtspiConnection& AtspiTextFocusAccessibility::connection() const {
    if (!connection_) {
        throw TextFocusAXError::apiDisabled();
    }
    return *connection_;
}

TextFocusElementRef AtspiTextFocusAccessibility::systemWideElement() { return {AtspiElement::systemWide()}; }

TextFocusElementRef AtspiTextFocusAccessibility::applicationElement(std::int32_t pid) {
    return {AtspiElement::application(pid)};
}

namespace {

// The accessible an element stands for, with a reference of the caller's own.
Ref resolve(const AtspiElement& e) {
    switch (e.kind()) {
    case AtspiElement::Kind::systemWide: return Ref(atspi_get_desktop(0));
    case AtspiElement::Kind::application: {
        Ref application = findApplication(e.pid());
        if (!application) {
            throw TextFocusAXError::invalidElement();
        }
        return application;
    }
    case AtspiElement::Kind::accessible: return Ref(g_object_ref(e.object()));
    }
    throw TextFocusAXError::invalidElement();
}

} // namespace

TextFocusAXValue AtspiTextFocusAccessibility::copyAttribute(const std::string& attribute,
                                                            const TextFocusElementRef& ref) {
    const AtspiElement& e = element(ref);
    AtspiConnection& bus = connection();
    auto shared = bus.shared_from_this();
    return bus.run([&]() -> TextFocusAXValue {
        auto wrap = [&](AtspiAccessible* object) {
            return Value{Value::Element{TextFocusElementRef{AtspiElement::accessible(shared, object)}}};
        };
        if (attribute == "AXFocusedUIElement") {
            if (e.kind() == AtspiElement::Kind::accessible) {
                throw TextFocusAXError::unsupported();
            }
            auto focused = bus.focusedElement();
            if (focused && pidOf(focused->object()) <= 0) {
                // Its application left the bus, which no event says.
                bus.forgetFocus(*focused);
                focused.reset();
            }
            if (e.kind() == AtspiElement::Kind::systemWide) {
                if (focused) {
                    return Value{Value::Element{TextFocusElementRef{focused}}};
                }
                // Started after the last focus change, or its event never came: search the active
                // application.
                if (Ref application = activeApplication(bus.activePID())) {
                    if (Ref found = focusedInApplication(application.accessible())) {
                        return wrap(found.accessible());
                    }
                }
                throw TextFocusAXError::noValue();
            }
            if (focused && pidOf(focused->object()) == e.pid()) {
                return Value{Value::Element{TextFocusElementRef{focused}}};
            }
            Ref application = resolve(e);
            if (Ref found = focusedInApplication(application.accessible())) {
                return wrap(found.accessible());
            }
            throw TextFocusAXError::noValue();
        }

        Ref object = resolve(e);
        AtspiAccessible* o = object.accessible();
        if (!o) {
            throw TextFocusAXError::cannotComplete();
        }
        if (attribute == "AXRole") {
            return Value{Value::String{roleName(o)}};
        }
        if (attribute == "AXSubrole") {
            if (role(o) == ATSPI_ROLE_PASSWORD_TEXT) {
                return Value{Value::String{"AXSecureTextField"}};
            }
            throw TextFocusAXError::noValue();
        }
        if (attribute == "AXEditable") {
            return Value{Value::Bool{hasState(o, ATSPI_STATE_EDITABLE)}};
        }
        if (attribute == "AXEditableAncestor") {
            Ref current = parent(o);
            for (int depth = 0; current && depth < 16; ++depth) {
                const AtspiRole r = role(current.accessible());
                if (r == ATSPI_ROLE_APPLICATION || r == ATSPI_ROLE_DESKTOP_FRAME) {
                    break;
                }
                if (hasState(current.accessible(), ATSPI_STATE_EDITABLE)) {
                    return wrap(current.accessible());
                }
                current = parent(current.accessible());
            }
            throw TextFocusAXError::noValue();
        }
        if (attribute == "AXPosition" || attribute == "AXSize") {
            AtspiComponent* component = atspi_accessible_get_component_iface(o);
            if (!component) {
                throw TextFocusAXError::unsupported();
            }
            Ref componentRef(component);
            GError* error = nullptr;
            AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
            if (error || !extents || isUnanswered(extents)) {
                g_free(extents);
                fail(error);
            }
            const protocol::DisplayRect r = rectOf(extents);
            g_free(extents);
            if (attribute == "AXPosition") {
                return Value{Value::Point{r.origin}};
            }
            return Value{Value::Size{r.size}};
        }
        if (attribute == "AXSelectedTextRange") {
            AtspiText* text = textOf(o);
            Ref textRef(text);
            GError* error = nullptr;
            const gint offset = atspi_text_get_caret_offset(text, &error);
            if (error || offset < 0) {
                fail(error);
            }
            return Value{Value::Range{offset, 0}};
        }
        if (attribute == "AXWindow") {
            Ref current(g_object_ref(o));
            for (int depth = 0; depth < 64; ++depth) {
                Ref up = parent(current.accessible());
                if (!up) {
                    break;
                }
                if (role(up.accessible()) == ATSPI_ROLE_APPLICATION) {
                    return wrap(current.accessible());
                }
                current = std::move(up);
            }
            throw TextFocusAXError::noValue();
        }
        throw TextFocusAXError::unsupported();
    });
}

TextFocusAXValue AtspiTextFocusAccessibility::copyParameterizedAttribute(const std::string& attribute,
                                                                         const TextFocusAXValue& parameter,
                                                                         const TextFocusElementRef& ref) {
    const AtspiElement& e = element(ref);
    const bool convertible = parameter.as<Value::Point>() || parameter.as<Value::Size>() ||
                             parameter.as<Value::Rect>() || parameter.as<Value::Range>() ||
                             parameter.as<Value::Opaque>();
    if (!convertible) {
        throw TextFocusAXError::unsupported();
    }
    AtspiConnection& bus = connection();
    if (attribute != "AXBoundsForRange" || !parameter.as<Value::Range>()) {
        throw TextFocusAXError::unsupported();
    }
    const Value::Range range = *parameter.as<Value::Range>();
    if (range.location < 0 || range.length < 0 || range.location > INT32_MAX - range.length) {
        throw TextFocusAXError::failure(TextFocusAXError::codeIllegalArgument);
    }
    return bus.run([&]() -> TextFocusAXValue {
        Ref object = resolve(e);
        AtspiText* text = textOf(object.accessible());
        Ref textRef(text);
        GError* error = nullptr;
        AtspiRect* extents = nullptr;
        if (range.length == 0) {
            extents = atspi_text_get_character_extents(text, static_cast<gint>(range.location),
                                                       ATSPI_COORD_TYPE_SCREEN, &error);
        } else {
            extents = atspi_text_get_range_extents(text, static_cast<gint>(range.location),
                                                   static_cast<gint>(range.location + range.length),
                                                   ATSPI_COORD_TYPE_SCREEN, &error);
        }
        if (error || !extents || isUnanswered(extents)) {
            g_free(extents);
            fail(error);
        }
        protocol::DisplayRect r = rectOf(extents);
        g_free(extents);
        if (range.length == 0) {
            r.size.width = 0; // an insertion point before the character
        }
        return Value{Value::Rect{r}};
    });
}

bool AtspiTextFocusAccessibility::isAttributeSettable(const std::string& attribute, const TextFocusElementRef& ref) {
    const AtspiElement& e = element(ref);
    AtspiConnection& bus = connection();
    if (attribute != "AXValue") {
        throw TextFocusAXError::unsupported();
    }
    return bus.run([&] {
        Ref object = resolve(e);
        const AtspiRole r = role(object.accessible());
        return r == ATSPI_ROLE_TERMINAL || hasState(object.accessible(), ATSPI_STATE_EDITABLE);
    });
}

void AtspiTextFocusAccessibility::setAttribute(const std::string&, bool, const TextFocusElementRef& ref) {
    element(ref);
    connection();
    throw TextFocusAXError::unsupported();
}

std::optional<std::int32_t> AtspiTextFocusAccessibility::processIdentifier(const TextFocusElementRef& ref) {
    const auto* e = dynamic_cast<const AtspiElement*>(ref.raw.get());
    if (!e || e->kind() == AtspiElement::Kind::systemWide) {
        return std::nullopt;
    }
    if (e->kind() == AtspiElement::Kind::application) {
        return e->pid() > 0 ? std::optional<std::int32_t>(e->pid()) : std::nullopt;
    }
    if (!connection_) {
        return std::nullopt;
    }
    const std::int32_t pid = connection_->run([e] { return pidOf(e->object()); });
    return pid > 0 ? std::optional<std::int32_t>(pid) : std::nullopt;
}

bool AtspiTextFocusAccessibility::isProcessTrusted() { return connection_ != nullptr; }

std::optional<std::int32_t> AtspiTextFocusAccessibility::frontmostApplicationPID() {
    if (!connection_) {
        return std::nullopt;
    }
    return connection_->run([this]() -> std::optional<std::int32_t> {
        try {
            if (Ref application = activeApplication(connection_->activePID())) {
                const std::int32_t pid = pidOf(application.accessible());
                return pid > 0 ? std::optional<std::int32_t>(pid) : std::nullopt;
            }
        } catch (const TextFocusAXError&) {
        }
        return std::nullopt;
    });
}

std::optional<std::string> AtspiTextFocusAccessibility::bundleIdentifier(std::int32_t pid) {
    if (!connection_ || pid <= 0) {
        return std::nullopt;
    }
    return connection_->run([pid]() -> std::optional<std::string> {
        try {
            Ref application = findApplication(pid);
            if (!application) {
                return std::nullopt;
            }
            GError* error = nullptr;
            gchar* name = atspi_accessible_get_name(application.accessible(), &error);
            if (error) {
                g_error_free(error);
                return std::nullopt;
            }
            std::optional<std::string> answer;
            if (name && *name) {
                answer = std::string(name);
            }
            g_free(name);
            return answer;
        } catch (const TextFocusAXError&) {
            return std::nullopt;
        }
    });
}

} // namespace druvel::input
