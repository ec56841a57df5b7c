// ProgressSpinner: a small indeterminate activity indicator: eight short
// spokes around a centre, the brightest one going round once a second. It
// turns only while it is visible and motion is allowed.
//
// Thread safety: main thread only.
#pragma once

#include <QTimer>
#include <QWidget>

namespace quarn {

class ReduceMotion;

class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    // Drawn `diameter` across, centred in a frame of `frame`. `reduceMotion`
    // may be null and must outlive the spinner.
    ProgressSpinner(qreal diameter, QSize frame, const ReduceMotion* reduceMotion = nullptr,
                    QWidget* parent = nullptr);

    [[nodiscard]] bool isTurning() const { return frames_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const qreal diameter_;
    const ReduceMotion* reduceMotion_;
    QTimer frames_;
    int spoke_ = 0;
};

}  // namespace quarn
