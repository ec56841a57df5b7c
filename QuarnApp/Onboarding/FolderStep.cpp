/*
 * Builds the page where folders are chosen and keeps it in step with the model. The constructor
 * assembles a fixed column, connects the model's two change signals and then runs both sync
 * functions once, so the first display and later updates take the same path. Clicks go the other
 * way: the row, add and banner buttons call the model, and the page changes when the model signals
 * back. Rows are updated in place while the folders and their order stay the same and are rebuilt
 * otherwise; the banner is rebuilt at each of its signals.
 */
#include "QuarnApp/Onboarding/FolderStep.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "QuarnApp/Onboarding/FolderRow.hpp"
#include "QuarnApp/Onboarding/QuietButton.hpp"
#include "QuarnApp/Onboarding/StepHeader.hpp"
#include "QuarnApp/Style/Capsule.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Widgets/ScrollIndicator.hpp"
#include "QuarnApp/Widgets/SymbolView.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"

namespace quarn {
namespace {

// The gap, the padding and FolderRow::kHeight are built into the 59 and the 3 of listHeight() and
// kListCap, so a change to one of them needs those numbers changed too.
constexpr int kRowGap = 7;
constexpr int kListPadding = 2;

// The orange card around the access problem.
class BannerCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintCapsule(painter, QRectF(rect()),
                     CapsuleLook(withOpacity(warningOrange(), 0.10), withOpacity(warningOrange(), 0.28), std::nullopt, 10));
    }
};

// The layout comes back without a parent; adding it to the page's column gives it one and makes
// `content` a child of the page.
QHBoxLayout* padded(QWidget* content, int top, int bottom = 0) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(FolderStep::kSide, top, FolderStep::kSide, bottom);
    row->addWidget(content);
    return row;
}

}  // namespace

// A row of 52 and a gap of 7 make 59, and n rows have one gap fewer, so they need 59n − 7; the
// padding of 2 above and below brings that to 59n − 3. Three rows give 174; six would give 351 and
// are held at 292. No rows give 0, where the formula would give −3.
int FolderStep::listHeight(int rows) { return rows <= 0 ? 0 : std::min(59 * rows - 3, kListCap); }

FolderStep::FolderStep(OnboardingModel& model, const ReduceMotion* reduceMotion, QWidget* parent)
    : QWidget(parent), model_(model), reduceMotion_(reduceMotion) {
    header_ = new StepHeader(tr("What should it search?"),
                             tr("Pick the folders you actually keep things in. Files are only ever read — never "
                                "moved, changed or deleted."));
    list_ = new QScrollArea;
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollIndicator::attach(*list_);
    list_->viewport()->setAutoFillBackground(false);
    auto* listContent = new QWidget;
    listContent->setAutoFillBackground(false);
    listColumn_ = new QVBoxLayout(listContent);
    listColumn_->setContentsMargins(0, kListPadding, 0, kListPadding);
    listColumn_->setSpacing(kRowGap);
    // This stretch stays the last item: syncRows() inserts each row just before it.
    listColumn_->addStretch(1);
    list_->setWidget(listContent);

    add_ = new QuietButton(tr("Add another folder…"), "plus", 12);
    connect(add_, &QAbstractButton::clicked, this, [this] { model_.addFolder(window()); });
    auto* addRow = new QWidget;
    auto* addLayout = new QHBoxLayout(addRow);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->setSpacing(10);
    addLayout->addWidget(add_);
    addLayout->addStretch(1);

    footnote_ = new WrappingText(tr("Quarn can search only the folders your account may read. Being able to read "
                                    "them is what lets the index stay up to date on its own."),
                                 windowFont(10.5), foreground(palette(), Foreground::tertiary));

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    column_->addWidget(header_);
    column_->addLayout(padded(list_, 0));
    column_->addLayout(padded(addRow, 12));
    // The gap of 12 above the banner is the slot's own margin, so hiding the slot removes the gap
    // too.
    bannerSlot_ = new QWidget;
    auto* slot = new QHBoxLayout(bannerSlot_);
    slot->setContentsMargins(kSide, 12, kSide, 0);
    column_->addWidget(bannerSlot_);
    column_->addStretch(1);
    column_->addLayout(padded(footnote_, 0, 14));

    connect(&model_, &OnboardingModel::foldersChanged, this, &FolderStep::syncRows);
    connect(&model_, &OnboardingModel::accessProblemChanged, this, &FolderStep::syncBanner);
    // The signals tell only of later changes, so what the model already holds is read here, once
    // the list and the slot exist.
    syncRows();
    syncBanner();
}

void FolderStep::syncRows() {
    const std::vector<FolderChoice>& folders = model_.folders();
    // The urls are compared in order, so the same folders in another order count as different. The
    // size test comes first because std::equal reads as many choices as there are rows.
    const bool same = rows_.size() == folders.size() &&
                      std::equal(rows_.begin(), rows_.end(), folders.begin(),
                                 [](const FolderRow* row, const FolderChoice& choice) { return row->folder().url == choice.url; });
    if (same) {
        for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setFolder(folders[i]);
    } else {
        for (FolderRow* row : rows_) delete row;
        rows_.clear();
        for (const FolderChoice& choice : folders) {
            // The choice is captured by value, since `choice` refers into the model's vector,
            // which can change before a click. A row updated in place keeps the copy from when it
            // was built.
            auto toggle = [this, choice] { model_.toggle(choice); };
            std::function<void()> remove;
            if (choice.isCustom) remove = [this, choice] { model_.remove(choice); };
            auto* row = new FolderRow(choice, toggle, remove, reduceMotion_);
            listColumn_->insertWidget(listColumn_->count() - 1, row);
            rows_.push_back(row);
        }
    }
    list_->setFixedHeight(listHeight(int(rows_.size())));
    list_->setVisible(!rows_.empty());
}

void FolderStep::syncBanner() {
    delete banner_;
    banner_ = nullptr;
    bannerSlot_->setVisible(model_.accessProblem().has_value());
    if (!model_.accessProblem()) return;
    banner_ = accessBanner(*model_.accessProblem());
    bannerSlot_->layout()->addWidget(banner_);
}

// The banner has no parent when it is returned, so the caller must place it in a layout, as
// syncBanner() does, or delete it.
QWidget* FolderStep::accessBanner(const QString& problem) {
    auto* banner = new BannerCard;
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(new SymbolView("exclamationmark.triangle.fill", 13, QSize(15, 15), warningOrange()), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(new WrappingText(problem, windowFont(11.5), foreground(palette(), Foreground::primary)));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* reveal = new QuietButton(tr("Show in File Manager"));
    auto* without = new QuietButton(tr("Continue without them"));
    connect(reveal, &QAbstractButton::clicked, this, [this] { model_.revealBlockedFolders(); });
    connect(without, &QAbstractButton::clicked, this, [this] { model_.continueWithoutBlockedFolders(); });
    buttons->addWidget(reveal);
    buttons->addWidget(without);
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addLayout(column, 1);
    return banner;
}

}  // namespace quarn
