// WrappingText: a text that wraps onto as many lines as its width needs and
// is never cut: its height follows its width (height for width), so layouts
// give it every line.
//
// Lines break at word boundaries, and inside a word only when the word alone
// is wider than the line. Line breaks in the text are kept. The text is drawn
// in its font and colour, aligned as asked (left by default).
//
// Thread safety: main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <vector>

namespace quarn {

class WrappingText : public QWidget {
    Q_OBJECT

public:
    WrappingText(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return text_; }
    void setText(const QString& text);
    [[nodiscard]] const QColor& colour() const { return colour_; }
    void setColour(const QColor& colour);
    void setAlignment(Qt::Alignment alignment);

    // The lines the text takes at `width`, and their total height. The lines
    // of the last few widths asked are kept until the text or the font
    // changes, since layouts and paints ask for the same widths again.
    [[nodiscard]] QStringList lines(int width) const;
    [[nodiscard]] int heightForLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Laid {
        int width;
        QStringList lines;
    };
    [[nodiscard]] QStringList layOut(int width) const;

    QString text_;
    QColor colour_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    mutable std::vector<Laid> laid_;  // newest last
};

}  // namespace quarn
