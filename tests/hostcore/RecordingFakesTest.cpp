#include "tests/support/FakeSettingsHostPreferences.h"
#include "tests/support/RecordingAddressAnnouncer.h"
#include "tests/support/RecordingClipboardHostService.h"
#include "tests/support/RecordingCursorMonitor.h"
#include "tests/support/RecordingInputInjector.h"
#include "tests/support/RecordingTextFocusMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::testsupport {
namespace {

// The fakes keep the promises of the interfaces they stand in for, so controller tests built on
// them exercise the real contracts.

TEST(RecordingFakes, MonitorsDeliverNothingAfterStop) {
    RecordingCursorMonitor cursor;
    RecordingInputInjector injector;
    injector.setLastApplied(protocol::InputSequence{41});
    std::vector<hostcore::CursorUpdate> updates;
    cursor.start(protocol::DisplayInfo{}, [&] { return injector.lastApplied(); },
                 [&](const hostcore::CursorUpdate& u) { updates.push_back(u); });
    EXPECT_EQ(cursor.readLastApplied(), protocol::InputSequence{41});
    EXPECT_TRUE(cursor.deliver(hostcore::CursorUpdate::shapeAvailability(hostcore::CursorShapeAvailability::available)));
    cursor.stop();
    EXPECT_FALSE(cursor.deliver(hostcore::CursorUpdate::shapeAvailability(hostcore::CursorShapeAvailability::unavailable)));
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(cursor.stops(), 1);

    RecordingTextFocusMonitor focus;
    int reports = 0;
    focus.start(protocol::DisplayInfo{}, [&](const protocol::TextInputFocus&) { ++reports; });
    EXPECT_TRUE(focus.deliver(protocol::TextInputFocus{}));
    focus.stop();
    EXPECT_FALSE(focus.deliver(protocol::TextInputFocus{}));
    EXPECT_EQ(reports, 1);
}

TEST(RecordingFakes, InjectorRecordsCallsInOrder) {
    RecordingInputInjector injector;
    injector.reset();
    injector.setDisplays({protocol::DisplayInfo{}});
    injector.releaseAll();
    using Call = RecordingInputInjector::Call;
    EXPECT_EQ(injector.calls(), (std::vector<Call>{Call::reset, Call::setDisplays, Call::releaseAll}));
    EXPECT_EQ(injector.displays().size(), 1u);
}

TEST(RecordingFakes, ClipboardSyncsKeepTheirLinks) {
    RecordingClipboardHostService service;
    std::vector<std::string> lines;
    hostcore::ClipboardSessionLinks links;
    links.recordEvent = [&](std::string text) { lines.push_back(std::move(text)); };
    auto sync = service.makeSync(protocol::FeatureFlags{0x8C}, links);
    sync->start();
    sync->stop();
    ASSERT_EQ(service.syncs().size(), 1u);
    const auto& made = *service.syncs().front();
    EXPECT_EQ(made.features, protocol::FeatureFlags{0x8C});
    EXPECT_EQ(made.starts(), 1);
    EXPECT_EQ(made.stops(), 1);
    made.links.recordEvent("line");
    EXPECT_EQ(lines, std::vector<std::string>{"line"});
}

TEST(RecordingFakes, AnnouncerAndSettings) {
    RecordingAddressAnnouncer announcer;
    protocol::HostAddress address;
    address.host = "192.0.2.7";
    announcer.setAddresses({address});
    EXPECT_EQ(announcer.announce(57890).front().port, 57890);
    EXPECT_EQ(announcer.currentAddresses(1).front().port, 1);
    EXPECT_EQ(announcer.announcedPorts(), std::vector<std::uint16_t>{57890});

    FakeSettingsHostPreferences settings;
    EXPECT_TRUE(settings.clipboardSyncEnabled());
    settings.setClipboardSyncEnabled(false);
    EXPECT_FALSE(settings.clipboardSyncEnabled());
    EXPECT_EQ(settings.reads(), 2);
}

} // namespace
} // namespace druvel::testsupport
