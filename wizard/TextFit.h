#pragma once

#include <QStringList>

class QWidget;

namespace velmora::wizard {

// Marks a label that takes the size of its text; other labels keep the size they were given.
void MarkAutoSize(QWidget* label);

// The controls inside `root` whose text does not fit in their place, each with the reason:
// a fixed label whose (wrapped) text runs past its size, a label sized to its text that runs out
// of its parent, a button, choice or page caption wider than the control.
QStringList TextOverflows(const QWidget* root);

// Narrows the font of `root` in small steps, down to `minimumStretch` percent of its width at
// the same height, until every text fits (substitute fonts are often wider than the faces the
// layout was made for). Returns the stretch used.
int CondenseToFit(QWidget* root, int minimumStretch = 80);

}  // namespace velmora::wizard
