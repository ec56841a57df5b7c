// QuietButton: the setup window's secondary button (Back, "Add another
// folder…", the banner's buttons): the label 12.5 px in the window text,
// padded 14 left and right, on a capsule 30 high in the window text at
// opacity 0.06, 0.12 while pressed, with an optional symbol before it. The
// capsule is the hit area.
//
// Thread safety: main thread only.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <string>

namespace quarn {

class QuietButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    static constexpr int kPadding = 14;
    static constexpr qreal kFontPixels = 12.5;

    explicit QuietButton(const QString& caption, QWidget* parent = nullptr);
    // A symbol of the symbol table before the caption, and the caption's font.
    QuietButton(const QString& caption, std::string symbol, qreal fontPixels, QWidget* parent = nullptr);

    [[nodiscard]] qreal fillOpacity() const { return isDown() ? 0.12 : 0.06; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    [[nodiscard]] int symbolWidth() const;

    const std::string symbol_;
    const QFont font_;
};

}  // namespace quarn
