/*
 * Builds the welcome page once, in the constructor, as a column: the hero across the full width,
 * the product mark and name, title and subtitle, then a row of three points. The wording of the
 * points comes from the table in points(), and point() turns each entry into a small column of its
 * own. Widgets are created without a parent and get one when the layouts that hold them are
 * attached to the page.
 */
#include "QuarnApp/Onboarding/WelcomeStep.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "QuarnApp/AppMark.hpp"
#include "QuarnApp/Onboarding/ScanningFilesHero.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Widgets/SymbolView.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"

namespace quarn {
namespace {

constexpr qreal kProductTracking = 1.4;

// The centring applies to the text within the label; where the label itself sits is up to the
// layout that takes it.
WrappingText* centredText(const QString& text, const QFont& font, const QColor& colour) {
    auto* label = new WrappingText(text, font, colour);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

}  // namespace

const std::array<WelcomeStep::Point, 3>& WelcomeStep::points() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order of the entries is the order of the columns from left to right.
    static const std::array<Point, 3> table{{
        {"doc.text.magnifyingglass", QStringLiteral("Inside every file"),
         QStringLiteral("PDFs, Office documents, plain text, and OCR for scans and photos of paper.")},
        {"globe", QStringLiteral("Every language you write in"),
         QStringLiteral("Search in the language a file is written in. Nothing is skipped for being in another script.")},
        {"lock.laptopcomputer", QStringLiteral("Nothing leaves"),
         QStringLiteral("Every model runs on this computer. There is no account and no server.")},
    }};
    return table;
}

QWidget* WelcomeStep::point(const std::string& symbol, const QString& title, const QString& detail) {
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QPalette palette = view->palette();
    column->addWidget(new SymbolView(symbol, 15, QSize(18, 18), accent(palette)), 0, Qt::AlignLeft);
    column->addWidget(new WrappingText(title, windowFont(12, QFont::DemiBold), foreground(palette, Foreground::primary)));
    column->addWidget(new WrappingText(detail, windowFont(11), foreground(palette, Foreground::secondary)));
    // Takes up spare height below the detail, so that symbol, title and detail stay together at
    // the top.
    column->addStretch(1);
    return view;
}

WelcomeStep::WelcomeStep(const ReduceMotion* reduceMotion, QWidget* parent)
    : QWidget(parent), hero_(new ScanningFilesHero(reduceMotion)) {
    const QPalette colours = palette();
    hero_->setFixedHeight(kHeroHeight);

    QFont productFont = windowFont(11, QFont::DemiBold);
    productFont.setLetterSpacing(QFont::AbsoluteSpacing, kProductTracking);
    auto* product = new QHBoxLayout;
    product->setSpacing(8);
    product->addStretch(1);
    product->addWidget(new AppMark::Icon(26));
    auto* name = new WrappingText(QStringLiteral("Quarn").toUpper(), productFont, accent(colours));
    // The fixed width policy holds the name to its preferred width. The stretches on both sides
    // then share what is left, which keeps mark and name side by side in the middle.
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    product->addWidget(name, 0, Qt::AlignVCenter);
    product->addStretch(1);

    subtitle_ = centredText(QStringLiteral("Ask for a file the way you would describe it to a person. Documents, "
                                           "spreadsheets, scanned paper and photographs are all read and understood "
                                           "here, on this machine."),
                            windowFont(13), foreground(colours, Foreground::secondary));
    subtitle_->setMaximumWidth(kSubtitleWidth);

    auto* intro = new QVBoxLayout;
    intro->setContentsMargins(kSide, 18, kSide, 0);
    intro->setSpacing(12);
    intro->addLayout(product);
    // Too long for one line at 30 points: broken where it reads well, not
    // wherever the width runs out ("it." alone on the second line).
    title_ = centredText(QStringLiteral("Search your computer\nby what's inside it."), windowFont(30, QFont::DemiBold),
                         foreground(colours, Foreground::primary));
    intro->addWidget(title_);
    // Stretches either side rather than an alignment, so that the layout
    // still gives the subtitle the height its width needs.
    auto* subtitleRow = new QHBoxLayout;
    subtitleRow->addStretch(1);
    // The factor 100 against 1 and 1 gives the subtitle nearly all the width: 500 of 510 pixels,
    // as long as its maximum allows. Beyond that maximum the two stretches share the excess
    // equally and centre it.
    subtitleRow->addWidget(subtitle_, 100);
    subtitleRow->addStretch(1);
    intro->addLayout(subtitleRow);

    pointRow_ = new QWidget;
    auto* row = new QHBoxLayout(pointRow_);
    row->setContentsMargins(kSide, 28, kSide, 0);
    row->setSpacing(30);
    // Equal stretch factors give the points equal shares of the width, and the top alignment keeps
    // their symbols level when the details wrap to different heights.
    for (const Point& entry : points()) row->addWidget(point(entry.symbol, entry.title, entry.detail), 1, Qt::AlignTop);

    auto* column = new QVBoxLayout(this);
    // The column has no side margins, so the hero reaches both edges; the intro and the row of
    // points bring their own inset of kSide.
    column->setContentsMargins(0, kHeroTop, 0, 0);
    column->setSpacing(0);
    column->addWidget(hero_);
    column->addLayout(intro);
    column->addWidget(pointRow_);
    // Extra window height collects here, below the points, instead of spreading the parts above.
    column->addStretch(1);
}

}  // namespace quarn
