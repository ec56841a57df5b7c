// Switch: the small on/off switch of settings rows and setup pages.
//
// A checkable button without a visible label, 32 × 18: a capsule track filled
// with the highlight colour when on and with the window text at opacity 0.16
// when off, and a white knob 2 inside the track's edge at the end of its
// state. The keyboard works it as any button (Tab to reach it, Space to flip
// it); a focused switch shows a highlight ring inside the track's edge. Its
// accessible name is the title of the row it belongs to, set by the caller.
//
// A flip by the user or by setChecked() slides the knob over 150 ms, ease
// out, unless the reduce-motion setting given is on; then, and for a change
// made with the signals blocked, the knob is drawn at its place at once.
//
// Thread safety: main thread only.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace quarn {

class ReduceMotion;

class Switch : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr QSize kSize{32, 18};

    // `reduceMotion` may be null (motion allowed) and must outlive the switch.
    explicit Switch(const QString& accessibleName, const ReduceMotion* reduceMotion = nullptr,
                    QWidget* parent = nullptr);

    QSize sizeHint() const override { return kSize; }
    QSize minimumSizeHint() const override { return kSize; }

    // Where the knob is drawn: 0 at the off end, 1 at the on end.
    [[nodiscard]] qreal knobPosition() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void slide(bool checked);

    const ReduceMotion* reduceMotion_;
    QVariantAnimation slide_;
};

}  // namespace quarn
