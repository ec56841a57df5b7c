// Card: the rounded container the settings tabs are built from.
//
// Its content is a vertical stack, left-aligned, 11 apart, inside a padding
// on all four edges (12 for every card of the window but the folder list's
// 6), across the full width offered. Behind it a rounded rectangle (radius
// 12) in the text background colour at opacity 0.5, stroked inside its edge
// with a 0.75-wide line of the window text at opacity 0.08.
//
// Thread safety: main thread only.
#pragma once

#include <QVBoxLayout>
#include <QWidget>

namespace quarn {

class Card : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPadding = 12;
    static constexpr int kListPadding = 6;
    static constexpr int kSpacing = 11;
    static constexpr qreal kRadius = 12;

    explicit Card(int padding = kPadding, QWidget* parent = nullptr);

    [[nodiscard]] int padding() const { return padding_; }
    // Adds `widget` at the bottom of the stack; the card takes it.
    void add(QWidget* widget, Qt::Alignment alignment = {});
    [[nodiscard]] QVBoxLayout& content() { return *content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const int padding_;
    QVBoxLayout* content_;
};

}  // namespace quarn
