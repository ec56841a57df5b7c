// SettingsParts: the small pieces the settings tabs are put together from:
// dividers, one-line texts cut to fit, the folder icon, labels with a
// picture, and the text factory of the tabs' fonts and colours.
//
// Thread safety: main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <string>

#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

class WrappingText;

namespace SettingsParts {

// A hairline between groups in a card, or between the sidebar and the pane
// (`opacity` 1): horizontal ones are 1 high and start `indent` from the left,
// vertical ones 1 wide and `length` high.
class Divider : public QWidget {
    Q_OBJECT

public:
    enum class Direction { horizontal, vertical };

    Divider(Direction direction, qreal opacity, int indent = 0, int length = 0, QWidget* parent = nullptr);
    [[nodiscard]] int indent() const { return indent_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Direction direction_;
    const qreal opacity_;
    const int indent_;
};

// The divider inside cards: horizontal, at opacity 0.4.
[[nodiscard]] Divider* cardDivider(int indent = 0);

// A text kept on one line, cut with "…" where `mode` says when it is wider
// than the widget; recomputed whenever the widget is resized.
class ElidedLine : public QWidget {
    Q_OBJECT

public:
    ElidedLine(const QString& text, const QFont& font, const QColor& colour, Qt::TextElideMode mode,
               QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return text_; }
    // The text as drawn at the current width.
    [[nodiscard]] const QString& shown() const { return shown_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString text_;
    QString shown_;
    const QColor colour_;
    const Qt::TextElideMode mode_;
};

// The folder's icon from the icon theme, 22 × 22; without a theme, the
// symbol table's folder picture in the accent colour.
class FolderIcon : public QWidget {
    Q_OBJECT

public:
    explicit FolderIcon(const QString& path, QWidget* parent = nullptr);
    // Whether the theme's icon is drawn (else the picture).
    [[nodiscard]] bool fromTheme() const { return !icon_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
};

// A wrapping text in the window font at `pixels` and `weight`, in the
// foreground `level`.
[[nodiscard]] WrappingText* text(const QString& text, qreal pixels, Foreground level,
                                 QFont::Weight weight = QFont::Normal);

// A picture of the symbol table beside a wrapping text, both in `colour`, the
// picture as high as one line and at the top.
[[nodiscard]] QWidget* label(const std::string& symbol, const QString& text, qreal pixels, const QColor& colour);

}  // namespace SettingsParts
}  // namespace quarn
