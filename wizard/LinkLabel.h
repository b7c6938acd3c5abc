#pragma once

#include <QLabel>

namespace velmora::wizard {

// A label that acts as a link: a hand cursor over it, clicked() on a left click, and, once the
// Tab key has brought the focus to it, a focus rectangle and clicked() on Enter or Space.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);

public slots:
    // Opens the link, as a click does.
    void Activate();

signals:
    void clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmora::wizard
