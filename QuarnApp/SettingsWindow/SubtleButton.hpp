// SubtleButton: the small secondary button of the settings tabs ("Reset",
// "Remove", "Add Folder…", "Check for Changes Now", …).
//
// Its label is in 11.5 medium, the window text, padded by 11 left and right,
// 26 high, optionally after a picture of the symbol table (6 apart); behind
// it a rounded rectangle (radius 7) of the window text at opacity 0.14 while
// pressed and 0.07 otherwise, which is also the whole click target. A label
// may carry a font of its own, which then wins over the button's.
//
// Thread safety: main thread only.
#pragma once

#include <QAbstractButton>
#include <string>

namespace quarn {

class SubtleButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kHeight = 26;
    static constexpr int kPadding = 11;
    static constexpr qreal kRadius = 7;

    explicit SubtleButton(const QString& text, QWidget* parent = nullptr);

    // A picture of the symbol table before the text; "" for none.
    void setSymbol(std::string symbol);
    // The label's own font, in place of the style's 11.5 medium.
    void setLabelFont(const QFont& font);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    [[nodiscard]] qreal symbolSide() const;

    std::string symbol_;
};

}  // namespace quarn
