#include "BrowseEdit.h"

#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <algorithm>

namespace velmora::wizard {

BrowseEdit::BrowseEdit(QWidget* parent) : QLineEdit(parent), button_(new QToolButton(this)) {
    // Reached with Tab after the box; a click leaves the focus where it was.
    button_->setFocusPolicy(Qt::TabFocus);
    button_->setCursor(Qt::ArrowCursor);
    button_->setAutoRaise(false);
    button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button_->setIconSize(QSize(12, 12));
    button_->setAccessibleName(QStringLiteral("Browse"));
    connect(button_, &QToolButton::clicked, this, [this] { Browse(); });
    // Dropped files are for the window, which knows which box they belong in.
    setAcceptDrops(false);
}

void BrowseEdit::SetButtonIcon(const QIcon& icon) {
    button_->setIcon(icon);
}

void BrowseEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier) {
        event->accept();
        if (isEnabled() && !isReadOnly()) {
            Browse();
        }
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void BrowseEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect inner = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const int frame = std::max(1, inner.top() - 1);
    const int side = height() - 2 * frame;
    button_->setGeometry(width() - frame - side, frame, side, side);
    setTextMargins(0, 0, side, 0);
}

}  // namespace velmora::wizard
