#include "app/session/PeerText.h"
#include "app/ui/HostAppModel.h"
#include "app/ui/HostWindowKind.h"
#include "app/ui/PairedDevicesView.h"
#include "app/uiqt/MenuBarPanel.h"
#include "app/uiqt/PairedDevicesWidget.h"
#include "app/uiqt/PermissionOnboardingWidget.h"
#include "app/uiqt/QtMainQueue.h"
#include "app/uiqt/SettingsWidgets.h"
#include "platform/InMemoryPreferencesStore.h"
#include "tests/support/FakeSettingsLoginItem.h"
#include "app/uiqt/TrayFallbackWindow.h"
#include "app/uiqt/TrayItem.h"
#include "tests/app/uiqt/GalleryShot.h"
#include "tests/app/uiqt/SymbolPixels.h"
#include "app/uiqt/ContentWidgets.h"
#include "platform/Hex.h"
#include "tests/support/FakeHostControllerPort.h"
#include "tests/support/FakeHostServices.h"
#include "tests/support/FakeWindowBackend.h"

#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace druvel::uiqt {
namespace {

using Strings = std::vector<std::string>;

class TaggedDates final : public ui::PeerDateText {
public:
    std::string absolute(platform::Date date) const override {
        return "A" + std::to_string(static_cast<long long>(date.sinceReferenceDate));
    }
    std::string relative(platform::Date date, platform::Date) const override {
        return "R" + std::to_string(static_cast<long long>(date.sinceReferenceDate));
    }
};

// The settings window's presenter over the Qt backend, with a login item that waits for approval.
// Preferences in memory that refuse every write while `refuseWrites` holds, as a read-only
// configuration folder does.
class RefusablePreferencesStore final : public platform::PreferencesStore {
public:
    bool refuseWrites = false;

    std::optional<nlohmann::json> value(std::string_view key) const override { return inner_.value(key); }
    void setValue(std::string_view key, nlohmann::json value) override {
        refuseIfAsked();
        inner_.setValue(key, std::move(value));
    }
    void removeValue(std::string_view key) override {
        refuseIfAsked();
        inner_.removeValue(key);
    }

private:
    void refuseIfAsked() const {
        if (refuseWrites) {
            throw std::system_error(std::make_error_code(std::errc::read_only_file_system), "writing preferences");
        }
    }
    platform::InMemoryPreferencesStore inner_;
};

struct SettingsWindowSetup {
    SettingsWindowSetup() {
        loginItem->currentStatus = ui::SettingsLoginItemStatus::requiresApproval;
        windowBackend->setObservers([this](const ui::SettingsWindow* w) { presenter.windowWillClose(w); },
                                    [this] { presenter.windowDidBecomeKey(); });
    }
    std::shared_ptr<testsupport::FakeSettingsLoginItem> loginItem =
        std::make_shared<testsupport::FakeSettingsLoginItem>();
    std::shared_ptr<RefusablePreferencesStore> store = std::make_shared<RefusablePreferencesStore>();
    std::shared_ptr<ui::SettingsStorePreferences> preferences = std::make_shared<ui::SettingsStorePreferences>(store);
    std::shared_ptr<QtSettingsWindowBackend> windowBackend = std::make_shared<QtSettingsWindowBackend>();
    ui::SettingsWindowPresenter presenter{
        [this] { return std::make_shared<ui::SettingsMacModel>(loginItem, preferences); }, windowBackend,
        std::make_shared<TaggedDates>(), ui::appVersionText(nlohmann::json{{"CFBundleShortVersionString", "1.2"}})};
};

class ContentWidgetsTest : public ::testing::Test {
protected:
    ContentWidgetsTest() {
        ui::HostAppModel::Dependencies deps;
        deps.controller = controller;
        deps.hostName = "Studio";
        deps.permissionProvider = permissions;
        deps.mainQueue = mainQueue;
        deps.windowBackend = backend;
        model = ui::HostAppModel::make(std::move(deps));
        backend->presenter = &model->windows();
        s = ui::HostAppModel::initialSnapshot("Studio");
        s.listener = hostcore::HostListenerStatus::listening(57890);
        s.permissions = protocol::HostPermissionState{0x3};
    }
    ~ContentWidgetsTest() override { QApplication::processEvents(); }

    static security::PairedPeer peer(std::string name, std::uint8_t seed, std::optional<double> lastSeen = {}) {
        security::PairedPeer p;
        p.publicKey.rawRepresentation.assign(32, seed);
        for (int i = 0; i < 32; ++i) {
            p.fingerprint.bytes.push_back(static_cast<std::uint8_t>(seed + i));
        }
        p.name = std::move(name);
        p.pairedAt = platform::Date{1000};
        if (lastSeen) {
            p.lastSeen = platform::Date{*lastSeen};
        }
        return p;
    }
    static hostcore::ClientConnectionSnapshot connection(std::string fingerprint) {
        hostcore::ClientConnectionSnapshot c;
        c.clientName = "<b>Ada</b>";
        c.deviceModel = "iPhone15,2";
        c.fingerprint = std::move(fingerprint);
        c.connectedAt = platform::Date{5000};
        return c;
    }
    void publish() { model->apply(s); }
    Strings operations() const {
        Strings ops;
        for (const auto& call : controller->calls()) {
            if (call != "setSnapshotHandler" && call != "start") {
                ops.push_back(call);
            }
        }
        return ops;
    }
    template <typename T>
    static T* child(QWidget& root, const QString& name) {
        return root.findChild<T*>(name);
    }

