#pragma once

#include <QWidget>

namespace velmora::wizard {

// A horizontal percentage bar: a framed white field, a black bar growing from the left and the
// percentage in the middle, drawn in white where the bar lies under it.
class Gauge : public QWidget {
    Q_OBJECT
public:
    explicit Gauge(QWidget* parent = nullptr);

    int Progress() const { return progress_; }
    // Clamps to 0..100 and redraws at once when the value changes.
    void SetProgress(int percent);

    // The field inside the frame, and the part of it the bar covers.
    QRect FieldRect() const;
    QRect BarRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int progress_ = 0;
};

}  // namespace velmora::wizard
