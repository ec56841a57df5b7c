/*
 * Lays out the first-run window: a stack of pages above a footer with step dots, a Back button and
 * a primary button. Presses go to the model and do not touch the pages directly. The model's
 * signals come back to showStep(), which swaps the page, and to refreshButtons(), which derives
 * captions and enabled state from the model afresh. The window also paints a cached background and
 * can be dragged by its empty areas.
 */
#include "QuarnApp/Onboarding/OnboardingView.hpp"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWindow>

#include "QuarnApp/HotKey/ShortcutSettings.hpp"
#include "QuarnApp/Onboarding/FolderStep.hpp"
#include "QuarnApp/Onboarding/LearnStep.hpp"
#include "QuarnApp/Onboarding/PrimaryButton.hpp"
#include "QuarnApp/Onboarding/QuietButton.hpp"
#include "QuarnApp/Onboarding/ReadyStep.hpp"
#include "QuarnApp/Onboarding/WelcomeStep.hpp"
#include "QuarnApp/Style/AnimationCurve.hpp"
#include "QuarnApp/Style/Animator.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Style/RectClip.hpp"

namespace quarn {
namespace {

using Step = OnboardingModel::Step;

const AnimationCurve kPageSpring = AnimationCurve::spring(0.32, 1.0);
const AnimationCurve kDotSpring = AnimationCurve::spring(0.32, 0.8);
constexpr int kFooterSpacing = 14;

// The page that was shown, drawn over the new one while it fades out.
class PageFade : public QWidget {
public:
    PageFade(const ReduceMotion* reduceMotion, QWidget* parent)
        : QWidget(parent), animator_(new Animator(this, reduceMotion)) {
        // Clicks pass through the picture, so it does not block the page during the fade.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    // Takes the picture of the old page and runs its opacity from 1 to 0. A start during a running
    // fade replaces the picture and begins again at 1.
    void start(QPixmap before) {
        before_ = std::move(before);
        opacity_.set(1);
        show();
        raise();
        animator_->animate(opacity_, 0, kPageSpring);
    }
    [[nodiscard]] bool isFading() const { return isVisible() && animator_->isRunning(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const double opacity = opacity_.value(animator_->now());
        // The fade ends here: the first paint that finds it practically invisible hides the
        // widget, which also makes isFading() false.
        if (opacity <= 0.001) {
            hide();
            return;
        }
        QPainter painter(this);
        // The spring's value may lie outside the range that a painter's opacity accepts.
        painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
        painter.drawPixmap(0, 0, before_);
    }

private:
    Animator* animator_;
    AnimatedValue opacity_{0};
    QPixmap before_;
};

// One capsule per step: the current one 18 × 6 in the highlight colour, the
// others 6 × 6 in the window text at 0.16.
class StepDots : public QWidget {
public:
    static constexpr qreal kWide = 18;
    static constexpr qreal kNarrow = 6;
    static constexpr qreal kGap = 6;

    StepDots(const ReduceMotion* reduceMotion, QWidget* parent)
        : QWidget(parent), animator_(new Animator(this, reduceMotion)) {
        // Room for one wide dot and the others narrow with a gap each: 18 + 3 × (6 + 6) = 54 wide,
        // 6 high. The size is fixed, so the footer does not shift while the dots change.
        setFixedSize(int(kWide + (OnboardingModel::kStepCount - 1) * (kNarrow + kGap)), int(kNarrow));
    }

    // Sends the dot of the given step towards 1 and the others towards 0. Without animation the
    // curve is left empty, as for the first showing.
    void setStep(int step, bool animated) {
        for (int i = 0; i < OnboardingModel::kStepCount; ++i) {
            const double target = i == step ? 1 : 0;
            animator_->animate(current_[std::size_t(i)], target,
                               animated ? std::optional(kDotSpring) : std::nullopt);
        }
        // Steps count from 0 in the code and from 1 for the reader: step 1 is announced as "Step 2
        // of 4".
        setAccessibleName(tr("Step %1 of %2").arg(step + 1).arg(OnboardingModel::kStepCount));
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }

    // The dot of `step` as it is drawn now.
    [[nodiscard]] QRectF dotRect(int step) const {
        // Adds up the present widths of the dots before it, so later dots slide along as earlier
        // ones grow or shrink. With step 1 at rest, dot 2 starts at 6 + 6 + 18 + 6 = 36.
        qreal x = 0;
        for (int i = 0; i < step; ++i) x += width(i) + kGap;
        return {x, 0, width(step), kNarrow};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor off = withOpacity(foreground(palette(), Foreground::primary), 0.16);
        const QColor on = accent(palette());
        for (int i = 0; i < OnboardingModel::kStepCount; ++i) {
            // The colour mix is held between 0 and 1, while dotRect() uses the unclamped value, so
            // a spring that overshoots shows in the width alone.
            painter.fillPath(capsulePath(dotRect(i)), blended(off, on, std::clamp(current(i), 0.0, 1.0)));
        }
    }

private:
    [[nodiscard]] double current(int step) const { return current_[std::size_t(step)].value(animator_->now()); }
    // A value of 0 gives 6, 0.5 gives 12 and 1 gives 18.
    [[nodiscard]] qreal width(int step) const { return kNarrow + (kWide - kNarrow) * current(step); }

    Animator* animator_;
    // One starting value for each step; keep the list in line with kStepCount.
    std::array<AnimatedValue, OnboardingModel::kStepCount> current_{AnimatedValue(0), AnimatedValue(0),
                                                                    AnimatedValue(0), AnimatedValue(0)};
};

// The footer's ground: a divider along the top and the window background at
// 0.55 below it.
class FooterBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(palette().color(QPalette::Window), 0.55));
        painter.setPen(QPen(withOpacity(foreground(palette(), Foreground::primary), 0.2 * 0.5), 1));
        // A pen one unit wide centred on 0.5 covers the first row exactly, from 0 to 1; centred on
        // 0 it would straddle the widget's edge.
        painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    }
};

}  // namespace