    std::shared_ptr<testsupport::FakeHostControllerPort> controller =
        std::make_shared<testsupport::FakeHostControllerPort>();
    std::shared_ptr<testsupport::FakePermissionProvider> permissions =
        std::make_shared<testsupport::FakePermissionProvider>();
    std::shared_ptr<QtMainQueue> mainQueue = std::make_shared<QtMainQueue>("main");
    std::shared_ptr<testsupport::FakeWindowBackend> backend = std::make_shared<testsupport::FakeWindowBackend>();
    std::shared_ptr<ui::HostAppModel> model;
    hostcore::HostSessionSnapshot s;
};

TEST_F(ContentWidgetsTest, PairedDevicesRowsFollowSnapshotsWithNamesAsPlainText) {
    PairedDevicesWidget widget(std::make_shared<ui::PairedDevicesView>(model, std::make_shared<TaggedDates>()),
                               [] { return platform::Date{9000}; });
    EXPECT_NE(child<QWidget>(widget, "pairedDevices.placeholder"), nullptr);
    EXPECT_NE(child<QPushButton>(widget, "pairedDevices.placeholder.pair"), nullptr);
    EXPECT_NE(child<QPushButton>(widget, "pairedDevices.footer.pair"), nullptr);
    EXPECT_NE(child<QLabel>(widget, "pairedDevices.footer.note"), nullptr);

    s.pairedPeers = {peer("<b>Eve</b> &amp; co", 0x10), peer("Bob", 0x20, 8000)};
    s.connection = connection("10111213");
    publish();
    QApplication::processEvents();  // the old content goes after the event
    EXPECT_EQ(child<QWidget>(widget, "pairedDevices.placeholder"), nullptr);
    auto* first = child<QWidget>(widget, "pairedDevices.row.0");
    auto* second = child<QWidget>(widget, "pairedDevices.row.1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto* name = child<QLabel>(*first, "name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("<b>Eve</b> &amp; co"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    ASSERT_NE(child<QLabel>(*first, "badge"), nullptr);
    EXPECT_EQ(child<QLabel>(*first, "badge")->text(), QStringLiteral("已連線"));
    EXPECT_EQ(child<QLabel>(*second, "badge"), nullptr);
    EXPECT_EQ(child<QLabel>(*first, "dates")->text(), QStringLiteral("配對於 A1000"));
    EXPECT_EQ(child<QLabel>(*second, "dates")->text(), QStringLiteral("配對於 A1000 · 上次連線 R8000"));
    EXPECT_EQ(child<QLabel>(*second, "fingerprint")->text(), QStringLiteral("指紋 20212223"));
}

TEST_F(ContentWidgetsTest, RemovalDialogCancelEscapeAndRemove) {
    auto view = std::make_shared<ui::PairedDevicesView>(model, std::make_shared<TaggedDates>());
    PairedDevicesWidget widget(view);
    s.pairedPeers = {peer("<i>Ada</i>", 0x10), peer("Bob", 0x20)};
    s.connection = connection("10111213");
    publish();
    QApplication::processEvents();
    auto removeOn = [&](int row) {
        auto* rowWidget = child<QWidget>(widget, QStringLiteral("pairedDevices.row.%1").arg(row));
        ASSERT_NE(rowWidget, nullptr);
        child<QPushButton>(*rowWidget, "remove")->click();
    };

    removeOn(1);
    ASSERT_NE(widget.dialog(), nullptr);
    EXPECT_EQ(widget.dialog()->informativeText(), QStringLiteral("之後需要重新配對才能從這支 iPhone 連線。"));
    widget.dialog()->findChild<QPushButton*>("pairedDevices.confirm.cancel")->click();
    QApplication::processEvents();
    EXPECT_EQ(widget.dialog(), nullptr);
    EXPECT_FALSE(view->showsDialog());

    removeOn(0);
    ASSERT_NE(widget.dialog(), nullptr);
    EXPECT_EQ(widget.dialog()->text(), QStringLiteral("移除「<i>Ada</i>」？"));
    EXPECT_EQ(widget.dialog()->textFormat(), Qt::PlainText);
    EXPECT_EQ(widget.dialog()->informativeText(), QStringLiteral("「<i>Ada</i>」目前已連線，移除後會立即中斷。"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget.dialog(), &escape);
    QApplication::processEvents();
    EXPECT_EQ(widget.dialog(), nullptr);
    EXPECT_TRUE(operations().empty());

    removeOn(1);
    widget.dialog()->findChild<QPushButton*>("pairedDevices.confirm.remove")->click();
    QApplication::processEvents();
    EXPECT_EQ(operations(), Strings{"remove " + platform::hexEncode(s.pairedPeers[1].publicKey.rawRepresentation)});
}

TEST_F(ContentWidgetsTest, MenuPanelRowsCardAndShortcuts) {
    Strings commands;
    auto menu = std::make_shared<ui::MenuBarController>(
        model, ui::MenuBarCommands{[&] { commands.push_back("settings"); }, [&] { commands.push_back("quit"); }});
    platform::Date now{5059};
    MenuBarPanel panel(menu, [&] { return now; });
    panel.show();
    QApplication::processEvents();
    EXPECT_EQ(panel.width(), 320);
    EXPECT_EQ(panel.findChild<QWidget*>("menu.card"), nullptr);
    EXPECT_EQ(panel.findChild<QWidget*>("menu.row.disconnect"), nullptr);
    EXPECT_EQ(panel.findChild<QLabel*>("menu.header.host")->text(), QStringLiteral("Druvel · Studio"));

    s.pairedPeers = {peer("Bob", 0x20), peer("Cy", 0x30), peer("Di", 0x40)};
    s.connection = connection("20212223");
    publish();
    QApplication::processEvents();
    ASSERT_NE(panel.findChild<QWidget*>("menu.card"), nullptr);
    EXPECT_EQ(panel.findChild<QLabel*>("menu.card.name")->text(), QStringLiteral("<b>Ada</b>"));
    EXPECT_EQ(panel.findChild<QLabel*>("menu.card.name")->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel.findChild<QLabel*>("menu.card.elapsed")->text(), QStringLiteral("0:59"));
    now = platform::Date{5000 + 3600};
    panel.tick();
    EXPECT_EQ(panel.findChild<QLabel*>("menu.card.elapsed")->text(), QStringLiteral("1:00:00"));
    EXPECT_EQ(panel.findChild<QLabel*>("menu.row.pairedDevices.detail")->text(), QStringLiteral("3"));
    EXPECT_EQ(panel.findChild<QLabel*>("menu.row.settings.shortcut")->text(),
              QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText));

    panel.findChild<QPushButton*>("menu.row.disconnect")->click();
    panel.findChild<QPushButton*>("menu.row.settings")->click();
    EXPECT_EQ(operations(), Strings{"disconnect"});
    EXPECT_EQ(commands, Strings{"settings"});

    // Ctrl+Q on the shown panel quits.
    QKeyEvent quit(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QApplication::sendEvent(&panel, &quit);
    QApplication::sendEvent(&panel, &press);
    panel.hide();
    EXPECT_EQ(commands, (Strings{"settings", "quit"}));
}

// The connected phone is green and every other one is not; the hand of a pending approval is
// orange, and so is the header's symbol while it asks for attention. Read from the drawn pixels.
TEST_F(ContentWidgetsTest, DeviceAndApprovalSymbolsAreDrawnInTheirColours) {
    const QColor green = contentColor(ui::ContentColor::green, nullptr);
    const QColor orange = contentColor(ui::ContentColor::orange, nullptr);
    PairedDevicesWidget devices(std::make_shared<ui::PairedDevicesView>(model, std::make_shared<TaggedDates>()),
                                [] { return platform::Date{9000}; });
    MenuBarPanel panel(std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{}));
    panel.show();
    s.pairedPeers = {peer("Ada", 0x10), peer("Bob", 0x20)};
    s.connection = connection("10111213");
    hostcore::PairingApprovalRequest request;
    request.id = protocol::UUID::random();
    request.clientName = "Cy";
    request.fingerprint = "30313233";
    request.deadline = platform::Date{6000};
    s.approval = request;
    publish();
    QApplication::processEvents();

    auto rowSymbol = [&](int row) {
        auto* rowWidget = child<QWidget>(devices, QStringLiteral("pairedDevices.row.%1").arg(row));
        return rowWidget != nullptr ? labelSymbol(child<QLabel>(*rowWidget, "symbol")) : QImage();
    };
    EXPECT_GT(shareInColor(rowSymbol(0), green), 0.5);
    EXPECT_EQ(shareInColor(rowSymbol(1), green), 0.0);
    EXPECT_GT(shareInColor(rowSymbol(1), contentColor(ui::ContentColor::secondary, &devices)), 0.5);

    EXPECT_GT(shareInColor(labelSymbol(child<QLabel>(panel, "menu.banner.symbol")), orange), 0.5);
    EXPECT_GT(shareInColor(labelSymbol(child<QLabel>(panel, "menu.header.symbol")), orange), 0.5);
    // The card's phone is in the secondary colour.
    EXPECT_GT(shareInColor(labelSymbol(child<QLabel>(panel, "menu.card.symbol")),
                           contentColor(ui::ContentColor::secondary, &panel)),
              0.5);

    // Nobody connected any more: no phone is green.
    s.connection.reset();
    publish();
    QApplication::processEvents();
    EXPECT_EQ(shareInColor(rowSymbol(0), green), 0.0);
    panel.hide();
}

TEST_F(ContentWidgetsTest, ShownPanelFollowsTheHeightOfItsContent) {
    publish();
    MenuBarPanel panel(std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{}));
    panel.show();
    QApplication::processEvents();
    const int idle = panel.height();
    s.connection = connection("20212223");
    publish();
    QApplication::processEvents();
    const int connected = panel.height();
    EXPECT_GT(connected, idle + 60);  // the connection card and the disconnect row
    s.connection.reset();
    publish();
    QApplication::processEvents();
    EXPECT_EQ(panel.height(), idle);
    panel.hide();
}

// While streaming the card's figures change with every frame the host sends: the open menu applies
// them once a second, in place and with the newest values, and a row being clicked stays the same
// widget, also when a banner comes. Every other change shows at once.
TEST_F(ContentWidgetsTest, CardFiguresChangeInPlaceOnceASecondAndRowsStay) {
    s.connection = connection("20212223");
    s.connection->sentFPS = 30;
    s.connection->pipeline = hostcore::HostPipelineStatus::running();
    publish();
    platform::Date now{5059};
    MenuBarPanel panel(std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{}), [&] { return now; });
    panel.show();
    QApplication::processEvents();
    QPointer<QPushButton> row = panel.findChild<QPushButton*>("menu.row.settings");
    ASSERT_FALSE(row.isNull());
    const auto metric = [&](int index) {
        return panel.findChild<QWidget*>(QStringLiteral("menu.card.metric.%1").arg(index))
            ->findChild<QLabel*>("value")
            ->text()
            .toStdString();
    };
    const auto elapsed = [&] { return panel.findChild<QLabel*>("menu.card.elapsed")->text().toStdString(); };
    const auto latency = [&] { return panel.findChild<QLabel*>("menu.card.latency"); };
    EXPECT_EQ(metric(1), "30 fps");
    EXPECT_EQ(elapsed(), "0:59");
    auto* timer = panel.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive()) << "the shown card's second";
    EXPECT_EQ(timer->interval(), 1000);

