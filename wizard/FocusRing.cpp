#include "FocusRing.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>

namespace velmora::wizard {

FocusRing::FocusRing(QWidget* window) : QFocusFrame(window), window_(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Until a box has the focus there is nothing to ring; shown with the window, the frame would
    // sit at its corner in its default size.
    hide();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { FocusChanged(now); });
}

int FocusRing::Width() const {
    return style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this);
}

void FocusRing::FocusChanged(QWidget* now) {
    const bool box =
        now != nullptr && now->window() == window_ &&
        (qobject_cast<QLineEdit*>(now) != nullptr || qobject_cast<QPlainTextEdit*>(now) != nullptr);
    setWidget(box ? now : nullptr);
}

void FocusRing::resizeEvent(QResizeEvent* event) {
    QFocusFrame::resizeEvent(event);
    // Only the ring around the box is painted; the box itself shows through.
    const int h = Width();
    const int v = style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, this);
    setMask(QRegion(rect()) - QRegion(rect().adjusted(h, v, -h, -v)));
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::WindowText));
}

}  // namespace velmora::wizard
