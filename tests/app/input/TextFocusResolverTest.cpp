#include "app/input/TextFocusResolver.h"

#include "tests/support/FakeTextFocusAccessibility.h"

#include <gtest/gtest.h>

namespace druvel::input {
namespace {

using protocol::DisplayRect;
using protocol::TextInputKind;
using testsupport::FakeTextFocusAccessibility;
using testsupport::fakeElement;
using Value = TextFocusAXValue;
namespace R = TextFocusResolver;

constexpr int field = 1;
constexpr std::int32_t pid = 42;

struct KindCase {
    const char* name;
    std::function<void(FakeTextFocusAccessibility&)> setup;
    std::optional<std::int32_t> pid;
    TextInputKind expected;
};

TEST(TextFocusResolverTest, KindRulesApplyInOrder) {
    const auto role = [](const char* r) {
        return [r](FakeTextFocusAccessibility& ax) { ax.setString(field, "AXRole", r); };
    };
    const auto with = [](std::function<void(FakeTextFocusAccessibility&)> a,
                         std::function<void(FakeTextFocusAccessibility&)> b) {
        return [a, b](FakeTextFocusAccessibility& ax) {
            a(ax);
            b(ax);
        };
    };
    const auto settable = [](bool value) {
        return [value](FakeTextFocusAccessibility& ax) { ax.settable[{field, "AXValue"}] = value; };
    };
    const auto settableUnreadable = [](FakeTextFocusAccessibility& ax) {
        ax.settable[{field, "AXValue"}] = TextFocusAXError::failure(-25200);
    };
    const auto terminal = [](FakeTextFocusAccessibility& ax) { ax.bundles[pid] = "com.apple.Terminal"; };
    const auto editor = [](FakeTextFocusAccessibility& ax) { ax.bundles[pid] = "org.example.editor"; };

    const std::vector<KindCase> cases = {
        {"secure subrole on a text field", with(role("AXTextField"), [](auto& ax) {
             ax.setString(field, "AXSubrole", "AXSecureTextField");
         }), pid, TextInputKind::secure},
        {"secure role", role("AXSecureTextField"), pid, TextInputKind::secure},
        {"search subrole outside the single-line roles", with(role("AXGroup"), [](auto& ax) {
             ax.setString(field, "AXSubrole", "AXSearchField");
         }), pid, TextInputKind::singleLine},
        {"text field not settable", with(role("AXTextField"), settable(false)), pid, TextInputKind::none},
        {"text field settable unreadable", with(role("AXTextField"), settableUnreadable), pid, TextInputKind::singleLine},
        {"combo box", with(role("AXComboBox"), settable(true)), pid, TextInputKind::singleLine},
        {"terminal text area, neither settable nor editable", with(with(role("AXTextArea"), settable(false)), terminal),
         pid, TextInputKind::multiLine},
        {"the same text area elsewhere", with(with(role("AXTextArea"), settable(false)), editor), pid,
         TextInputKind::none},
        {"text area without a process", with(role("AXTextArea"), settable(false)), std::nullopt, TextInputKind::none},
        {"text area settable undetermined", with(role("AXTextArea"), settableUnreadable), pid, TextInputKind::multiLine},
        {"text area not settable but editable", with(with(role("AXTextArea"), settable(false)), [](auto& ax) {
             ax.set(field, "AXEditable", Value{Value::Bool{true}});
         }), pid, TextInputKind::multiLine},
        {"group not editable, settable undetermined", with(role("AXGroup"), settableUnreadable), pid,
         TextInputKind::none},
        {"group with an editable ancestor", with(role("AXGroup"), [](auto& ax) {
             ax.set(field, "AXEditableAncestor", Value{Value::Element{fakeElement(7)}});
         }), pid, TextInputKind::multiLine},
        {"group whose editable ancestor is not an element", with(role("AXGroup"), [](auto& ax) {
             ax.set(field, "AXEditableAncestor", Value{Value::Bool{true}});
         }), pid, TextInputKind::none},
        {"web area settable", with(role("AXWebArea"), settable(true)), pid, TextInputKind::multiLine},
        {"button", role("AXButton"), pid, TextInputKind::none},
        {"no role at all", [](auto&) {}, pid, TextInputKind::none},
        {"role that is not a string", [](auto& ax) { ax.set(field, "AXRole", Value{Value::Number{1}}); }, pid,
         TextInputKind::none},
    };
    for (const KindCase& c : cases) {
        FakeTextFocusAccessibility ax;
        c.setup(ax);
        const R::BundleIdentifierLookup lookup = [&ax](std::int32_t p) { return ax.bundleIdentifier(p); };
        EXPECT_EQ(R::kind(ax, lookup, fakeElement(field), c.pid), c.expected) << c.name;
    }
}

TEST(TextFocusResolverTest, BundleLookupOnlyForTextAreasOfAKnownProcess) {
    FakeTextFocusAccessibility ax;
    int lookups = 0;
    const R::BundleIdentifierLookup lookup = [&](std::int32_t) {
        ++lookups;
        return std::optional<std::string>("org.alacritty");
    };
    ax.setString(field, "AXRole", "AXTextField");
    R::kind(ax, lookup, fakeElement(field), pid);
    EXPECT_EQ(lookups, 0);
    ax.setString(field, "AXRole", "AXTextArea");
    R::kind(ax, lookup, fakeElement(field), std::nullopt);
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(R::kind(ax, lookup, fakeElement(field), pid), TextInputKind::multiLine);
    EXPECT_EQ(lookups, 1);
}

TEST(TextFocusResolverTest, OnlyPermissionAndBusyLeaveTheResolver) {
    const std::vector<std::pair<TextFocusAXError, std::optional<R::Failure>>> cases = {
        {TextFocusAXError::apiDisabled(), R::Failure::permission},
        {TextFocusAXError::cannotComplete(), R::Failure::busy},
        {TextFocusAXError::noValue(), std::nullopt},
        {TextFocusAXError::unsupported(), std::nullopt},
        {TextFocusAXError::invalidElement(), std::nullopt},
        {TextFocusAXError::failure(-25200), std::nullopt},
    };
    for (const auto& [error, expected] : cases) {
        FakeTextFocusAccessibility ax;
        ax.everyReadFails = error;
        std::optional<R::Failure> raised;
        try {
            EXPECT_EQ(R::elementFrame(ax, {}, fakeElement(field)), std::nullopt);
            EXPECT_EQ(R::kind(ax, {}, fakeElement(field), pid), TextInputKind::none);
        } catch (const R::FailureError& failure) {
            raised = failure.failure;
        }
        EXPECT_EQ(raised, expected) << error.description();
    }
}

TEST(TextFocusResolverTest, FocusedElementFallsBackToTheFrontmostApplication) {
    FakeTextFocusAccessibility ax;
    EXPECT_EQ(R::focusedElement(ax, {}), std::nullopt); // nothing focused, no frontmost application

    ax.frontmost = pid;
    ax.set(FakeTextFocusAccessibility::applicationID(pid), "AXFocusedUIElement", Value{Value::Element{fakeElement(5)}});
    EXPECT_EQ(R::focusedElement(ax, {}), fakeElement(5));

    // A system-wide answer that is not an element also falls back.
    ax.set(FakeTextFocusAccessibility::systemWideID, "AXFocusedUIElement", Value{Value::String{"x"}});
    EXPECT_EQ(R::focusedElement(ax, {}), fakeElement(5));

    ax.setFocused(9);
    EXPECT_EQ(R::focusedElement(ax, {}), fakeElement(9));

    ax.set(FakeTextFocusAccessibility::systemWideID, "AXFocusedUIElement", TextFocusAXError::cannotComplete());
    EXPECT_THROW(R::focusedElement(ax, {}), R::FailureError);
}

TEST(TextFocusResolverTest, ElementFrameNeedsAPointAndAPositiveFiniteSize) {
    struct Case {
        double x, y, w, h;
        bool hasFrame;
    };
    for (const Case& c : std::vector<Case>{{10, 20, 100, 30, true},
                                           {10, 20, 0, 30, false},
                                           {10, 20, 100, 0, false},
                                           {10, 20, -5, 30, false},
                                           {std::nan(""), 20, 100, 30, false},
                                           {10, 20, INFINITY, 30, false}}) {
        FakeTextFocusAccessibility ax;
        ax.setRect(field, c.x, c.y, c.w, c.h);
        const auto frame = R::elementFrame(ax, {}, fakeElement(field));
        EXPECT_EQ(frame.has_value(), c.hasFrame) << c.x << " " << c.w << " " << c.h;
        if (frame) {
            EXPECT_EQ(*frame, (DisplayRect{{c.x, c.y}, {c.w, c.h}}));
        }
    }
    FakeTextFocusAccessibility ax;
    ax.set(field, "AXPosition", Value{Value::Size{{1, 2}}}); // wrong type
    ax.set(field, "AXSize", Value{Value::Size{{100, 30}}});
    EXPECT_EQ(R::elementFrame(ax, {}, fakeElement(field)), std::nullopt);
}

TEST(TextFocusResolverTest, CaretFromTheSelectedRangeTriesThreeRanges) {
    const auto selected = [](FakeTextFocusAccessibility& ax, std::int64_t location) {
        ax.set(field, "AXSelectedTextRange", Value{Value::Range{location, 3}});
    };
    {
        // Empty range at the caret: a zero-width rectangle widens to 2 points.
        FakeTextFocusAccessibility ax;
        selected(ax, 5);
        ax.setBounds(field, 5, 0, 50, 10, 0, 16);
        EXPECT_EQ(R::caretFromSelectedRange(ax, {}, fakeElement(field), 20), (DisplayRect{{50, 10}, {2, 16}}));
    }
    {
        // A rectangle with a width keeps it; zero height takes the fallback height.
        FakeTextFocusAccessibility ax;
        selected(ax, 5);
        ax.setBounds(field, 5, 0, 50, 10, 3, 0);
        EXPECT_EQ(R::caretFromSelectedRange(ax, {}, fakeElement(field), 20), (DisplayRect{{50, 10}, {3, 20}}));
    }
    {
        // The character at the caret: its left edge, 2 points wide.
        FakeTextFocusAccessibility ax;
        selected(ax, 5);
        ax.setBounds(field, 5, 1, 60, 10, 8, 16);
        EXPECT_EQ(R::caretFromSelectedRange(ax, {}, fakeElement(field), 20), (DisplayRect{{60, 10}, {2, 16}}));
    }
    {
        // The character before the caret: its right edge.
        FakeTextFocusAccessibility ax;
        selected(ax, 5);
        ax.setBounds(field, 4, 1, 100, 10, 7, 16);
        EXPECT_EQ(R::caretFromSelectedRange(ax, {}, fakeElement(field), 20), (DisplayRect{{107, 10}, {2, 16}}));
        EXPECT_EQ(ax.calls, (std::vector<std::string>{"AXSelectedTextRange@1", "AXBoundsForRange(5,0)@1",
                                                       "AXBoundsForRange(5,1)@1", "AXBoundsForRange(4,1)@1"}));
    }
    {
        // At location 0 (and below) there is no character before.
        FakeTextFocusAccessibility ax;
        selected(ax, -2);
        EXPECT_EQ(R::caretFromSelectedRange(ax, {}, fakeElement(field), 20), std::nullopt);
        EXPECT_EQ(ax.calls, (std::vector<std::string>{"AXSelectedTextRange@1", "AXBoundsForRange(0,0)@1",
                                                       "AXBoundsForRange(0,1)@1"}));
    }
    {
        // Unusable rectangles count as none.
        FakeTextFocusAccessibility ax;
        selected(ax, 5);
        ax.setBounds(field, 5, 0, 50, 10, 0, 0);
        ax.setBounds(field, 5, 1, 50, 10, -1, 16);
        ax.rangeBounds[{field, 4, 1}] = Value{Value::Point{{1, 1}}};
        EXPECT_EQ(R::caretFromSelectedRange(ax, {}, fakeElement(field), 20), std::nullopt);
    }
    {
        FakeTextFocusAccessibility ax;
        ax.set(field, "AXSelectedTextRange", Value{Value::Number{5}});
        EXPECT_EQ(R::caretFromSelectedRange(ax, {}, fakeElement(field), 20), std::nullopt);
    }
}

TEST(TextFocusResolverTest, CaretFromTextMarkers) {
    const DisplayRect frame{{100, 100}, {300, 40}};
    const auto markers = [](FakeTextFocusAccessibility& ax, std::optional<DisplayRect> bounds) {
        ax.set(field, "AXSelectedTextMarkerRange",
               Value{Value::Opaque{TextFocusOpaqueValue{std::make_shared<testsupport::FakeTextFocusElement>(99)}}});
        if (bounds) {
            ax.parameterized[{field, "AXBoundsForTextMarkerRange"}] = Value{Value::Rect{*bounds}};
        }
    };
    struct Case {
        const char* name;
        std::optional<DisplayRect> bounds;
        std::optional<DisplayRect> frame;
        double fallback;
        std::optional<DisplayRect> expected;
    };
    const std::vector<Case> cases = {
        {"insertion point", DisplayRect{{120, 110}, {0, 18}}, frame, 24, DisplayRect{{120, 110}, {2, 18}}},
        {"bounds within 1 point of the frame", DisplayRect{{100.5, 99.5}, {301, 40.9}}, frame, 24, std::nullopt},
        {"the same bounds without a frame", DisplayRect{{100.5, 99.5}, {301, 40.9}}, std::nullopt, 17,
         DisplayRect{{100.5, 99.5}, {2, 17}}},
        {"a selection 40 tall, capped at the fallback", DisplayRect{{120, 100}, {50, 40}}, DisplayRect{{0, 0}, {500, 500}},
         20, DisplayRect{{120, 100}, {2, 20}}},
        {"a selection 40 tall, capped at 17", DisplayRect{{120, 100}, {50, 40}}, DisplayRect{{0, 0}, {500, 500}}, 10,
         DisplayRect{{120, 100}, {2, 17}}},
        {"zero height takes the fallback", DisplayRect{{120, 100}, {0.5, 0}}, frame, 24, DisplayRect{{120, 100}, {2, 24}}},
        {"unusable bounds", DisplayRect{{120, 100}, {0, 0}}, frame, 24, std::nullopt},
        {"no bounds", std::nullopt, frame, 24, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeTextFocusAccessibility ax;
        markers(ax, c.bounds);
        EXPECT_EQ(R::caretFromTextMarkers(ax, {}, fakeElement(field), c.frame, c.fallback), c.expected) << c.name;
    }
    FakeTextFocusAccessibility ax;
    ax.set(field, "AXSelectedTextMarkerRange", Value{Value::Range{1, 1}});
    ax.parameterized[{field, "AXBoundsForTextMarkerRange"}] = Value{Value::Rect{{{1, 1}, {0, 10}}}};
    EXPECT_EQ(R::caretFromTextMarkers(ax, {}, fakeElement(field), frame, 24), std::nullopt);
}

} // namespace
} // namespace druvel::input