    // A burst of figures within one second: none is drawn before the tick, which draws the last.
    transport::TransportStats stats;
    for (int fps = 24; fps < 54; ++fps) {
        s.connection->sentFPS = fps;
        stats.smoothedRTTMicroseconds = 1000 * fps;
        stats.sendBitrate = 10'000.0 * fps;
        s.connection->stats = stats;
        publish();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(metric(1), "30 fps") << "drawn before the second was over, at " << fps;
    }
    now = platform::Date{5060};
    panel.tick();
    EXPECT_EQ(metric(0), ui::connectionCard(*s.connection, std::nullopt, now).metrics[0].value);
    EXPECT_EQ(metric(1), "53 fps");
    EXPECT_EQ(metric(2), ui::connectionCard(*s.connection, std::nullopt, now).metrics[2].value);
    EXPECT_EQ(elapsed(), "1:00");
    EXPECT_FALSE(row.isNull());

    // A latency report brings a line to the card: that is no figure of the card but a part that
    // comes, shown at once; its next values wait for the tick like the others.
    protocol::LatencyReport report;
    report.glassToGlassP50 = 40'000;
    report.glassToGlassP95 = 90'000;
    s.latestLatency = report;
    publish();
    ASSERT_NE(latency(), nullptr);
    EXPECT_FALSE(latency()->isHidden());
    const QString firstLatency = latency()->text();
    report.glassToGlassP50 = 41'000;
    s.latestLatency = report;
    publish();
    EXPECT_EQ(latency()->text(), firstLatency);
    panel.tick();
    EXPECT_NE(latency()->text(), firstLatency);

    // A banner that comes is no figure: at once, the row being the same widget.
    hostcore::PairingApprovalRequest request;
    request.id = protocol::UUID::random();
    request.clientName = "Eve";
    s.approval = request;
    s.connection->sentFPS = 12;
    publish();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(panel.findChild<QWidget*>("menu.banner"), nullptr);
    EXPECT_EQ(row.data(), panel.findChild<QPushButton*>("menu.row.settings"));
    EXPECT_EQ(metric(1), "12 fps") << "a change drawn at once brings the figures of the moment";
    panel.hide();
    EXPECT_FALSE(timer->isActive()) << "a closed menu has no second to count";
}

// The closed menu does no work for a change of the model, and shows the newest state as it opens.
TEST_F(ContentWidgetsTest, AClosedMenuFollowsNothingAndCatchesUpAsItOpens) {
    publish();
    MenuBarPanel panel(std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{}),
                       [] { return platform::Date{5059}; });
    const auto title = [&] { return panel.findChild<QLabel*>("menu.header.title")->text().toStdString(); };
    const std::string idle = title();
    auto* timer = panel.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);

    s.connection = connection("20212223");
    s.connection->pipeline = hostcore::HostPipelineStatus::running();
    for (int fps = 1; fps <= 10; ++fps) {
        s.connection->sentFPS = fps;
        publish();
    }
    EXPECT_EQ(title(), idle);
    EXPECT_EQ(panel.findChild<QWidget*>("menu.card"), nullptr);
    EXPECT_FALSE(timer->isActive());

    panel.show();
    QApplication::processEvents();
    EXPECT_NE(title(), idle);
    ASSERT_NE(panel.findChild<QWidget*>("menu.card"), nullptr);
    EXPECT_EQ(panel.findChild<QWidget*>("menu.card.metric.1")->findChild<QLabel*>("value")->text().toStdString(),
              "10 fps");
    EXPECT_TRUE(timer->isActive());
    panel.hide();
    EXPECT_FALSE(timer->isActive());
}

