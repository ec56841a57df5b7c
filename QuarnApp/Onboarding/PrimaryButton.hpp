// PrimaryButton: the filled capsule button of the setup window's footer, the
// one that moves setup on (its caption changes with the step).
//
// The label is 13 px semibold white, padded 22 left and right, on a capsule
// 34 high in the highlight colour at opacity 1, 0.82 while pressed and 0.35
// while disabled; under it, while enabled, a shadow of the highlight colour
// at 0.3, blurred 8, 3 down. The capsule is the hit area. A disabled button
// takes neither clicks nor the Return key.
//
// Thread safety: main thread only.
#pragma once

#include <QAbstractButton>

#include "QuarnApp/Style/SoftShadow.hpp"

namespace quarn {

class PrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 34;
    static constexpr int kPadding = 22;

    explicit PrimaryButton(const QString& caption = {}, QWidget* parent = nullptr);

    void setCaption(const QString& caption);

    // The capsule's opacity now: pressed and disabled as above.
    [[nodiscard]] qreal fillOpacity() const;

    // The capsule in the button: inside room left around it for the shadow.
    [[nodiscard]] QRectF capsuleRect() const;
    static constexpr int kShadowRoom = 12;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void changeEvent(QEvent* event) override;

private:
    SoftShadow::Image shadow_;  // for the size and colour it was made at
    QSize shadowSize_;
};

}  // namespace quarn