OnboardingView::OnboardingView(OnboardingModel& model, const ReduceMotion* reduceMotion, QWidget* parent)
    : QWidget(parent), model_(model), reduceMotion_(reduceMotion) {
    setMinimumSize(kSize);
    setFocusPolicy(Qt::StrongFocus);
    // Has no parent yet; adding it to the column below hands it to this view, and the pages in
    // turn become children of the area.
    auto* area = new QWidget;
    pages_ = new QStackedLayout(area);
    // The order must be that of the Step enum, because steps are cast to indices both for this
    // array and for the stack.
    pageWidgets_ = {new WelcomeStep(reduceMotion), new FolderStep(model, reduceMotion), new ReadyStep(model, reduceMotion),
                    new LearnStep(model, ShortcutSettings::shared(), reduceMotion)};
    for (QWidget* page : pageWidgets_) pages_->addWidget(page);
    // A child of the area but not a page of the stack, so no layout sizes it; showStep() sets its
    // geometry.
    fade_ = new PageFade(reduceMotion, area);

    footer_ = new FooterBar;
    footer_->setFixedHeight(kFooterHeight);
    auto* bar = new QHBoxLayout(footer_);
    // The primary button keeps room around its capsule for the shadow.
    bar->setContentsMargins(kFooterSide, 0, kFooterSide - PrimaryButton::kShadowRoom, 0);
    bar->setSpacing(0);
    auto* dots = new StepDots(reduceMotion, footer_);
    dots_ = dots;
    back_ = new QuietButton(tr("Back"));
    primary_ = new PrimaryButton;
    bar->addWidget(dots_, 0, Qt::AlignVCenter);
    bar->addSpacing(kFooterSpacing);
    bar->addStretch(1);
    bar->addWidget(back_, 0, Qt::AlignVCenter);
    // The button's own shadow room makes up the difference, so the visible gap to the capsule is
    // kFooterSpacing.
    bar->addSpacing(kFooterSpacing - PrimaryButton::kShadowRoom);
    bar->addWidget(primary_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(area, 1);
    column->addWidget(footer_);

    connect(back_, &QAbstractButton::clicked, this, [this] {
        // Relies on the enum's order: ready goes back to folders and folders to welcome.
        // canGoBack() rules out welcome, which has no step before it, and learn.
        if (model_.canGoBack()) model_.go(Step(int(model_.step()) - 1));
    });
    connect(primary_, &QAbstractButton::clicked, this, &OnboardingView::pressPrimary);
    connect(&model_, &OnboardingModel::stepChanged, this, &OnboardingView::showStep);
    connect(&model_, &OnboardingModel::foldersChanged, this, &OnboardingView::refreshButtons);
    connect(&model_, &OnboardingModel::requestingAccessChanged, this, &OnboardingView::refreshButtons);
    // The model may already be past the first step, and no signal will come for the step it is on,
    // so the page, dots and buttons are set here once, without animation.
    pages_->setCurrentIndex(int(model_.step()));
    dots->setStep(int(model_.step()), false);
    refreshButtons();
}

OnboardingView::~OnboardingView() = default;

QWidget* OnboardingView::page(Step step) const { return pageWidgets_[std::size_t(step)]; }

// The cast holds because the constructor puts a PageFade there; the type is private to this
// source.
bool OnboardingView::isChangingPage() const { return static_cast<PageFade*>(fade_)->isFading(); }

void OnboardingView::showStep(Step step) {
    QWidget* area = pages_->parentWidget();
    // A window that is not on screen switches at once, with no fade.
    if (isVisible() && area->isVisible()) {
        fade_->setGeometry(area->rect());
        // The picture has to be taken before the index changes below; afterwards the area would
        // show the new page.
        static_cast<PageFade*>(fade_)->start(area->grab());
    }
    pages_->setCurrentIndex(int(step));
    static_cast<StepDots*>(dots_)->setStep(int(step), true);
    refreshButtons();
}

// Works everything out from the model, so it can be called after any change and in any order.
void OnboardingView::refreshButtons() {
    back_->setVisible(model_.canGoBack());
    switch (model_.step()) {
        case Step::welcome: primary_->setCaption(tr("Get Started")); break;
        case Step::folders:
            primary_->setCaption(model_.isRequestingAccess() ? tr("Asking the system…") : tr("Continue"));
            break;
        case Step::ready: primary_->setCaption(tr("Start Setup")); break;
        case Step::learn: primary_->setCaption(tr("Start Searching")); break;
    }
    // The same two conditions make continueFromFolders() return without effect; disabling the
    // button shows that beforehand.
    const bool blocked =
        model_.step() == Step::folders && (model_.selectedFolders().empty() || model_.isRequestingAccess());
    primary_->setEnabled(!blocked);
}

// Leaves the view as it is: a change of page comes back through stepChanged. On the folder step
// that may be much later, once the access check has ended.
void OnboardingView::pressPrimary() {
    switch (model_.step()) {
        case Step::welcome: model_.go(Step::folders); break;
        case Step::folders: model_.continueFromFolders(); break;
        case Step::ready: model_.startSetup(); break;
        case Step::learn: model_.startSearching(); break;
    }
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Goes through the button, so the keyboard takes the same path as a click. The event is
    // accepted even while the button is disabled, which keeps Return from travelling on to a
    // parent.
    if (primary_->isEnabled()) primary_->click();
    event->accept();
}

void OnboardingView::mousePressEvent(QMouseEvent* event) {
    // Just remembers where the press was; the move starts in mouseMoveEvent() once the pointer has
    // travelled far enough.
    if (event->button() == Qt::LeftButton) movePress_ = event->globalPosition();
    QWidget::mousePressEvent(event);
}

// Handing the move over at the press would give the window manager a move
// whose button may already be up by the time it starts: it would then follow
// the pointer until the next click, and swallow that click.
void OnboardingView::mouseMoveEvent(QMouseEvent* event) {
    // The release may have gone to another widget; a remembered press without a held button must
    // not start a move.
    if (!(event->buttons() & Qt::LeftButton)) movePress_.reset();
    // The distance is horizontal plus vertical travel: with a threshold of 10, going 6 right and 4
    // down is enough.
    if (movePress_ && (event->globalPosition() - *movePress_).manhattanLength() >= QApplication::startDragDistance()) {
        // Forgotten before the hand-over, so one press starts at most one system move.
        movePress_.reset();
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    }
    QWidget::mouseMoveEvent(event);
}

void OnboardingView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) movePress_.reset();
    QWidget::mouseReleaseEvent(event);
}

