#include "app/uiqt/SymbolIcon.h"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <string>

namespace druvel::uiqt {
namespace {

struct Symbol {
    std::string_view name;
    std::string_view themeName;
    std::string_view drawing;   // SVG elements on a 24 × 24 grid, stroked in the icon colour
};

constexpr std::string_view phone = R"(<rect x="7" y="2" width="10" height="20" rx="2"/><path d="M11 18h2"/>)";

constexpr std::array<Symbol, 28> symbols = {{
    {"iphone", "phone", phone},
    {"iphone.gen3", "phone", phone},
    {"iphone.and.arrow.forward", "phone",
     R"(<rect x="3" y="2" width="9" height="20" rx="2"/><path d="M14 12h8M19 9l3 3-3 3"/>)"},
    {"iphone.slash", "", R"(<rect x="7" y="2" width="10" height="20" rx="2"/><path d="M3 3l18 18"/>)"},
    {"iphone.radiowaves.left.and.right", "phone",
     R"(<rect x="8" y="3" width="8" height="18" rx="2"/><path d="M5 8a6 6 0 0 0 0 8M19 8a6 6 0 0 1 0 8"/>)"},
    {"exclamationmark.triangle", "dialog-warning", R"(<path d="M12 3 2 21h20z"/><path d="M12 9v5M12 17.5v.5"/>)"},
    {"exclamationmark.triangle.fill", "dialog-warning",
     R"(<path fill="#3c3c3c" d="M12 3 2 21h20z"/><path stroke="#fff" d="M12 9v5M12 17.5v.5"/>)"},
    {"exclamationmark.circle.fill", "dialog-error",
     R"(<circle cx="12" cy="12" r="10" fill="#3c3c3c"/><path stroke="#fff" d="M12 7v6M12 16.5v.5"/>)"},
    {"info.circle", "dialog-information", R"(<circle cx="12" cy="12" r="10"/><path d="M12 11v6M12 7.5v.5"/>)"},
    {"number.circle", "", R"(<circle cx="12" cy="12" r="10"/><path d="M10 7 9 17M15 7l-1 10M7 10h11M6 14h11"/>)"},
    {"checkmark.circle.fill", "",
     R"(<circle cx="12" cy="12" r="10" fill="#3c3c3c"/><path stroke="#fff" d="m7 12 3.5 3.5L17 9"/>)"},
    {"checkmark.seal.fill", "",
     R"(<path fill="#3c3c3c" d="M12 2l2.5 2.2 3.3-.4.9 3.2 3 1.5-1.2 3.1 1.2 3.1-3 1.5-.9 3.2-3.3-.4L12 22l-2.5-2.2-3.3.4-.9-3.2-3-1.5 1.2-3.1-1.2-3.1 3-1.5.9-3.2 3.3.4z"/><path stroke="#fff" d="m8 12 3 3 5-6"/>)"},
    {"xmark.circle", "", R"(<circle cx="12" cy="12" r="10"/><path d="m8 8 8 8M16 8l-8 8"/>)"},
    {"xmark.octagon.fill", "process-stop",
     R"(<path fill="#3c3c3c" d="M8 2h8l6 6v8l-6 6H8l-6-6V8z"/><path stroke="#fff" d="m8 8 8 8M16 8l-8 8"/>)"},
    {"lock.fill", "changes-prevent",
     R"(<rect x="5" y="11" width="14" height="10" rx="2" fill="#3c3c3c"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>)"},
    {"lock.shield", "security-high",
     R"(<path d="M12 2 4 5v6c0 5 3.5 9 8 11 4.5-2 8-6 8-11V5z"/><rect x="9" y="11" width="6" height="5" rx="1"/><path d="M10 11V9a2 2 0 0 1 4 0v2"/>)"},
    {"hand.raised", "",
     R"(<path d="M7 13V6a1.5 1.5 0 0 1 3 0v5V4a1.5 1.5 0 0 1 3 0v7V5a1.5 1.5 0 0 1 3 0v8l1-2a1.5 1.5 0 0 1 2.6 1.5L16 19a5 5 0 0 1-4.5 3H11a4 4 0 0 1-4-4z"/>)"},
    {"hand.raised.fill", "",
     R"(<path fill="#3c3c3c" d="M7 13V6a1.5 1.5 0 0 1 3 0v5V4a1.5 1.5 0 0 1 3 0v7V5a1.5 1.5 0 0 1 3 0v8l1-2a1.5 1.5 0 0 1 2.6 1.5L16 19a5 5 0 0 1-4.5 3H11a4 4 0 0 1-4-4z"/>)"},
    {"gearshape", "preferences-system",
     R"(<circle cx="12" cy="12" r="3"/><circle cx="12" cy="12" r="7"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9 7 7M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1"/>)"},
    {"clock.badge.xmark", "", R"(<circle cx="11" cy="12" r="8"/><path d="M11 8v4l3 2M17 3l4 4M21 3l-4 4"/>)"},
    {"clock.arrow.circlepath", "",
     R"(<path d="M4 12a8 8 0 1 0 2.3-5.7L4 8.5M4 4v4.5h4.5M12 8v4l3 2"/>)"},
    {"waveform.path.ecg", "utilities-system-monitor", R"(<path d="M2 12h4l2-5 3 10 3-12 2 7h6"/>)"},
    {"rectangle.dashed.badge.record", "media-record",
     R"(<rect x="2" y="5" width="16" height="12" rx="2" stroke-dasharray="3 2"/><circle cx="18" cy="17" r="4" fill="#d33"/>)"},
    {"power", "system-shutdown", R"(<path d="M12 2v9M6.3 6.3a8 8 0 1 0 11.4 0"/>)"},
    {"plus.circle", "list-add", R"(<circle cx="12" cy="12" r="10"/><path d="M12 7v10M7 12h10"/>)"},
    {"cursorarrow.click.2", "input-mouse", R"(<path d="M9 9l11 4-5 1.5-1.5 5zM5 2.5 6 5M2.5 5 5 6M2 9.5h2.5"/>)"},
    {"arrow.clockwise", "view-refresh", R"(<path d="M20 12a8 8 0 1 1-2.3-5.7L20 8.5M20 3.5v5h-5"/>)"},
    {"arrow.triangle.2.circlepath", "view-refresh",
     R"(<path d="M4 11a8 8 0 0 1 14-4.5L20 8M20 3v5h-5M20 13a8 8 0 0 1-14 4.5L4 16M4 21v-5h5"/>)"},
}};

constexpr std::array<std::string_view, symbols.size()> names = [] {
    std::array<std::string_view, symbols.size()> list{};
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        list[i] = symbols[i].name;
    }
    return list;
}();

const Symbol* find(std::string_view name) {
    for (const Symbol& symbol : symbols) {
        if (symbol.name == name) {
            return &symbol;
        }
    }
    return nullptr;
}

} // namespace

std::span<const std::string_view> interfaceSymbols() {
    return names;
}

std::string_view freedesktopIconName(std::string_view symbol) {
    const Symbol* found = find(symbol);
    return found != nullptr ? found->themeName : std::string_view();
}

namespace {

// The drawings' mark colour; a tinted drawing has it replaced.
constexpr std::string_view markColor = "#3c3c3c";

std::string drawingSvg(const Symbol& symbol, std::string_view color) {
    std::string drawing(symbol.drawing);
    for (std::size_t at = drawing.find(markColor); at != std::string::npos;
         at = drawing.find(markColor, at + color.size())) {
        drawing.replace(at, markColor.size(), color);
    }
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke=")") +
           std::string(color) + R"(" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)" + drawing +
           "</svg>";
}

QString qtName(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

QPixmap tintedSymbolPixmap(std::string_view symbol, int side, const QColor& color, qreal devicePixelRatio) {
    const Symbol* found = find(symbol);
    if (found == nullptr || side <= 0) {
        return {};
    }
    const int pixels = std::max(1, qRound(side * devicePixelRatio));
    QColor opaque = color;
    opaque.setAlpha(255);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QIcon themed = found->themeName.empty() ? QIcon()
                                                   : QIcon::fromTheme(qtName(found->themeName) + QStringLiteral("-symbolic"));
    if (!themed.isNull()) {
        // A symbolic icon is one colour on transparency: keep its shape, take the colour.
        painter.drawPixmap(0, 0, themed.pixmap(pixels, pixels).scaled(pixels, pixels, Qt::KeepAspectRatio,
                                                                       Qt::SmoothTransformation));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), opaque);
    } else {
        const std::string svg = drawingSvg(*found, opaque.name(QColor::HexRgb).toStdString());
        QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
        renderer.render(&painter);
    }
    painter.end();
    if (color.alpha() != 255) {
        QPixmap faded(pixels, pixels);
        faded.fill(Qt::transparent);
        QPainter fade(&faded);
        fade.setOpacity(color.alphaF());
        fade.drawPixmap(0, 0, pixmap);
        fade.end();
        pixmap = faded;
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon bundledSymbolIcon(std::string_view symbol) {
    const Symbol* found = find(symbol);
    if (found == nullptr) {
        return {};
    }
    const std::string svg = drawingSvg(*found, markColor);
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    if (!renderer.isValid()) {
        return {};
    }
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon symbolIcon(std::string_view symbol) {
    const std::string_view themeName = freedesktopIconName(symbol);
    if (!themeName.empty()) {
        QIcon themed = QIcon::fromTheme(QString::fromUtf8(themeName.data(), static_cast<qsizetype>(themeName.size())));
        if (!themed.isNull()) {
            return themed;
        }
    }
    return bundledSymbolIcon(symbol);
}

} // namespace druvel::uiqt