// The tray's menu is open when a phone connects, and again when the connection is lost: the same
// menu stays on the screen with the rows of the moment, and the rows it showed before are the same
// widgets (a click on one of them lands).
TEST_F(ContentWidgetsTest, OpenMenuStaysOpenWithNewRowsWhenTheConnectionChanges) {
    publish();
    MenuBarPanel panel(std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{}));
    panel.setWindowFlags(Qt::Popup);
    panel.show();
    QApplication::processEvents();
    ASSERT_TRUE(panel.isVisible());
    std::vector<std::pair<QString, QPointer<QPushButton>>> before;
    for (const char* name : {"pairNewDevice", "pairedDevices", "permissions", "settings", "debugPanel", "quit"}) {
        const QString objectName = QStringLiteral("menu.row.") + QLatin1String(name);
        before.emplace_back(objectName, panel.findChild<QPushButton*>(objectName));
        ASSERT_FALSE(before.back().second.isNull()) << name;
    }
    const auto rowsStay = [&] {
        for (const auto& [name, row] : before) {
            EXPECT_FALSE(row.isNull()) << name.toStdString();
            EXPECT_EQ(row.data(), panel.findChild<QPushButton*>(name)) << name.toStdString();
            EXPECT_TRUE(row && row->isVisible()) << name.toStdString();
        }
    };
    const auto shownTitle = [&] { return panel.findChild<QLabel*>("menu.header.title")->text().toStdString(); };
    const std::string idle = shownTitle();

    // The change is published and everything it posted (deferred deletions included) has run: the
    // same panel is still the open popup and the rows shown before are the same widgets.
    const auto publishAndSettle = [&] {
        publish();
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_TRUE(panel.isVisible());
        EXPECT_EQ(QApplication::activePopupWidget(), &panel);
        rowsStay();
    };
    s.connection = connection("20212223");
    publishAndSettle();
    auto* disconnect = panel.findChild<QPushButton*>("menu.row.disconnect");
    ASSERT_NE(disconnect, nullptr);
    EXPECT_TRUE(disconnect->isVisible());
    ASSERT_NE(panel.findChild<QWidget*>("menu.card"), nullptr);
    EXPECT_TRUE(panel.findChild<QWidget*>("menu.card")->isVisible());
    EXPECT_EQ(panel.findChild<QLabel*>("menu.card.name")->text(), QStringLiteral("<b>Ada</b>"));
    EXPECT_NE(shownTitle(), idle);
    disconnect->click();
    EXPECT_EQ(operations(), Strings{"disconnect"});

    s.connection.reset();
    publishAndSettle();
    EXPECT_EQ(panel.findChild<QPushButton*>("menu.row.disconnect"), nullptr);
    EXPECT_EQ(panel.findChild<QWidget*>("menu.card"), nullptr);
    EXPECT_EQ(shownTitle(), idle);
    panel.hide();
}

TEST_F(ContentWidgetsTest, DisabledRowsWithoutControllerDoNothing) {
    ui::HostAppModel::Dependencies deps;
    deps.mainQueue = mainQueue;
    deps.windowBackend = backend;
    deps.startupError = "無法建立控制器";
    auto failed = ui::HostAppModel::make(std::move(deps));
    MenuBarPanel panel(std::make_shared<ui::MenuBarController>(failed, ui::MenuBarCommands{}));
    auto* pair = panel.findChild<QPushButton*>("menu.row.pairNewDevice");
    ASSERT_NE(pair, nullptr);
    EXPECT_FALSE(pair->isEnabled());
    EXPECT_FALSE(panel.findChild<QPushButton*>("menu.row.pairedDevices")->isEnabled());
    EXPECT_TRUE(panel.findChild<QPushButton*>("menu.row.permissions")->isEnabled());
    pair->click();  // a disabled button ignores clicks
    EXPECT_TRUE(backend->calls.empty());
}

TEST_F(ContentWidgetsTest, TrayToolTipAndSymbolFollowTheStatus) {
    auto menu = std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{});
    TrayItem tray(menu, nullptr);
    EXPECT_EQ(tray.icon().toolTip().toStdString(), ui::trayToolTip(menu->label()));
    EXPECT_EQ(tray.symbol().toStdString(), menu->label().symbol);
    EXPECT_TRUE(tray.icon().toolTip().startsWith(QStringLiteral("Druvel：")));

    MenuBarPanel panel(menu);
    panel.show();
    EXPECT_EQ(panel.findChild<QPropertyAnimation*>("menu.header.pulse"), nullptr);

    hostcore::PairingApprovalRequest request;
    request.id = protocol::UUID::random();
    request.clientName = "<b>Eve</b>";
    s.approval = request;
    publish();
    // The header pulses while the approval waits; the banner names the device literally.
    auto* pulse = panel.findChild<QPropertyAnimation*>("menu.header.pulse");
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(pulse->state(), QAbstractAnimation::Running);
    EXPECT_EQ(panel.findChild<QLabel*>("menu.banner.text")->text(), QStringLiteral("「<b>Eve</b>」要求配對"));
    const auto fronts = [&] { return std::count(backend->calls.begin(), backend->calls.end(), "front approval"); };
    const auto before = fronts();
    panel.findChild<QPushButton*>("menu.banner")->click();
    EXPECT_EQ(fronts(), before + 1);
    EXPECT_EQ(tray.symbol().toStdString(), menu->label().symbol);
    EXPECT_EQ(tray.icon().toolTip().toStdString(), ui::trayToolTip(menu->label()));
    EXPECT_FALSE(tray.icon().toolTip().contains(QStringLiteral("<b>")));
    panel.hide();
}