// Renders the background once at device resolution: a 600 × 400 view at ratio 1.5 gets a 900 × 600
// pixmap. With the ratio set on the pixmap, the drawing below still uses the view's own
// coordinates.
void OnboardingView::makeGround() {
    const qreal ratio = devicePixelRatioF();
    ground_ = QPixmap((QSizeF(size()) * ratio).toSize());
    ground_.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined until filled.
    ground_.fill(Qt::transparent);
    QPainter painter(&ground_);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // The accent tint runs from the top left corner to three quarters of the width and 0.55 of the
    // height; past that point the gradient stays transparent.
    QLinearGradient wash(QPointF(0, 0), QPointF(width() * 0.75, height() * 0.55));
    wash.setColorAt(0, withOpacity(accent(palette()), 0.1));
    wash.setColorAt(1, Qt::transparent);
    painter.fillRect(rect(), wash);
    // Remembered so that paintEvent() notices a palette change, such as a new accent colour, and
    // renders again.
    groundPalette_ = palette().cacheKey();
}

void OnboardingView::paintEvent(QPaintEvent* event) {
    const qreal ratio = devicePixelRatioF();
    // Size and ratio are compared in device pixels, so moving to a screen with another scale
    // renders the background anew as surely as resizing does.
    if (ground_.isNull() || ground_.devicePixelRatio() != ratio || ground_.size() != (QSizeF(size()) * ratio).toSize() ||
        groundPalette_ != palette().cacheKey())
        makeGround();
    // Clipped to what needs painting: beneath a child's repaint, that is a
    // region of several rectangles, blitted one at a time.
    QPainter painter(this);
    RectClip::paintEach(painter, event->region(), [this](QPainter& clipped) { clipped.drawPixmap(0, 0, ground_); });
}

}  // namespace quarn
