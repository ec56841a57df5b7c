// KeycapRow: a row of key caps, left to right, one per text ("Ctrl", "Alt",
// "Space"); equal texts make caps of their own.
//
// A cap is its text in the application font, semibold, at pixel size `size`,
// at least `size` + 6 wide, padded by 6 left and right and 3 above and below,
// on a rounded rectangle (radius 5) filled with the palette's base colour at
// opacity 0.75 and bordered inside its edge by the window text at opacity
// 0.12, 0.75 wide. Caps are 4 apart. The text is the window text at reduced
// opacity, or the highlight colour when pressed; pressed, the row is drawn at
// 0.92 of its size about its centre.
//
// Thread safety: main thread only.
#pragma once

#include <QFont>
#include <QList>
#include <QRectF>
#include <QStringList>
#include <QWidget>

namespace quarn {

class KeycapRow : public QWidget {
    Q_OBJECT

public:
    KeycapRow(QStringList keys, bool pressed, qreal size, QWidget* parent = nullptr);

    const QStringList& keys() const { return keys_; }
    bool pressed() const { return pressed_; }
    void setKeys(QStringList keys);
    void setPressed(bool pressed);

    QSize sizeHint() const override;

    // The font of caps of pixel size `size`.
    [[nodiscard]] static QFont capFont(qreal size);
    // The caps of `keys` laid out unscaled in a row centred on `centre`.
    [[nodiscard]] static QList<QRectF> capRects(const QStringList& keys, qreal size, QPointF centre);
    // The size of the unscaled row.
    [[nodiscard]] static QSizeF rowSize(const QStringList& keys, qreal size);
    // Draws the row centred on `centre` with `palette`'s colours.
    static void paint(QPainter& painter, const QStringList& keys, bool pressed, qreal size, QPointF centre,
                      const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList keys_;
    bool pressed_;
    const qreal size_;
};

}  // namespace quarn
