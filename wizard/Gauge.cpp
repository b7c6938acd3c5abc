#include "Gauge.h"

#include <QAccessible>
#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace velmora::wizard {

Gauge::Gauge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    announceLater_.setSingleShot(true);
    // A coarse timer may run out up to 5 % early, which would tell two values too close together.
    announceLater_.setTimerType(Qt::PreciseTimer);
    connect(&announceLater_, &QTimer::timeout, this, &Gauge::Announce);
}

void Gauge::SetProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == progress_) {
        return;
    }
    progress_ = percent;
    update();
    if (announceLater_.isActive()) {
        return;  // the value is told when the timer runs out
    }
    const qint64 since =
        sinceAnnounced_.isValid() ? sinceAnnounced_.elapsed() : qint64{kAnnounceInterval};
    if (since >= kAnnounceInterval) {
        Announce();
    } else {
        announceLater_.start(static_cast<int>(kAnnounceInterval - since));
    }
}

void Gauge::Announce() {
    sinceAnnounced_.start();
    if (progress_ == announced_) {
        return;
    }
    announced_ = progress_;
    QAccessibleValueChangeEvent event(this, progress_);
    QAccessible::updateAccessibility(&event);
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
    // A sunken one-pixel frame, as the edit boxes have. The frame is filled as areas, the light
    // one first and a pixel beyond the widget: at a fractional scale the last row and column of
    // device pixels are only partly inside the widget, and a line would leave them unpainted.
    const QPalette& pal = palette();
    const int w = width();
    const int h = height();
    painter.fillRect(QRect(0, 0, w + 1, h + 1), pal.color(QPalette::Light));
    painter.fillRect(QRect(0, 0, w, 1), pal.color(QPalette::Dark));
    painter.fillRect(QRect(0, 0, 1, h), pal.color(QPalette::Dark));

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
