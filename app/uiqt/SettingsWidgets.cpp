#include "app/uiqt/SettingsWidgets.h"

#include "app/uiqt/ContentWidgets.h"
#include "app/uiqt/PairedDevicesWidget.h"
#include "app/uiqt/SymbolIcon.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

namespace druvel::uiqt {

namespace {

QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QLabel* plainLabel(std::string_view content, const char* name, QWidget* parent, bool wrap = false) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text(content));
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(wrap);
    return label;
}

QLabel* footer(std::string_view content, const char* name, QWidget* parent) {
    auto* label = plainLabel(content, name, parent, true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, contentColor(ui::ContentColor::secondary, label));
    label->setPalette(palette);
    return label;
}

QWidget* notice(const ui::SettingsNotice& content, const char* rowName, const char* textName, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(rowName));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setObjectName(QString::fromLatin1(rowName) + QStringLiteral(".symbol"));
    const ui::ContentColor tone = content.colorName == "red" ? ui::ContentColor::red : ui::ContentColor::orange;
    icon->setPixmap(tintedSymbolPixmap(content.symbol, 16, contentColor(tone, row), row->devicePixelRatioF()));
    icon->setProperty("tone", text(content.colorName));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(plainLabel(content.text, textName, row, true), 1);
    return row;
}

class SettingsWindowWidget final : public QWidget {
public:
    std::function<void()> willClose;
    std::function<void()> becameKey;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (auto notify = std::exchange(willClose, nullptr)) {
            notify();
        }
        QWidget::closeEvent(event);
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && becameKey) {
            becameKey();
        }
        return QWidget::event(event);
    }
};

class QtSettingsWindow final : public ui::SettingsWindow {
public:
    explicit QtSettingsWindow(SettingsWindowWidget* widget) : widget(widget) {}
    ~QtSettingsWindow() override {
        // The record may go while the widget is inside its own close event.
        widget->willClose = nullptr;
        widget->becameKey = nullptr;
        widget->deleteLater();
    }
    void makeKeyAndOrderFront() override {
        widget->show();
        widget->raise();
        widget->activateWindow();
    }
    SettingsWindowWidget* widget;
};

} // namespace

SettingsGeneralWidget::SettingsGeneralWidget(std::shared_ptr<ui::SettingsGeneralView> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    observations_ = view_->observe([this] { render(); });
    render();
}

SettingsGeneralWidget::~SettingsGeneralWidget() { observations_.clear(); }

