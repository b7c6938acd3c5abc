#pragma once

#include <QFocusFrame>

namespace velmora::wizard {

// A ring in the window's text colour around the text box that has the focus: the caret alone is
// easily missed. It follows the focus among the line edits and text edits of one window, and is
// hidden while the focus is elsewhere. Screen readers do not see it.
class FocusRing : public QFocusFrame {
    Q_OBJECT
public:
    explicit FocusRing(QWidget* window);

    // The ring's width in pixels beside the box (above and below it, the style's vertical margin).
    int Width() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FocusChanged(QWidget* now);

    QWidget* window_;
};

}  // namespace velmora::wizard
