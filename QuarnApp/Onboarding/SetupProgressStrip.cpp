/*
 * Shows the setup stage as an icon, a title, an optional detail and an optional bar. setStage()
 * has contentFor() turn the stage into a plain Content value, keeps it in content_ and then brings
 * the child widgets in line with it. All wording is decided in contentFor(), which touches no
 * widget; when a download problem is given, it asks withoutModels() first. The four icon widgets
 * exist for the strip's whole life, and a stage change only switches which one is visible.
 */
#include "QuarnApp/Onboarding/SetupProgressStrip.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "QuarnApp/Onboarding/ProgressSpinner.hpp"
#include "QuarnApp/Style/Capsule.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Widgets/LinearProgress.hpp"
#include "QuarnApp/Widgets/SymbolView.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"

namespace quarn {
namespace {

constexpr qreal kSymbolPixels = 15;
// All four icons are given this same frame, so that exchanging one for another need not move the
// texts beside it. The spinner's diameter, 16 × 0.7 = 11.2, fits inside it.
constexpr QSize kIconFrame{15, 15};
constexpr qreal kSpinnerScale = 0.7;
constexpr qreal kSpinnerDiameter = 16 * kSpinnerScale;

// Joins several lambdas into one object whose call operator is chosen by argument type, as
// std::visit needs. The set used in contentFor() has no catch-all, so a new kind of stage does not
// compile there until it gets its own case.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
// Lets Overloaded{...} deduce its base classes from the lambdas, whose types cannot be written
// out.
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

// With folder "Documents", 2 of 3, and 340 of 1200 files handled, an English locale gives "340 of
// 1,200 in Documents · folder 2 of 3". With fewer than two folders the position is left out, and
// before any file has been counted the text is "Scanning Documents".
QString indexingDetail(const SetupStages::Indexing& stage, const QLocale& locale) {
    const QString place = stage.folderCount < 2 ? stage.folder
                                                : QStringLiteral("%1 · folder %2 of %3")
                                                      .arg(stage.folder)
                                                      .arg(stage.folderIndex)
                                                      .arg(stage.folderCount);
    if (stage.scanned <= 0) return QStringLiteral("Scanning %1").arg(place);
    return QStringLiteral("%1 of %2 in %3")
        .arg(locale.toString(qlonglong(stage.processed)), locale.toString(qlonglong(stage.scanned)), place);
}

// The share of the folder handled, once it has files; at most 1.
std::optional<double> indexingBar(const SetupStages::Indexing& stage) {
    // No files yet means no bar, which also keeps the division away from zero. 50 of 200 gives
    // 0.25; 210 of 200 would give 1.05 and is held at 1.
    if (stage.scanned < 1) return std::nullopt;
    return std::min(1.0, double(stage.processed) / double(stage.scanned));
}

// What the strip says while and after setup goes on without the models.
std::optional<SetupProgressStrip::Content> withoutModels(const SetupStage& stage, const QLocale& locale,
                                                         const QString& problem) {
    using Icon = SetupProgressStrip::Icon;
    if (const auto* indexing = std::get_if<SetupStages::Indexing>(&stage)) {
        return SetupProgressStrip::Content{Icon::spinner, QStringLiteral("Download failed — reading your files anyway"),
                                           problem + QStringLiteral(" · ") + indexingDetail(*indexing, locale),
                                           indexingBar(*indexing)};
    }
    if (const auto* finished = std::get_if<SetupStages::Finished>(&stage)) {
        return SetupProgressStrip::Content{
            Icon::failed, QStringLiteral("Ready — %1 files searchable").arg(locale.toString(qlonglong(finished->files))),
            problem + QStringLiteral(". Search works without the download; try again with Setup Assistant… in the tray menu."),
            std::nullopt};
    }
    // Other stages have no special wording; the empty result sends contentFor() on to the usual
    // text.
    return std::nullopt;
}

}  // namespace

SetupProgressStrip::Content SetupProgressStrip::contentFor(const SetupStage& stage, const QLocale& locale,
                                                           const std::optional<QString>& downloadProblem) {
    // The problem changes the text only while indexing and once finished. For a stage that is
    // downloading, failed or not started it is ignored, and the visit below decides alone.
    if (downloadProblem) {
        if (std::optional<Content> content = withoutModels(stage, locale, *downloadProblem)) return *content;
    }
    return std::visit(
        Overloaded{
            [](const SetupStages::Downloading& s) {
                return Content{Icon::spinner, QStringLiteral("Downloading ") + s.model.toLower(),
                               QStringLiteral("One time only. You can close this window; it carries on."), s.fraction};
            },
            [&](const SetupStages::Indexing& s) {
                return Content{Icon::spinner, QStringLiteral("Reading your files"), indexingDetail(s, locale),
                               indexingBar(s)};
            },
            [&](const SetupStages::Finished& s) {
                return Content{Icon::finished,
                               QStringLiteral("Ready — %1 files searchable").arg(locale.toString(qlonglong(s.files))),
                               QStringLiteral("New and changed files are picked up automatically from now on."),
                               std::nullopt};
            },
            [](const SetupStages::Failed& s) {
                return Content{Icon::failed, QStringLiteral("Setup did not finish"), s.message, std::nullopt};
            },
            [](const SetupStages::NotStarted&) {
                return Content{Icon::notStarted, QStringLiteral("Setup has not started"), std::nullopt, std::nullopt};
            },
        },
        stage);
}

SetupProgressStrip::SetupProgressStrip(const ReduceMotion* reduceMotion, QWidget* parent)
    : QWidget(parent),
      spinner_(new ProgressSpinner(kSpinnerDiameter, kIconFrame, reduceMotion)),
      finished_(new SymbolView("checkmark.circle.fill", kSymbolPixels, kIconFrame, doneGreen())),
      failed_(new SymbolView("exclamationmark.triangle.fill", kSymbolPixels, kIconFrame, warningOrange())),
      notStarted_(new SymbolView("clock", kSymbolPixels, kIconFrame, foreground(palette(), Foreground::secondary))),
      title_(new WrappingText({}, windowFont(11.5, QFont::Medium), foreground(palette(), Foreground::primary))),
      detail_(new WrappingText({}, windowFont(10), foreground(palette(), Foreground::secondary))),
      bar_(new LinearProgress) {
    setFixedHeight(kHeight);
    bar_->setFixedWidth(kBarWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(11);
    // The list type is spelled out because the spinner and the symbols are pointers to different
    // classes, from which no common element type can be deduced.
    for (QWidget* icon : std::initializer_list<QWidget*>{spinner_, finished_, failed_, notStarted_})
        row->addWidget(icon, 0, Qt::AlignVCenter);
    // The equal stretches above and below keep the texts centred in the fixed height, also when
    // the detail is hidden and the title stands alone.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addStretch(1);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    row->addSpacing(12);
    row->addWidget(bar_, 0, Qt::AlignVCenter);
    // This comes last because setStage() uses every child widget. By now the layouts have made
    // them children of the strip; showing a widget that has no parent would open it as a window of
    // its own.
    setStage(SetupStages::NotStarted{});
}

QWidget* SetupProgressStrip::icon() const {
    switch (content_.icon) {
        case Icon::spinner: return spinner_;
        case Icon::finished: return finished_;
        case Icon::failed: return failed_;
        case Icon::notStarted: return notStarted_;
    }
    // Reached only if the value is none of the enumerators. The switch has no default, so that the
    // compiler can warn when a new icon lacks a case.
    return notStarted_;
}

// Uses the application's default locale as it is at the time of the call, so a later change of
// locale shows only after the next setStage().
void SetupProgressStrip::setStage(const SetupStage& stage, const std::optional<QString>& downloadProblem) {
    content_ = contentFor(stage, QLocale(), downloadProblem);
    spinner_->setVisible(content_.icon == Icon::spinner);
    finished_->setVisible(content_.icon == Icon::finished);
    failed_->setVisible(content_.icon == Icon::failed);
    notStarted_->setVisible(content_.icon == Icon::notStarted);
    title_->setText(content_.title);
    detail_->setText(content_.detail.value_or(QString()));
    detail_->setVisible(content_.detail.has_value());
    bar_->setVisible(content_.bar.has_value());
    // Without a bar the widget is hidden above and keeps its last value, which is replaced here
    // before it can be seen with a new fraction.
    if (content_.bar) bar_->setValue(*content_.bar);
}

void SetupProgressStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The card's tints are derived from the text colour on every paint, so they follow the current
    // palette.
    const QColor text = foreground(palette(), Foreground::primary);
    paintCapsule(painter, QRectF(rect()), CapsuleLook(withOpacity(text, 0.04), withOpacity(text, 0.07), std::nullopt, 12));
}

}  // namespace quarn
