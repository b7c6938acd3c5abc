#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace velmora::wizard {

// A horizontal percentage bar: a framed white field, a black bar growing from the left and the
// percentage in the middle, drawn in white where the bar lies under it. Screen readers see it as
// a progress bar from 0 to 100.
class Gauge : public QWidget {
    Q_OBJECT
public:
    // Value changes reach assistive technology at most once in this many milliseconds, so that a
    // screen reader is not flooded during a run; the latest value always follows.
    static constexpr int kAnnounceInterval = 250;

    explicit Gauge(QWidget* parent = nullptr);

    int Progress() const { return progress_; }
    // Clamps to 0..100; a changed value is drawn when the window is next drawn.
    void SetProgress(int percent);

    // The field inside the frame, and the part of it the bar covers.
    QRect FieldRect() const;
    QRect BarRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Announce();

    int progress_ = 0;
    int announced_ = 0;  // the value assistive technology was last told
    QElapsedTimer sinceAnnounced_;
    QTimer announceLater_;
};

}  // namespace velmora::wizard
