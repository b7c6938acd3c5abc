#pragma once

#include <QFrame>

namespace velmora::wizard {

// The sunken panel that holds the artwork and the link labels; screen readers see a plain panel.
class Panel : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};

}  // namespace velmora::wizard