// The tray sets its icon only when the symbol changes and its tooltip only when the text does: a
// tray redraws the icon at every set, and on X11 that redraw is a change on the screen the host
// sends, whose figures would change the status again. The icon's cache key is new at every set.
TEST_F(ContentWidgetsTest, TheTraySetsOnlyWhatChanged) {
    s.connection = connection("20212223");
    s.connection->phase = hostcore::ClientConnectionPhase::streaming();
    s.connection->pipeline = hostcore::HostPipelineStatus::running();
    publish();
    auto menu = std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{});
    TrayItem tray(menu, nullptr);

    struct Change {
        const char* what;
        std::function<void()> apply;
        bool newSymbol;
        bool newToolTip;
    };
    transport::TransportStats stats;
    const std::vector<Change> changes = {
        {"figures", [&] { s.connection->sentFPS = 29; stats.sendBitrate = 80'000; s.connection->stats = stats; }, false, false},
        {"more figures", [&] { s.connection->sentFPS = 31; stats.smoothedRTTMicroseconds = 4000; s.connection->stats = stats; }, false, false},
        {"an event", [&] { s.appendEvent({7, platform::Date{5001}, "統計"}); }, false, false},
        {"the phone's name", [&] { s.connection->clientName = "Ada 的 iPhone"; }, false, true},
        {"no phone", [&] { s.connection.reset(); }, true, true},
        {"paired peers", [&] { s.pairedPeers = {peer("Bob", 0x20)}; }, false, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const qint64 icon = tray.icon().icon().cacheKey();
        const QString toolTip = tray.icon().toolTip();
        const QString symbol = tray.symbol();
        change.apply();
        publish();
        EXPECT_EQ(tray.icon().icon().cacheKey() != icon, change.newSymbol);
        EXPECT_EQ(tray.symbol() != symbol, change.newSymbol);
        EXPECT_EQ(tray.icon().toolTip() != toolTip, change.newToolTip);
        EXPECT_EQ(tray.icon().toolTip().toStdString(), ui::trayToolTip(menu->label()));
        EXPECT_EQ(tray.symbol().toStdString(), menu->label().symbol);
    }
}

TEST_F(ContentWidgetsTest, FallbackWindowMinimisesInsteadOfClosing) {
    auto* panel = new MenuBarPanel(std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{}));
    TrayFallbackWindow window(panel);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Druvel"));
    EXPECT_EQ(window.windowRole(), QStringLiteral("druvel.menu"));
    EXPECT_EQ(window.findChild<MenuBarPanel*>(), panel);
    window.show();
    QApplication::processEvents();
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(ContentWidgetsTest, SettingsWindowTabsRowsAndLiveFooter) {
    SettingsWindowSetup setup;
    auto& loginItem = setup.loginItem;
    auto& presenter = setup.presenter;
    presenter.show(model);
    ASSERT_TRUE(presenter.window());
    QWidget& window = QtSettingsWindowBackend::widget(*presenter.window());
    EXPECT_EQ(window.objectName(), QStringLiteral("druvel.settings"));
    EXPECT_EQ(window.windowRole(), QStringLiteral("druvel.settings"));
    EXPECT_EQ(window.size(), QSize(520, 460));
    auto* tabs = window.findChild<QTabWidget*>("settings.tabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("一般"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("裝置"));
    // The title names the window, not the tab, and stays when the tab changes.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Druvel 設定"));
    tabs->setCurrentIndex(1);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Druvel 設定"));
    tabs->setCurrentIndex(0);
    EXPECT_NE(window.findChild<QWidget*>("pairedDevices.placeholder"), nullptr);

    EXPECT_TRUE(window.findChild<QCheckBox*>("settings.launchAtLogin")->isChecked());
    ASSERT_NE(window.findChild<QWidget*>("settings.approvalRow"), nullptr);
    window.findChild<QPushButton*>("settings.openSystemSettings")->click();
    EXPECT_EQ(loginItem->calls, Strings{"openSystemSettings"});
    EXPECT_EQ(window.findChild<QLabel*>("settings.version")->text(), QStringLiteral("1.2（?）"));
    EXPECT_EQ(window.findChild<QLabel*>("settings.protocol")->text(), QStringLiteral("1.4"));

    const QString footer = window.findChild<QLabel*>("settings.clipboardFooter")->text();
    s.connection = connection("00010203");
    publish();
    EXPECT_TRUE(window.findChild<QLabel*>("settings.clipboardFooter")
                    ->text()
                    .endsWith(QStringLiteral("目前連線中的 iPhone 會在下次連線時套用這項變更。")));
    s.connection.reset();
    publish();
    EXPECT_EQ(window.findChild<QLabel*>("settings.clipboardFooter")->text(), footer);

    // Enabled elsewhere: the approval row goes at the next activation.
    loginItem->currentStatus = ui::SettingsLoginItemStatus::enabled;
    presenter.windowDidBecomeKey();
    EXPECT_EQ(window.findChild<QWidget*>("settings.approvalRow"), nullptr);

    const auto first = presenter.window();
    window.close();
    EXPECT_FALSE(presenter.window());
    presenter.show(model);
    EXPECT_TRUE(presenter.window());
    EXPECT_NE(presenter.window(), first);
    QtSettingsWindowBackend::widget(*presenter.window()).close();
}

// A clipboard change that cannot be stored shows why under its switch, as a failed login-item
// change does, and the switch goes back to the stored value every time it is tried.
TEST_F(ContentWidgetsTest, AClipboardSettingThatCannotBeSavedSaysSoAndShowsTheStoredValue) {
    SettingsWindowSetup setup;
    setup.store->refuseWrites = true;
    setup.presenter.show(model);
    ASSERT_TRUE(setup.presenter.window());
    QWidget& window = QtSettingsWindowBackend::widget(*setup.presenter.window());
    const auto toggle = [&] { return window.findChild<QCheckBox*>("settings.clipboardSync"); };
    ASSERT_NE(toggle(), nullptr);
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_EQ(window.findChild<QWidget*>("settings.clipboardError"), nullptr);

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        toggle()->click();
        QApplication::processEvents();
        EXPECT_TRUE(toggle()->isChecked());
        const auto* error = window.findChild<QLabel*>("settings.clipboardErrorText");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->text(),
                  QStringLiteral("無法儲存剪貼簿同步設定（沒有寫入設定資料夾的權限），開關仍是目前儲存的設定。"));
        EXPECT_EQ(window.findChild<QWidget*>("settings.clipboardError.symbol")->property("tone").toString(),
                  QStringLiteral("red"));
        // The login item's place for errors stays empty.
        EXPECT_EQ(window.findChild<QWidget*>("settings.error"), nullptr);
    }
    EXPECT_EQ(setup.store->value(ui::SettingsStorePreferences::clipboardSyncEnabledKey), std::nullopt);

    // Writable again: the change is stored and the sentence goes.
    setup.store->refuseWrites = false;
    toggle()->click();
    QApplication::processEvents();
    EXPECT_FALSE(toggle()->isChecked());
    EXPECT_EQ(window.findChild<QWidget*>("settings.clipboardError"), nullptr);
    EXPECT_EQ(setup.store->value(ui::SettingsStorePreferences::clipboardSyncEnabledKey), nlohmann::json(false));
    window.close();
}

// A device's name as long as the host shows one: cut to 64 bytes, ending with "…".
const std::string longName =
    session::sanitizedPeerText("Alexandra-Konstantinopoulou-Wolfeschlegelsteinhausen-iPhone-15-Pro-Max");
const std::string longHostName = "Workstation-of-the-research-group-in-building-seven-floor-3";

QRect rectIn(const QWidget& widget, const QWidget& ancestor) {
    return {widget.mapTo(&ancestor, QPoint(0, 0)), widget.size()};
}

// The label's text is all drawn: on one line it fits or ends with "…", wrapped it has the height
// of all its lines.
void expectWhollyShown(const QLabel& label) {
    if (const auto* fitting = dynamic_cast<const FittingLabel*>(&label); fitting && fitting->hasHeightForWidth()) {
        EXPECT_GE(label.height(), label.heightForWidth(label.width())) << label.objectName().toStdString();
    }
}

// A notice named `prefix` in `root`: shown with its text whole and its 知道了 button inside, right of it.
void expectNoticeShown(QWidget& root, const QString& prefix, const std::string& text) {
    SCOPED_TRACE(prefix.toStdString());
    auto* notice = root.findChild<QWidget*>(prefix);
    auto* label = root.findChild<QLabel*>(prefix + ".text");
    auto* dismiss = root.findChild<QPushButton*>(prefix + ".dismiss");
    ASSERT_TRUE(notice && label && dismiss);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(label->text().toStdString(), text);
    EXPECT_EQ(dismiss->text().toStdString(), "知道了");
    expectWhollyShown(*label);
    EXPECT_LE(rectIn(*dismiss, root).right(), root.width() - 1);
    EXPECT_LT(rectIn(*label, root).right(), rectIn(*dismiss, root).left());
}

TEST_F(ContentWidgetsTest, LongNamesStayInsideTheMenuPanelAndClearTheTimer) {
    ASSERT_EQ(longName.size(), 64u);
    ASSERT_TRUE(longName.ends_with("…"));
    s.hostName = longHostName;
    s.connection = connection("20212223");
    s.connection->clientName = longName;
    s.connection->deviceModel = longName;
    hostcore::PairingApprovalRequest request;
    request.id = protocol::UUID::random();
    request.clientName = longName;
    platform::Date now{5059};
    auto menu = std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{[] {}, [] {}});
    for (const bool approval : {false, true}) {
        SCOPED_TRACE(approval ? "approval" : "connected");
        if (approval) {
            s.approval = request;
        }
        publish();
        MenuBarPanel panel(menu, [&] { return now; });
        panel.show();
        QApplication::processEvents();
        EXPECT_EQ(panel.width(), 320);
        const Strings names = approval ? Strings{"menu.header.title", "menu.header.subtitle", "menu.header.host",
                                                 "menu.card.name", "menu.banner.text"}
                                       : Strings{"menu.header.title", "menu.header.host", "menu.card.name",
                                                 "menu.card.detail"};
        for (const auto& name : names) {
            auto* label = child<QLabel>(panel, QString::fromStdString(name));
            ASSERT_NE(label, nullptr) << name;
            const QRect r = rectIn(*label, panel);
            EXPECT_GE(r.left(), 0) << name;
            EXPECT_LE(r.right(), panel.width() - 1) << name;
            expectWhollyShown(*label);
        }
        auto* name = dynamic_cast<FittingLabel*>(child<QLabel>(panel, "menu.card.name"));
        auto* elapsed = child<QLabel>(panel, "menu.card.elapsed");
        ASSERT_TRUE(name && elapsed);
        EXPECT_LT(rectIn(*name, panel).right(), rectIn(*elapsed, panel).left());
        EXPECT_TRUE(name->isElided());
        EXPECT_EQ(name->text().toStdString(), longName) << "the label keeps the whole name";
        EXPECT_EQ(child<QLabel>(panel, "menu.header.host")->text().toStdString(), "Druvel · " + longHostName);
        panel.hide();
    }
}

