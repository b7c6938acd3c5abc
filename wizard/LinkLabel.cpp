/*
 * Makes a label act as a link: keys and left clicks both end in Activate, which emits clicked(),
 * and the focus rectangle is drawn over the label's text while it has the focus.
 */
#include "LinkLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace velmora::wizard {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    // With no filled background, the panel behind shows through around the text.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // Reached with Tab; a click opens the link without leaving a focus rectangle behind.
    setFocusPolicy(Qt::TabFocus);
}

void LinkLabel::Activate() {
    emit clicked();
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Only the first press of a held key activates; the repeats are accepted too, so they
            // go no further.
            if (!event->isAutoRepeat()) {
                Activate();
            }
            event->accept();
            return;
        default:
            QLabel::keyPressEvent(event);
    }
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the label, after dragging away, cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Activate();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

}  // namespace velmora::wizard
