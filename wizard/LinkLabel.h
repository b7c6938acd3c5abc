#pragma once

#include <QLabel>

namespace velmora::wizard {

// A label that acts as a link: a hand cursor over it, and clicked() on a left click.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace velmora::wizard
