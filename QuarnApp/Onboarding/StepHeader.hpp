// StepHeader: the title and the explanation that open the folder and ready
// pages: the title 24 px semibold, under it, 7 apart, the detail 12.5 px in
// the secondary text colour, wrapping onto every line it needs. At most 560
// wide, inset 46 left and right, 40 from the top and 22 above what follows.
//
// Thread safety: main thread only.
#pragma once

#include <QWidget>

namespace quarn {

class WrappingText;

class StepHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 560;
    static constexpr int kSide = 46;
    static constexpr int kTop = 40;
    static constexpr int kBottom = 22;

    StepHeader(const QString& title, const QString& detail, QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& detail);
    [[nodiscard]] WrappingText* title() const { return title_; }
    [[nodiscard]] WrappingText* detail() const { return detail_; }

private:
    WrappingText* title_;
    WrappingText* detail_;
};

}  // namespace quarn
