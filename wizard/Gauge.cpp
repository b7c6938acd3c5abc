#include "Gauge.h"

#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace velmora::wizard {

Gauge::Gauge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleDescription(QStringLiteral("Progress"));
}

void Gauge::SetProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == progress_) {
        return;
    }
    progress_ = percent;
    repaint();
}

QRect Gauge::FieldRect() const {
    return rect().adjusted(1, 1, -1, -1);
}

QRect Gauge::BarRect() const {
    const QRect field = FieldRect();
    return QRect(field.left(), field.top(), field.width() * progress_ / 100, field.height());
}

void Gauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A sunken one-pixel frame, as the edit boxes have.
    const QPalette& pal = palette();
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(0, 0, width() - 1, 0);
    painter.drawLine(0, 0, 0, height() - 1);
    painter.setPen(pal.color(QPalette::Light));
    painter.drawLine(width() - 1, 1, width() - 1, height() - 1);
    painter.drawLine(1, height() - 1, width() - 1, height() - 1);

    const QRect field = FieldRect();
    const QRect bar = BarRect();
    painter.fillRect(field, Qt::white);
    painter.fillRect(bar, Qt::black);

    const QString text = QString::asprintf("%d%%", progress_);
    painter.setFont(font());
    painter.setClipRect(field);
    painter.setPen(Qt::black);
    painter.drawText(field, Qt::AlignCenter, text);
    if (!bar.isEmpty()) {
        painter.setClipRect(bar);
        painter.setPen(Qt::white);
        painter.drawText(field, Qt::AlignCenter, text);
    }
}

}  // namespace velmora::wizard
