#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>

class QApplication;

namespace velmora::wizard {

// The colour of the window's text.
inline const QColor kNavy{0, 0, 128};

// Sets the style and palette the window is laid out for, whatever the desktop's theme: fixed
// pixel places need the same widget metrics everywhere.
void ApplyLook(QApplication& app);

// The first of `families` that is installed; the last one when none is.
QString FirstInstalledFamily(const QStringList& families);

// The window's font: "MS Sans Serif" 11 pixels high, or the closest sans-serif font installed.
QFont WindowFont();

// The link labels' font: bold underlined "Times New Roman" 12 pixels high, or the closest
// serif font installed.
QFont LinkFont();

}  // namespace velmora::wizard