// The menu as the tray host builds it: a popup sized by the tray item right before it shows. A
// status of several lines that came while the menu was closed is laid out whole at its first
// opening, above the host line.
TEST_F(ContentWidgetsTest, ALongStatusIsLaidOutWholeTheFirstTimeTheMenuOpens) {
    auto menu = std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{[] {}, [] {}});
    auto panel = std::make_unique<MenuBarPanel>(menu);
    panel->setWindowFlags(Qt::Popup);
    TrayItem tray(menu, panel.get());
    s.listener = hostcore::HostListenerStatus::failed(
        "UDP 連接埠 57890 已被其他程式占用。請關閉占用它的程式，Druvel 會每隔幾秒自動再試一次。");
    publish();
    emit tray.icon().activated(QSystemTrayIcon::Trigger);
    QApplication::processEvents();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), 320);
    auto* subtitle = child<QLabel>(*panel, "menu.header.subtitle");
    auto* host = child<QLabel>(*panel, "menu.header.host");
    ASSERT_TRUE(subtitle && host);
    EXPECT_EQ(subtitle->text().toStdString(), std::get<hostcore::HostListenerStatus::Failed>(s.listener.value).text);
    EXPECT_GE(subtitle->heightForWidth(subtitle->width()), 3 * subtitle->fontMetrics().height() - 2)
        << "three lines or more at the panel's width";
    expectWhollyShown(*subtitle);
    EXPECT_LE(rectIn(*subtitle, *panel).bottom(), rectIn(*host, *panel).top()) << "runs into the host line";
    EXPECT_GE(panel->height(), panel->layout()->totalHeightForWidth(320));
    saveGalleryShot(*panel, "menu-port-in-use", 320, false);
}

// The paired devices' list could not be read: the notice shows in the menu and above the empty
// list until it is dismissed, from either place.
TEST_F(ContentWidgetsTest, LostPairingsNoticeInTheMenuAndThePairedDevicesWindowUntilDismissed) {
    publish();
    auto menu = std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{[] {}, [] {}});
    MenuBarPanel panel(menu, [] { return platform::Date{5059}; });
    PairedDevicesWidget devices(std::make_shared<ui::PairedDevicesView>(model, std::make_shared<TaggedDates>()),
                                [] { return platform::Date{9000}; });
    devices.resize(480, 360);
    panel.show();
    devices.show();
    QApplication::processEvents();
    const int plainHeight = panel.height();
    EXPECT_EQ(child<QWidget>(panel, "menu.notice"), nullptr);
    EXPECT_EQ(child<QWidget>(devices, "pairedDevices.notice"), nullptr);

    model->pairedDevicesSetAside();
    QApplication::processEvents();
    const std::string text = "已配對裝置清單無法讀取，iPhone 需要重新配對。";
    expectNoticeShown(panel, "menu.notice", text);
    expectNoticeShown(devices, "pairedDevices.notice", text);
    EXPECT_GT(panel.height(), plainHeight + 30);
    // Above the list, whose empty state stays.
    ASSERT_NE(child<QWidget>(devices, "pairedDevices.placeholder"), nullptr);
    EXPECT_LT(rectIn(*child<QWidget>(devices, "pairedDevices.notice"), devices).bottom(),
              rectIn(*child<QWidget>(devices, "pairedDevices.placeholder"), devices).top());
    saveGalleryShot(panel, "menu-lost-pairings", 320);
    saveGalleryShot(devices, "paired-devices-lost-pairings", 480, false);
    panel.show();
    devices.show();
    QApplication::processEvents();

    child<QPushButton>(devices, "pairedDevices.notice.dismiss")->click();
    QApplication::processEvents();
    EXPECT_EQ(child<QWidget>(devices, "pairedDevices.notice"), nullptr);
    EXPECT_EQ(child<QWidget>(panel, "menu.notice"), nullptr);
    EXPECT_NE(child<QWidget>(devices, "pairedDevices.placeholder"), nullptr);
    EXPECT_EQ(panel.height(), plainHeight);
    // Remembered for the run.
    model->pairedDevicesSetAside();
    QApplication::processEvents();
    EXPECT_EQ(child<QWidget>(panel, "menu.notice"), nullptr);
    panel.hide();
    devices.hide();
}

