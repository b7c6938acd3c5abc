/*
 * Sets the style, palette and fonts the window is laid out with; each font takes the first
 * installed family of an ordered list and is sized in pixels, so that its height does not follow
 * the screen's DPI setting.
 */
#include "Look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace velmora::wizard {

void ApplyLook(QApplication& app) {
    // When this style cannot be made, the desktop's own style and palette stay.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
        QApplication::setStyle(style);
        app.setPalette(style->standardPalette());
    }
}

QString FirstInstalledFamily(const QStringList& families) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : families) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            return family;
        }
    }
    // When none is installed, the last name, a generic one, is passed on for the font matcher
    // together with the callers' style hint; an empty list gives an empty family.
    return families.isEmpty() ? QString() : families.last();
}

QFont WindowFont() {
    // Metric twins of the classic faces first, then the closest shapes.
    QFont font(
        FirstInstalledFamily({"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans",
                              "Arimo", "Nimbus Sans", "Helvetica", "DejaVu Sans", "Sans Serif"}));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QFont LinkFont() {
    QFont font(FirstInstalledFamily({"Times New Roman", "Liberation Serif", "Tinos", "Nimbus Roman",
                                     "Times", "DejaVu Serif", "Serif"}));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(12);
    font.setBold(true);
    font.setUnderline(true);
    return font;
}

}  // namespace velmora::wizard
