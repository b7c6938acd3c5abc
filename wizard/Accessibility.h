#pragma once

// How the window shows itself to screen readers and other assistive technology beyond what Qt's
// own interfaces give: the window as a window, the artwork's panel as a plain panel, the gauge as
// a progress bar with a value, the link labels as links that can be pressed, and password boxes
// whose typed characters never leave the program.

#include <QString>

class QLineEdit;

namespace velmora::wizard {

// Installs the interfaces; safe to call more than once. Call it before the window's controls are
// made, so that no control was asked for its interface before.
void InstallAccessibility();

// Makes the text typed into a password box reach assistive technology as one "*" a character.
void MaskTypedText(QLineEdit* box);

}  // namespace velmora::wizard
