// LinearProgress: a thin, determinate progress bar.
//
// It keeps the value it is given as it is (a fraction that may lie outside
// 0…1, or be NaN) and pins it to 0…1 only to draw it: a capsule track of the
// full width in the window text at opacity 0.1, filled from the left in the
// highlight colour over the pinned fraction of its width (NaN draws as 0). 6 high; as wide as its layout makes it.
//
// Thread safety: main thread only.
#pragma once

#include <QWidget>

namespace quarn {

class LinearProgress : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 6;

    explicit LinearProgress(QWidget* parent = nullptr);

    // The value as given, never pinned.
    [[nodiscard]] double value() const { return value_; }
    void setValue(double value);

    // The fraction of the track that is filled: value() pinned to 0…1.
    [[nodiscard]] double drawnFraction() const;
    // The filled part's rectangle in the widget; empty at 0.
    [[nodiscard]] QRectF fillRect() const;

    QSize sizeHint() const override { return {120, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
};

}  // namespace quarn
