#include "app/uiqt/InterfaceFont.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace druvel::uiqt {

std::optional<QString> ensureInterfaceFont() {
    const QStringList families = QFontDatabase::families(QFontDatabase::TraditionalChinese);
    if (families.isEmpty()) {
        return std::nullopt;
    }
    // The first family that is not a private system family.
    QString chosen = families.front();
    for (const QString& family : families) {
        if (!QFontDatabase::isPrivateFamily(family)) {
            chosen = family;
            break;
        }
    }
    QFont font = QApplication::font();
    QStringList wanted = font.families();
    if (wanted.isEmpty()) {
        wanted << font.family();
    }
    if (!wanted.contains(chosen)) {
        wanted << chosen;
    }
    font.setFamilies(wanted);
    QApplication::setFont(font);
    return chosen;
}

} // namespace druvel::uiqt
