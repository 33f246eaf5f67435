#include "app/uiqt/SymbolIcon.h"

#include "app/ui/HostStatusPresentation.h"
#include "tests/app/uiqt/SymbolPixels.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace druvel::uiqt {
namespace {

// Whether the drawing put any visible pixel down.
bool drawsSomething(const QIcon& icon) {
    const QImage image = icon.pixmap(32, 32).toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                return true;
            }
        }
    }
    return false;
}

TEST(SymbolIconTest, EverySymbolResolvesAndHasAnInHouseDrawing) {
    std::set<std::string> seen;
    for (std::string_view symbol : interfaceSymbols()) {
        SCOPED_TRACE(std::string(symbol));
        EXPECT_TRUE(seen.insert(std::string(symbol)).second) << "listed twice";
        EXPECT_FALSE(symbolIcon(symbol).isNull());
        const QIcon bundled = bundledSymbolIcon(symbol);
        ASSERT_FALSE(bundled.isNull());
        EXPECT_TRUE(drawsSomething(bundled));
    }
    EXPECT_TRUE(bundledSymbolIcon("no.such.symbol").isNull());
    EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
    EXPECT_EQ(freedesktopIconName("exclamationmark.triangle"), "dialog-warning");
    EXPECT_EQ(freedesktopIconName("number.circle"), "");
}

// A tinted symbol is drawn in its colour: the marks of an outline symbol and the body of a filled
// one take the colour, the white details of a filled one stay white, and the colour's alpha fades
// the whole symbol.
TEST(SymbolIconTest, TintedSymbolsAreDrawnInTheirColour) {
    const QColor green(0x28, 0xCD, 0x41);
    const QColor orange(0xFF, 0x95, 0x00);
    for (std::string_view symbol : interfaceSymbols()) {
        SCOPED_TRACE(std::string(symbol));
        const QImage image = tintedSymbolPixmap(symbol, 32, orange).toImage();
        ASSERT_EQ(image.size(), QSize(32, 32));
        // The recording badge keeps its own red dot; everything else is orange but white details.
        EXPECT_GT(shareInColor(image, orange), symbol == "rectangle.dashed.badge.record" ? 0.4 : 0.6);
    }
    const QImage check = tintedSymbolPixmap("checkmark.circle.fill", 48, green).toImage();
    EXPECT_GT(shareInColor(check, green), 0.6);
    EXPECT_GT(shareInColor(check, Qt::white), 0.05);  // the check itself
    EXPECT_EQ(shareInColor(bundledSymbolIcon("checkmark.circle.fill").pixmap(48, 48).toImage(), green), 0.0);

    QColor faded = green;
    faded.setAlphaF(0.5f);
    const QImage half = tintedSymbolPixmap("lock.fill", 32, faded).toImage().convertToFormat(QImage::Format_ARGB32);
    int strongest = 0;
    for (int y = 0; y < half.height(); ++y) {
        for (int x = 0; x < half.width(); ++x) {
            strongest = std::max(strongest, qAlpha(half.pixel(x, y)));
        }
    }
    EXPECT_NEAR(strongest, 128, 3);

    // Drawn for the screen's pixel ratio: twice the pixels, the same size in points.
    const QPixmap sharp = tintedSymbolPixmap("lock.fill", 16, green, 2.0);
    EXPECT_EQ(sharp.size(), QSize(32, 32));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_TRUE(tintedSymbolPixmap("no.such.symbol", 16, green).isNull());
}

// With an icon theme that has the symbolic icon, its shape is used, in the colour; a symbol the
// theme lacks keeps the in-house drawing.
TEST(SymbolIconTest, ATintedThemeIconIsTheThemesSymbolicShapeInTheColour) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString theme = folder.path() + QStringLiteral("/tinted");
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/scalable/devices")));
    auto write = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write(theme + QStringLiteral("/index.theme"),
          "[Icon Theme]\nName=tinted\nDirectories=scalable/devices\n\n"
          "[scalable/devices]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    // The theme's phone: the left half of the square, in black.
    write(theme + QStringLiteral("/scalable/devices/phone-symbolic.svg"),
          R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="8" height="16"/></svg>)");
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({folder.path()});
    QIcon::setThemeName(QStringLiteral("tinted"));

    const QColor blue(0x00, 0x7A, 0xFF);
    const QImage phone = tintedSymbolPixmap("iphone", 32, blue).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(phone.pixel(4, 16), blue.rgba());
    EXPECT_EQ(phone.pixel(12, 2), blue.rgba());
    EXPECT_EQ(qAlpha(phone.pixel(24, 16)), 0);
    // No "changes-prevent-symbolic" in this theme: the in-house lock, in the colour.
    EXPECT_GT(shareInColor(tintedSymbolPixmap("lock.fill", 32, blue).toImage(), blue), 0.9);

    QIcon::setThemeName(oldTheme);
    QIcon::setThemeSearchPaths(oldPaths);
}

TEST(SymbolIconTest, TheStatusSymbolsAreAmongThem) {
    const auto symbols = interfaceSymbols();
    for (const char* symbol : {"exclamationmark.triangle", "hand.raised", "iphone.slash", "iphone.and.arrow.forward",
                               "iphone.radiowaves.left.and.right", "number.circle"}) {
        EXPECT_NE(std::find(symbols.begin(), symbols.end(), symbol), symbols.end()) << symbol;
    }
    hostcore::HostSessionSnapshot s;
    const auto status = ui::HostStatusPresentation::make(s, std::nullopt);
    EXPECT_NE(std::find(symbols.begin(), symbols.end(), status.symbol), symbols.end());
}

} // namespace
} // namespace druvel::uiqt
