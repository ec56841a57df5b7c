// SymbolView: one picture of the symbol table (Style/Symbols), tinted, drawn
// centred in a fixed frame. It only decorates and takes no clicks.
//
// Thread safety: main thread only.
#pragma once

#include <QColor>
#include <QWidget>
#include <string>

namespace quarn {

class SymbolView : public QWidget {
    Q_OBJECT

public:
    // `name` is a name of the symbol table; the picture is `side` logical
    // pixels square in a frame of `frame`.
    SymbolView(std::string name, qreal side, QSize frame, const QColor& colour, QWidget* parent = nullptr);

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const QColor& colour() const { return colour_; }
    void setColour(const QColor& colour);
    // The square the picture is drawn in.
    [[nodiscard]] QRectF pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const std::string name_;
    const qreal side_;
    QColor colour_;
};

}  // namespace quarn