// The preferences file could not be read: the notice that the settings are back to their defaults
// shows in the menu, below the lost-pairings notice when both are there, and at the top of the
// settings window, each laid out whole, until it is dismissed from either place.
TEST_F(ContentWidgetsTest, SettingsResetNoticeInTheMenuAndTheSettingsWindowUntilDismissed) {
    publish();
    auto menu = std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{[] {}, [] {}});
    MenuBarPanel panel(menu, [] { return platform::Date{5059}; });
    panel.show();
    QApplication::processEvents();
    const int plainHeight = panel.height();
    SettingsWindowSetup setup;  // the login item waits for approval: its row shows too
    setup.presenter.show(model);
    ASSERT_TRUE(setup.presenter.window());
    QWidget& window = QtSettingsWindowBackend::widget(*setup.presenter.window());
    QApplication::processEvents();
    EXPECT_EQ(child<QWidget>(panel, "menu.settingsNotice"), nullptr);
    EXPECT_EQ(child<QWidget>(window, "settings.notice"), nullptr);

    model->pairedDevicesSetAside();
    model->preferencesSetAside();
    QApplication::processEvents();
    const std::string text = "設定檔損毀，已回到預設值：剪貼簿同步已開啟。";
    expectNoticeShown(panel, "menu.settingsNotice", text);
    expectNoticeShown(window, "settings.notice", text);
    // Both notices in the menu, one above the other.
    auto* lost = child<QWidget>(panel, "menu.notice");
    ASSERT_NE(lost, nullptr);
    EXPECT_LE(rectIn(*lost, panel).bottom(), rectIn(*child<QWidget>(panel, "menu.settingsNotice"), panel).top());
    EXPECT_GT(panel.height(), plainHeight + 60);
    // In the settings window the notice comes first and pushes nothing out of the fixed window:
    // every text of the tab is drawn whole inside it, and the clipboard switch reads on.
    EXPECT_LT(rectIn(*child<QWidget>(window, "settings.notice"), window).bottom(),
              rectIn(*child<QWidget>(window, "settings.launchAtLogin"), window).top());
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->objectName().isEmpty() ||
            !label->objectName().startsWith(QStringLiteral("settings."))) {
            continue;
        }
        SCOPED_TRACE(label->objectName().toStdString());
        expectWhollyShown(*label);
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
        EXPECT_LE(rectIn(*label, window).bottom(), window.height() - 1);
    }
    EXPECT_LE(rectIn(*child<QLabel>(window, "settings.protocol"), window).bottom(), window.height() - 1);
    EXPECT_TRUE(child<QCheckBox>(window, "settings.clipboardSync")->isChecked());
    saveGalleryShot(panel, "menu-settings-reset", 320);
    saveGalleryShot(window, "settings-general-reset", 520, false, true);
    panel.show();
    window.show();
    QApplication::processEvents();

    child<QPushButton>(window, "settings.notice.dismiss")->click();
    QApplication::processEvents();
    EXPECT_EQ(child<QWidget>(window, "settings.notice"), nullptr);
    EXPECT_EQ(child<QWidget>(panel, "menu.settingsNotice"), nullptr);
    EXPECT_NE(child<QWidget>(panel, "menu.notice"), nullptr) << "the other notice stays";
    child<QPushButton>(panel, "menu.notice.dismiss")->click();
    QApplication::processEvents();
    EXPECT_EQ(child<QWidget>(panel, "menu.notice"), nullptr);
    EXPECT_EQ(panel.height(), plainHeight);
    // Remembered for the run.
    model->preferencesSetAside();
    QApplication::processEvents();
    EXPECT_EQ(child<QWidget>(window, "settings.notice"), nullptr);
    EXPECT_EQ(child<QWidget>(panel, "menu.settingsNotice"), nullptr);
    panel.hide();
    window.close();
}

// A start that failed on a locked keyring says so in the menu, whole, with the way to try again,
// and the permissions window does not call the host ready; a missing mDNS daemon shows in the
// status the same way.
TEST_F(ContentWidgetsTest, AFailedStartAndAMissingMdnsDaemonShowWholeInTheMenu) {
    permissions->setState(protocol::HostPermissionState{0x3});
    ui::HostAppModel::Dependencies deps;
    deps.permissionProvider = permissions;
    deps.mainQueue = mainQueue;
    deps.windowBackend = backend;
    deps.startupError = "無法讀取這台電腦的身分金鑰：鑰匙圈已鎖定，也無法要求解鎖。請先解鎖登入鑰匙圈再試一次。";
    int tries = 0;
    deps.retryStart = [&tries] { ++tries; };
    auto failed = ui::HostAppModel::make(std::move(deps));
    {
        auto menu = std::make_shared<ui::MenuBarController>(failed, ui::MenuBarCommands{[] {}, [] {}});
        MenuBarPanel panel(menu, [] { return platform::Date{5059}; });
        panel.adjustSize();
        panel.show();
        QApplication::processEvents();
        auto* subtitle = child<QLabel>(panel, "menu.header.subtitle");
        ASSERT_NE(subtitle, nullptr);
        EXPECT_EQ(subtitle->text().toStdString(), *failed->startupError().get());
        expectWhollyShown(*subtitle);
        EXPECT_LE(rectIn(*subtitle, panel).bottom(), rectIn(*child<QLabel>(panel, "menu.header.host"), panel).top());
        auto* retry = child<QPushButton>(panel, "menu.row.retryStart");
        ASSERT_NE(retry, nullptr);
        EXPECT_TRUE(retry->isEnabled());
        EXPECT_EQ(child<QLabel>(panel, "menu.row.retryStart.title")->text(), QStringLiteral("再試一次"));
        EXPECT_TRUE(child<QLabel>(panel, "menu.row.permissions.badge")->isHidden())
            << "the provider has both abilities, as the permissions window says";
        saveGalleryShot(panel, "menu-start-failed", 320);
        panel.show();
        QApplication::processEvents();
        child<QPushButton>(panel, "menu.row.retryStart")->click();
        EXPECT_EQ(tries, 1);
        panel.hide();
    }
    {
        PermissionOnboardingWidget window(permissions, mainQueue, [] {}, [] {}, /*hostNotStarted=*/true);
        const std::string_view title = ui::hostWindowSettings(ui::HostWindowKind::permissions).title;
        window.setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
        window.adjustSize();
        window.show();
        QApplication::processEvents();
        auto* footer = child<QLabel>(window, "permissions.footer");
        ASSERT_NE(footer, nullptr);
        EXPECT_EQ(footer->text().toStdString(), "Druvel 沒有啟動，iPhone 還無法連線：請從選單再試一次。");
        EXPECT_GE(footer->height(), footer->heightForWidth(footer->width()));
        saveGalleryShot(window, "permissions-host-not-started", 540, true, true);
    }

    publish();
    auto menu = std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{[] {}, [] {}});
    MenuBarPanel panel(menu, [] { return platform::Date{5059}; });
    panel.show();
    QApplication::processEvents();
    model->mdnsDaemonUnreachable();
    QApplication::processEvents();
    auto* title = child<QLabel>(panel, "menu.header.title");
    auto* subtitle = child<QLabel>(panel, "menu.header.subtitle");
    ASSERT_TRUE(title && subtitle);
    EXPECT_EQ(title->text().toStdString(), "iPhone 無法自動找到這台電腦");
    EXPECT_EQ(subtitle->text().toStdString(), "請在 iPhone 上手動輸入這台電腦的位址，或啟動 avahi-daemon。");
    ASSERT_NE(dynamic_cast<FittingLabel*>(title), nullptr);
    EXPECT_FALSE(dynamic_cast<FittingLabel*>(title)->isElided()) << "the title is not cut";
    expectWhollyShown(*subtitle);
    EXPECT_LE(rectIn(*subtitle, panel).bottom(), rectIn(*child<QLabel>(panel, "menu.header.host"), panel).top());
    saveGalleryShot(panel, "menu-no-mdns", 320);
}