void SettingsGeneralWidget::render() {
    if (content_ != nullptr) {
        // Out of the tree at once; deleted after the current event, which a toggle may be running.
        content_->hide();
        layout()->removeWidget(content_);
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    const ui::SettingsGeneralContent content = view_->content();
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    if (content.notice) {
        column->addWidget(noticeFrame(*content.notice, QStringLiteral("settings.notice"), {.symbolSize = 18},
                                      [this] { view_->dismissNotice(); }, content_));
    }

    auto* launch = new QGroupBox(text(ui::settingsText::launchHeader), content_);
    auto* launchLayout = new QVBoxLayout(launch);
    auto* launchToggle = new QCheckBox(text(ui::settingsText::launchToggle), launch);
    launchToggle->setObjectName(QStringLiteral("settings.launchAtLogin"));
    launchToggle->setChecked(content.launchAtLoginOn);
    connect(launchToggle, &QCheckBox::toggled, this, [this](bool on) { view_->setLaunchAtLogin(on); });
    launchLayout->addWidget(launchToggle);
    if (content.approvalRow) {
        auto* row = notice(*content.approvalRow, "settings.approvalRow", "settings.approvalText", launch);
        auto* button = new QPushButton(text(*content.approvalRow->buttonTitle), row);
        button->setObjectName(QStringLiteral("settings.openSystemSettings"));
        connect(button, &QPushButton::clicked, this, [this] { view_->openSystemSettings(); });
        static_cast<QHBoxLayout*>(row->layout())->addSpacing(8);
        static_cast<QHBoxLayout*>(row->layout())->addWidget(button, 0, Qt::AlignTop);
        launchLayout->addWidget(row);
    }
    if (content.errorLabel) {
        launchLayout->addWidget(notice(*content.errorLabel, "settings.error", "settings.errorText", launch));
    }
    launchLayout->addWidget(footer(content.launchFooter, "settings.launchFooter", launch));
    column->addWidget(launch);

    auto* clipboard = new QGroupBox(text(ui::settingsText::clipboardHeader), content_);
    auto* clipboardLayout = new QVBoxLayout(clipboard);
    auto* clipboardToggle = new QCheckBox(text(ui::settingsText::clipboardToggle), clipboard);
    clipboardToggle->setObjectName(QStringLiteral("settings.clipboardSync"));
    clipboardToggle->setChecked(content.clipboardSyncOn);
    connect(clipboardToggle, &QCheckBox::toggled, this, [this](bool on) { view_->setClipboardSyncEnabled(on); });
    clipboardLayout->addWidget(clipboardToggle);
    if (content.clipboardErrorLabel) {
        clipboardLayout->addWidget(
            notice(*content.clipboardErrorLabel, "settings.clipboardError", "settings.clipboardErrorText", clipboard));
    }
    clipboardLayout->addWidget(footer(content.clipboardFooter, "settings.clipboardFooter", clipboard));
    column->addWidget(clipboard);

    auto* about = new QGroupBox(text(ui::settingsText::aboutHeader), content_);
    auto* form = new QFormLayout(about);
    form->addRow(text(ui::settingsText::versionLabel), plainLabel(content.versionText, "settings.version", about));
    form->addRow(text(ui::settingsText::protocolLabel), plainLabel(content.protocolText, "settings.protocol", about));
    column->addWidget(about);
    column->addStretch(1);
}

void QtSettingsWindowBackend::setObservers(std::function<void(const ui::SettingsWindow*)> willClose,
                                           std::function<void()> didBecomeKey) {
    observers_->willClose = std::move(willClose);
    observers_->didBecomeKey = std::move(didBecomeKey);
}

QWidget& QtSettingsWindowBackend::widget(ui::SettingsWindow& window) {
    return *static_cast<QtSettingsWindow&>(window).widget;
}

void QtSettingsWindowBackend::activateApplication() {
    // X11 has no application-wide activation; the window is raised and activated when shown.
}

std::shared_ptr<ui::SettingsWindow> QtSettingsWindowBackend::makeWindow(
    std::shared_ptr<ui::SettingsGeneralView> general, std::shared_ptr<ui::PairedDevicesView> devices) {
    auto* widget = new SettingsWindowWidget;
    const QString identifier = text(ui::settingsText::identifier);
    widget->setObjectName(identifier);
    widget->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QTabWidget(widget);
    tabs->setObjectName(QStringLiteral("settings.tabs"));
    tabs->setDocumentMode(true);
    const QString generalLabel = text(ui::settingsText::generalTab);
    const QString devicesLabel = text(ui::settingsText::devicesTab);
    tabs->addTab(new SettingsGeneralWidget(std::move(general)), symbolIcon(ui::settingsText::generalTabSymbol),
                 generalLabel);
    tabs->addTab(new PairedDevicesWidget(std::move(devices)), symbolIcon(ui::settingsText::devicesTabSymbol),
                 devicesLabel);
    layout->addWidget(tabs);
    widget->setWindowTitle(text(ui::settingsText::windowTitle));
    widget->setFixedSize(ui::settingsText::contentWidth, ui::settingsText::contentHeight);
    widget->setWindowRole(identifier);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        widget->move(area.center() - widget->rect().center());
    }

    auto window = std::make_shared<QtSettingsWindow>(widget);
    const ui::SettingsWindow* handle = window.get();
    widget->willClose = [observers = observers_, handle] {
        if (observers->willClose) {
            observers->willClose(handle);
        }
    };
    widget->becameKey = [observers = observers_] {
        if (observers->didBecomeKey) {
            observers->didBecomeKey();
        }
    };
    return window;
}

} // namespace druvel::uiqt
