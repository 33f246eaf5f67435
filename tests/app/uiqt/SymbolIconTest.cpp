#include "app/uiqt/SymbolIcon.h"

#include "app/ui/HostStatusPresentation.h"

#include <QImage>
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
