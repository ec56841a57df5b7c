/*
 * Stacks a title over a detail in a block of limited width and insets that block within the page.
 * setTexts() replaces both texts in the existing labels, so the layout stays as it was built.
 */
#include "QuarnApp/Onboarding/StepHeader.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"

namespace quarn {

StepHeader::StepHeader(const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent),
      title_(new WrappingText(title, windowFont(24, QFont::DemiBold), foreground(palette(), Foreground::primary))),
      detail_(new WrappingText(detail, windowFont(12.5), foreground(palette(), Foreground::secondary))) {
    auto* texts = new QWidget;
    texts->setMaximumWidth(kMaxWidth);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    column->addWidget(title_);
    column->addWidget(detail_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kSide, kTop, kSide, kBottom);
    // At 800 wide, 708 remain between the side margins: the texts take 560, and the trailing
    // stretch absorbs the rest, keeping them at the left.
    row->addWidget(texts, 1);
    row->addStretch(0);
}

void StepHeader::setTexts(const QString& title, const QString& detail) {
    title_->setText(title);
    detail_->setText(detail);
}

}  // namespace quarn