TEST_F(ContentWidgetsTest, ALongNameKeepsThePairedDevicesRowAndTheRemovalQuestionWhole) {
    s.pairedPeers = {peer(longName, 0x20, 4000), peer("工作用 iPhone", 0x30)};
    publish();
    PairedDevicesWidget devices(std::make_shared<ui::PairedDevicesView>(model, std::make_shared<TaggedDates>()),
                                [] { return platform::Date{9000}; });
    devices.resize(480, 360);
    devices.show();
    QApplication::processEvents();
    auto* row = child<QWidget>(devices, "pairedDevices.row.0");
    ASSERT_NE(row, nullptr);
    auto* name = dynamic_cast<FittingLabel*>(row->findChild<QLabel*>("name"));
    auto* remove = row->findChild<QPushButton*>("remove");
    ASSERT_TRUE(name && remove);
    EXPECT_LT(rectIn(*name, devices).right(), rectIn(*remove, devices).left());
    EXPECT_LE(rectIn(*remove, devices).right(), devices.width() - 1);
    EXPECT_EQ(child<QScrollArea>(devices, "pairedDevices.list")->horizontalScrollBar()->maximum(), 0);

    remove->click();
    QApplication::processEvents();
    auto* box = devices.findChild<QMessageBox*>("pairedDevices.confirm");
    ASSERT_NE(box, nullptr);
    // The title bar names the window; the question carries the whole name, all of it shown.
    EXPECT_EQ(box->windowTitle().toStdString(), "Druvel 已配對裝置");
    EXPECT_EQ(box->text().toStdString(), "移除「" + longName + "」？");
    auto* question = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(question, nullptr);
    EXPECT_GE(question->width(), question->minimumSizeHint().width());
    if (question->wordWrap()) {
        EXPECT_GE(question->height(), question->heightForWidth(question->width()));
    }
    saveGalleryShot(*box, "paired-devices-remove-long-name", std::nullopt, false);
    box->reject();
    devices.hide();
}

TEST(ContentColorsTest, HintTextsReachTheContrastOfFourAndAHalfInLightAndDarkPalettes) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    QPalette pale;
    pale.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
    pale.setColor(QPalette::WindowText, QColor(0x60, 0x60, 0x60));
    for (const QPalette& palette : {QApplication::palette(), dark, pale}) {
        QWidget widget;
        widget.setPalette(palette);
        for (const auto color : {ui::ContentColor::secondary, ui::ContentColor::tertiary}) {
            const QColor hint = contentColor(color, &widget);
            EXPECT_GE(contrastRatio(hint, palette.color(QPalette::Window)), hintContrast)
                << ui::caseName(color) << " on " << palette.color(QPalette::Window).name().toStdString();
            EXPECT_NE(hint, palette.color(QPalette::WindowText)) << "a hint is lighter than the text when it can be";
        }
    }
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::white, Qt::white), 1.0);
}

// Renders the menu panel, the paired devices list, the settings window and the fallback window in
// their main states into the window gallery.
TEST_F(ContentWidgetsTest, Gallery) {
    platform::Date now{5059};
    auto menu = std::make_shared<ui::MenuBarController>(model, ui::MenuBarCommands{[] {}, [] {}});
    MenuBarPanel panel(menu, [&] { return now; });
    saveGalleryShot(panel, "menu-idle", 320);
    s.pairedPeers = {peer("小明的 iPhone", 0x20, 4000), peer("工作用 iPhone", 0x30)};
    s.connection = connection("20212223");
    s.connection->clientName = "小明的 iPhone";
    publish();
    QApplication::processEvents();
    saveGalleryShot(panel, "menu-connected", 320);
    hostcore::PairingApprovalRequest request;
    request.id = protocol::UUID::random();
    request.clientName = "新的 iPhone";
    s.approval = request;
    publish();
    QApplication::processEvents();
    saveGalleryShot(panel, "menu-approval", 320);
    s.approval.reset();
    s.connection->clientName = longName;
    s.connection->deviceModel = longName;
    publish();
    QApplication::processEvents();
    saveGalleryShot(panel, "menu-connected-long-name", 320);
    s.connection->clientName = "小明的 iPhone";
    publish();
    {
        TrayFallbackWindow window(new MenuBarPanel(menu, [&] { return now; }));
        saveGalleryShot(window, "menu-fallback-window", std::nullopt, true, true);
    }

    {
        PairedDevicesWidget devices(std::make_shared<ui::PairedDevicesView>(model, std::make_shared<TaggedDates>()),
                                    [] { return platform::Date{9000}; });
        devices.resize(480, 360);
        const std::string_view title = ui::hostWindowSettings(ui::HostWindowKind::pairedDevices).title;
        devices.setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
        saveGalleryShot(devices, "paired-devices", 480, false, true);
        s.pairedPeers.push_back(peer(longName, 0x40, 8000));
        publish();
        QApplication::processEvents();
        saveGalleryShot(devices, "paired-devices-long-name", 480, false);
        s.pairedPeers.pop_back();
        publish();
    }
    {
        const auto saved = s;
        s.pairedPeers.clear();
        s.connection.reset();
        publish();
        QApplication::processEvents();
        PairedDevicesWidget devices(std::make_shared<ui::PairedDevicesView>(model, std::make_shared<TaggedDates>()),
                                    [] { return platform::Date{9000}; });
        devices.resize(480, 360);
        saveGalleryShot(devices, "paired-devices-empty", 480, false);
        s = saved;
        publish();
    }

    SettingsWindowSetup setup;
    auto& presenter = setup.presenter;
    presenter.show(model);
    ASSERT_TRUE(presenter.window());
    QWidget& window = QtSettingsWindowBackend::widget(*presenter.window());
    // The settings window titles itself; its shots show the title above the contents.
    saveGalleryShot(window, "settings-general", 520, false, true);
    window.findChild<QTabWidget*>("settings.tabs")->setCurrentIndex(1);
    saveGalleryShot(window, "settings-devices", 520, false, true);
    window.close();
}

} // namespace
} // namespace druvel::uiqt
