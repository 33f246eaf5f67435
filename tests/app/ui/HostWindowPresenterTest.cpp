#include "app/ui/HostWindowPresenter.h"

#include "tests/support/FakeWindowBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace druvel::ui {
namespace {

using testsupport::FakeWindowBackend;
using Strings = std::vector<std::string>;

class HostWindowPresenterTest : public ::testing::Test {
protected:
    HostWindowPresenterTest() { backend->presenter = &presenter; }

    static WindowRootView root(HostWindowKind kind) { return WindowRootView{kind, {}, {}, {}}; }

    std::shared_ptr<FakeWindowBackend> backend = std::make_shared<FakeWindowBackend>();
    HostWindowPresenter presenter{backend};
};

TEST_F(HostWindowPresenterTest, OpeningBuildsSizesConfiguresAndShowsInThatOrder) {
    backend->fitting = {300.2, 200.7};
    presenter.open(root(HostWindowKind::pairing));
    EXPECT_EQ(backend->calls, (Strings{"activate", "make pairing", "fit pairing", "size pairing",
                                       "configure pairing", "center pairing", "front pairing"}));
    ASSERT_TRUE(presenter.hasWindow(HostWindowKind::pairing));
    const auto& window = *backend->made.front();
    EXPECT_EQ(window.contentSize, (WindowSize{301, 201 + 16}));
    EXPECT_EQ(window.settings, hostWindowSettings(HostWindowKind::pairing));

    // Opening it again only brings it forward.
    backend->calls.clear();
    presenter.open(root(HostWindowKind::pairing));
    EXPECT_EQ(backend->calls, (Strings{"activate", "front pairing"}));
    EXPECT_EQ(backend->madeCount(HostWindowKind::pairing), 1);
}

TEST_F(HostWindowPresenterTest, EachKindHasItsSettings) {
    struct Case {
        HostWindowKind kind;
        std::string raw, title, identifier;
        std::uint32_t styleMask;
        double extraHeight;
        bool minimumSizeFromContent, floating;
    };
    const std::vector<Case> cases = {
        {HostWindowKind::pairing, "pairing", "Druvel 配對新裝置", "druvel.pairing", 0x3, 16, false, false},
        {HostWindowKind::approval, "approval", "Druvel 允許配對？", "druvel.approval", 0x3, 16, false, true},
        {HostWindowKind::pairedDevices, "pairedDevices", "Druvel 已配對裝置", "druvel.pairedDevices", 0xF, 0, true, false},
        {HostWindowKind::permissions, "permissions", "Druvel 權限設定", "druvel.permissions", 0x3, 16, false, false},
        {HostWindowKind::debug, "debug", "Druvel 偵錯面板", "druvel.debug", 0xF, 0, true, false},
    };
    ASSERT_EQ(cases.size(), allHostWindowKinds.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(allHostWindowKinds[i], c.kind) << "declaration order";
        EXPECT_EQ(rawValue(c.kind), c.raw);
        EXPECT_EQ(hostWindowKind(c.raw), c.kind);
        const auto s = hostWindowSettings(c.kind);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.identifier, c.identifier);
        EXPECT_EQ(s.styleMask, c.styleMask) << c.raw;
        EXPECT_EQ(s.isResizable(), c.styleMask == 0xF);
        EXPECT_EQ(s.extraHeight, c.extraHeight) << c.raw;
        EXPECT_EQ(s.minimumSizeFromContent, c.minimumSizeFromContent) << c.raw;
        EXPECT_EQ(s.floating, c.floating) << c.raw;
    }
    for (const char* other : {"", "Pairing", "settings", "pairing ", "druvel.pairing"}) {
        EXPECT_EQ(hostWindowKind(other), std::nullopt) << other;
    }
}

