#pragma once

#include "app/input/TextFocusAccessibility.h"
#include "app/input/TextFocusEventSource.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace druvel::testsupport {

// An element of the fake tree, known by a number.
class FakeTextFocusElement final : public input::TextFocusPlatformObject {
public:
    explicit FakeTextFocusElement(int id) : id(id) {}
    bool isEqual(const input::TextFocusPlatformObject& other) const override {
        const auto* e = dynamic_cast<const FakeTextFocusElement*>(&other);
        return e && e->id == id;
    }
    std::size_t hashValue() const override { return std::hash<int>{}(id); }
    const int id;
};

inline input::TextFocusElementRef fakeElement(int id) {
    return input::TextFocusElementRef{std::make_shared<FakeTextFocusElement>(id)};
}

// A scripted accessibility tree. Attributes not scripted answer noValue. The system-wide element
// is element 0, the application element of process P is element 100000 + P.
class FakeTextFocusAccessibility final : public input::TextFocusAccessibility {
public:
    using Value = input::TextFocusAXValue;
    using Error = input::TextFocusAXError;
    using Answer = std::variant<Value, Error>;

    static constexpr int systemWideID = 0;
    static int applicationID(std::int32_t pid) { return 100000 + pid; }

    std::map<std::pair<int, std::string>, Answer> attributes;
    // "AXBoundsForRange" by (element, location, length).
    std::map<std::tuple<int, std::int64_t, std::int64_t>, Answer> rangeBounds;
    // Any other parameterised attribute by (element, name), whatever the parameter.
    std::map<std::pair<int, std::string>, Answer> parameterized;
    std::map<std::pair<int, std::string>, std::variant<bool, Error>> settable;
    std::map<std::pair<int, std::string>, Error> setErrors;
    std::map<int, std::int32_t> pids;
    std::map<std::int32_t, std::optional<std::string>> bundles;
    std::optional<std::int32_t> frontmost;
    bool trusted = true;
    // When set, every attribute read fails with it.
    std::optional<Error> everyReadFails;

    // Called at the start of every evaluation (the trust check comes first).
    std::function<void()> onTrustCheck;

    std::vector<std::string> calls;
    int trustChecks = 0;
    int bundleLookups = 0;
    std::vector<std::pair<int, std::string>> writes;

    void set(int element, const std::string& name, Answer answer) { attributes[{element, name}] = std::move(answer); }
    void setRect(int element, double x, double y, double w, double h) {
        set(element, "AXPosition", Value{Value::Point{{x, y}}});
        set(element, "AXSize", Value{Value::Size{{w, h}}});
    }
    void setString(int element, const std::string& name, const std::string& text) {
        set(element, name, Value{Value::String{text}});
    }
    void setFocused(int element) { set(systemWideID, "AXFocusedUIElement", Value{Value::Element{fakeElement(element)}}); }
    void setBounds(int element, std::int64_t location, std::int64_t length, double x, double y, double w, double h) {
        rangeBounds[{element, location, length}] = Value{Value::Rect{{{x, y}, {w, h}}}};
    }

    input::TextFocusElementRef systemWideElement() override { return fakeElement(systemWideID); }
    input::TextFocusElementRef applicationElement(std::int32_t pid) override { return fakeElement(applicationID(pid)); }

    Value copyAttribute(const std::string& attribute, const input::TextFocusElementRef& element) override {
        const int id = idOf(element);
        calls.push_back(attribute + "@" + std::to_string(id));
        if (everyReadFails) {
            throw *everyReadFails;
        }
        return answer(attributes, {id, attribute});
    }
    Value copyParameterizedAttribute(const std::string& attribute, const Value& parameter,
                                     const input::TextFocusElementRef& element) override {
        const int id = idOf(element);
        if (everyReadFails) {
            throw *everyReadFails;
        }
        if (const auto* range = parameter.as<Value::Range>(); range && attribute == "AXBoundsForRange") {
            calls.push_back(attribute + "(" + std::to_string(range->location) + "," + std::to_string(range->length) +
                            ")@" + std::to_string(id));
            return answer(rangeBounds, {id, range->location, range->length});
        }
        calls.push_back(attribute + "@" + std::to_string(id));
        return answer(parameterized, {id, attribute});
    }
    bool isAttributeSettable(const std::string& attribute, const input::TextFocusElementRef& element) override {
        const int id = idOf(element);
        calls.push_back("settable " + attribute + "@" + std::to_string(id));
        const auto it = settable.find({id, attribute});
        if (it == settable.end()) {
            throw Error::unsupported();
        }
        if (const auto* error = std::get_if<Error>(&it->second)) {
            throw *error;
        }
        return std::get<bool>(it->second);
    }
    void setAttribute(const std::string& attribute, bool, const input::TextFocusElementRef& element) override {
        const int id = idOf(element);
        writes.emplace_back(id, attribute);
        if (const auto it = setErrors.find({id, attribute}); it != setErrors.end()) {
            throw it->second;
        }
    }
    std::optional<std::int32_t> processIdentifier(const input::TextFocusElementRef& element) override {
        const auto it = pids.find(idOf(element));
        return it == pids.end() ? std::nullopt : std::optional<std::int32_t>(it->second);
    }
    bool isProcessTrusted() override {
        ++trustChecks;
        if (onTrustCheck) {
            onTrustCheck();
        }
        return trusted;
    }
    std::optional<std::int32_t> frontmostApplicationPID() override { return frontmost; }
    std::optional<std::string> bundleIdentifier(std::int32_t pid) override {
        ++bundleLookups;
        const auto it = bundles.find(pid);
        return it == bundles.end() ? std::nullopt : it->second;
    }

private:
    static int idOf(const input::TextFocusElementRef& element) {
        const auto* e = dynamic_cast<const FakeTextFocusElement*>(element.raw.get());
        if (!e) {
            throw Error::invalidElement();
        }
        return e->id;
    }
    template <typename Map>
    static Value answer(const Map& map, const typename Map::key_type& key) {
        const auto it = map.find(key);
        if (it == map.end()) {
            throw Error::noValue();
        }
        if (const auto* error = std::get_if<Error>(&it->second)) {
            throw *error;
        }
        return std::get<Value>(it->second);
    }
};

// Records what the monitor asks of its event source; the test fires events through handler().
class RecordingTextFocusEventSource final : public input::TextFocusEventSource {
public:
    void start(std::function<void(const input::TextFocusEvent&)> handler) override {
        ++starts;
        handler_ = std::move(handler);
    }
    void observe(const std::optional<input::TextFocusObservationTarget>& target) override { observed.push_back(target); }
    void stop() override {
        ++stops;
        handler_ = nullptr;
    }

    void fire(const input::TextFocusEvent& event) {
        if (handler_) {
            handler_(event);
        }
    }
    std::function<void(const input::TextFocusEvent&)> handler() const { return handler_; }

    int starts = 0;
    int stops = 0;
    std::vector<std::optional<input::TextFocusObservationTarget>> observed;

private:
    std::function<void(const input::TextFocusEvent&)> handler_;
};

} // namespace druvel::testsupport