TEST_F(HostWindowPresenterTest, FittingSizeIsUsedOnlyWhenBothSidesExceedOnePoint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        WindowSize fitting;
        double extra;
        std::optional<WindowSize> size;
    };
    const std::vector<Case> cases = {
        {{0, 0}, 16, std::nullopt},          {{1, 400}, 16, std::nullopt},   {{400, 1}, 16, std::nullopt},
        {{nan, 400}, 0, std::nullopt},       {{1.01, 1.01}, 16, WindowSize{2, 18}},
        {{460, 320}, 0, WindowSize{460, 320}}, {{459.1, 319.9}, 16, WindowSize{460, 336}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostWindowPresenter::contentSize(c.fitting, c.extra), c.size)
            << c.fitting.width << "x" << c.fitting.height;
    }

    // A window whose content has no size keeps the toolkit's default and is still configured.
    backend->fitting = {0, 0};
    presenter.open(root(HostWindowKind::debug));
    EXPECT_EQ(backend->made.front()->contentSize, (WindowSize{100, 100}));
    EXPECT_EQ(backend->calls, (Strings{"activate", "make debug", "fit debug", "configure debug", "center debug",
                                       "front debug"}));
}

TEST_F(HostWindowPresenterTest, CloseHandlerRunsOnceWhenItsWindowClosesAndReopenBuildsANewWindow) {
    int runs = 0;
    presenter.setCloseHandler(HostWindowKind::approval, [&] { ++runs; });
    presenter.open(root(HostWindowKind::approval));
    auto first = backend->made.back();

    backend->userClose(*first);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(presenter.hasWindow(HostWindowKind::approval));
    EXPECT_FALSE(presenter.hasCloseHandler(HostWindowKind::approval));

    // A second notice for the same window, and closing the absent kind, do nothing.
    presenter.windowWillClose(first.get());
    presenter.close(HostWindowKind::approval);
    EXPECT_EQ(runs, 1);

    presenter.open(root(HostWindowKind::approval));
    EXPECT_EQ(backend->madeCount(HostWindowKind::approval), 2);
    EXPECT_NE(presenter.window(HostWindowKind::approval), first);
    // Without a handler the new window closes silently.
    presenter.close(HostWindowKind::approval);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(presenter.hasWindow(HostWindowKind::approval));
}

TEST_F(HostWindowPresenterTest, ForeignOrMissingWindowsChangeNothing) {
    int runs = 0;
    presenter.setCloseHandler(HostWindowKind::pairing, [&] { ++runs; });
    presenter.open(root(HostWindowKind::pairing));

    FakeWindowBackend::Window stranger;   // same kind, another object: identity decides
    stranger.root.kind = HostWindowKind::pairing;
    presenter.windowWillClose(&stranger);
    presenter.windowWillClose(nullptr);
    presenter.close(HostWindowKind::debug);

    EXPECT_TRUE(presenter.hasWindow(HostWindowKind::pairing));
    EXPECT_TRUE(presenter.hasCloseHandler(HostWindowKind::pairing));
    EXPECT_EQ(runs, 0);
}

TEST_F(HostWindowPresenterTest, HandlerRegisteredWhileOpenReplacesTheEarlierOneAndRunsAtClose) {
    Strings ran;
    presenter.setCloseHandler(HostWindowKind::pairing, [&] { ran.push_back("first"); });
    presenter.open(root(HostWindowKind::pairing));
    // The kind is already open: this opening builds nothing, and its handler replaces the first.
    presenter.setCloseHandler(HostWindowKind::pairing, [&] { ran.push_back("second"); });
    presenter.open(root(HostWindowKind::pairing));
    EXPECT_EQ(backend->madeCount(HostWindowKind::pairing), 1);

    presenter.close(HostWindowKind::pairing);
    EXPECT_EQ(ran, Strings{"second"});
}

TEST_F(HostWindowPresenterTest, HandlerMayReopenItsKindWhileTheOldWindowCloses) {
    presenter.setCloseHandler(HostWindowKind::pairing, [&] { presenter.open(root(HostWindowKind::pairing)); });
    presenter.open(root(HostWindowKind::pairing));
    auto first = presenter.window(HostWindowKind::pairing);
    presenter.close(HostWindowKind::pairing);

    ASSERT_TRUE(presenter.hasWindow(HostWindowKind::pairing));
    EXPECT_NE(presenter.window(HostWindowKind::pairing), first);
    EXPECT_EQ(backend->open(HostWindowKind::pairing).size(), 1U);
}

} // namespace
} // namespace druvel::ui
