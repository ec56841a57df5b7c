/*
 * Runs the page that teaches searching: an animated demo with a button and an explanation for each
 * lesson, above the shortcut controls and the setup progress. The director's index leads: a press
 * of a lesson button only asks it to jump, and its signal then updates the buttons, the
 * explanation and the layout. The demo task follows the page's visibility through demoStop_, which
 * holds a value while a task is live. The page places its children by hand in layOut(), which has
 * to run again whenever the page's size or the explanation's text changes.
 */
#include "QuarnApp/Onboarding/LearnStep.hpp"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "QuarnApp/HotKey/ShortcutRecorder.hpp"
#include "QuarnApp/Onboarding/QuietButton.hpp"
#include "QuarnApp/Onboarding/Demo/SearchDemoStage.hpp"
#include "QuarnApp/Onboarding/SetupProgressStrip.hpp"
#include "QuarnApp/Style/Animator.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnML/ModelCatalog.hpp"

namespace quarn {

namespace {

constexpr int kSideMargin = 34;
constexpr int kStageTop = 22;
constexpr int kPickerGap = 16;
constexpr int kExplanationGap = 10;
constexpr int kExplanationFrame = 34;
constexpr int kExplanationWidth = 520;
constexpr int kRowHeight = 54;
constexpr int kRowGap = 10;
constexpr int kBottomGap = 10;
constexpr qreal kPickerSpacing = 7;
constexpr qreal kButtonPaddingX = 13;
constexpr qreal kButtonPaddingY = 6;
constexpr qreal kRowRadius = 12;

const AnimationCurve kLessonCurve = AnimationCurve::easeOut(0.18);

QFont lessonFont(bool current) { return panelFont(11.5, current ? QFont::DemiBold : QFont::Normal); }
QFont detailFont() { return panelFont(12); }

// A label of `text` in `font`.
QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    return label;
}

// Changes the text role on a copy of the label's own palette, so the other roles keep their
// colours.
void setTextColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

}  // namespace

// One lesson button: its label on a capsule, `current` of the way (0 to 1) to
// the current lesson's look.
class LearnStep::LessonButton final : public QAbstractButton {
public:
    LessonButton(const QString& lesson, Animator& animator, QWidget* parent)
        : QAbstractButton(parent), animator_(animator) {
        setText(lesson);
        // The button takes the keyboard focus from Tab, not from a click.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(lesson);
    }

    // A repeated state does nothing, so follow() can call this on every button at each change. The
    // first call sets the look at once, as there is no earlier state to fade from; later calls
    // animate towards 0 or 1.
    void setCurrent(bool current) {
        if (current_ == current && current_.has_value()) return;
        const bool first = !current_.has_value();
        current_ = current;
        if (first) look_.set(current ? 1 : 0);
        else animator_.animate(look_, current ? 1 : 0, kLessonCurve);
        // The current lesson's heavier font changes the size hint, so the row has to measure the
        // button again.
        updateGeometry();
    }
    [[nodiscard]] bool isCurrent() const { return current_.value_or(false); }

    QSize sizeHint() const override {
        // Measured in the font of the state being faded to, so the size changes once, at the start
        // of the fade, while paintEvent() turns the weight half way through.
        const QFontMetricsF metrics(lessonFont(isCurrent()));
        return QSizeF(metrics.horizontalAdvance(text()) + 2 * kButtonPaddingX, metrics.height() + 2 * kButtonPaddingY)
            .toSize();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const qreal look = std::clamp<qreal>(look_.value(animator_.now()), 0, 1);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QColor quiet = withOpacity(foreground(palette(), Foreground::primary), 0.06);
        painter.setBrush(blended(quiet, accent(palette()), look));
        painter.drawPath(capsulePath(QRectF(rect())));
        // The weight turns half way, with the colours.
        painter.setFont(lessonFont(look >= 0.5));
        painter.setPen(blended(foreground(palette(), Foreground::secondary), Qt::white, look));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    Animator& animator_;
    AnimatedValue look_;
    std::optional<bool> current_;
};

// The row of lesson buttons, centred, 7 apart.
class LearnStep::LessonPicker final : public QWidget {
public:
    LessonPicker(LearnStep& page, const ReduceMotion* reduceMotion) : QWidget(&page) {
        // One animator serves the fades of all the buttons. The scenes are read from the page's
        // director below, so the director must exist before the picker is made.
        animator_ = new Animator(this, reduceMotion);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(static_cast<int>(kPickerSpacing));
        row->addStretch();
        const std::vector<DemoScene>& scenes = page.director().scenes();
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            auto* button = new LessonButton(scenes[i].lesson, *animator_, this);
            // The index is captured by value, as the loop variable is gone by the time of a click.
            connect(button, &QAbstractButton::clicked, &page, [&page, i] { page.chooseLesson(static_cast<qint64>(i)); });
            row->addWidget(button);
            buttons_.push_back(button);
        }
        row->addStretch();
    }

    void follow(qint64 index) {
        // An index outside the row marks the nearest end: with three buttons, 7 marks the last and
        // −1 the first. There must be at least one button, since std::clamp needs an upper bound
        // not below the lower.
        const qint64 current = std::clamp<qint64>(index, 0, static_cast<qint64>(buttons_.size()) - 1);
        for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setCurrent(static_cast<qint64>(i) == current);
    }

    // at() throws for an index outside the row; a negative one turns into a huge unsigned value
    // and throws as well.
    [[nodiscard]] LessonButton& button(int i) const { return *buttons_.at(static_cast<std::size_t>(i)); }

private:
    Animator* animator_;
    std::vector<LessonButton*> buttons_;
};

// The current lesson's explanation, cross-fading from the previous one.
class LearnStep::Explanation final : public QWidget {
public:
    Explanation(QWidget* parent, const ReduceMotion* reduceMotion) : QWidget(parent) {
        animator_ = new Animator(this, reduceMotion);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void present(const DemoScene& scene) {
        // Scenes are told apart by address, and the pointers are kept for painting, so a scene
        // passed in must stay where it is while it is shown or fading out.
        if (current_ == &scene) return;
        previous_ = current_;
        current_ = &scene;
        setAccessibleName(text());
        // The first scene has nothing to fade from and is drawn in full. A change in the middle of
        // a fade starts over: the scene that was fading in becomes the previous one and starts
        // again from full opacity.
        if (!previous_) return;
        fade_.set(0);
        animator_->animate(fade_, 1, kLessonCurve);
    }

    // Whether the image model is on this computer; a lesson that relies on
    // it says otherwise while it is not.
    void setImageModelHere(bool here) {
        if (here == imageModelHere_) return;
        imageModelHere_ = here;
        setAccessibleName(text());
        // This only repaints. The other text may take a different number of lines, so the page's
        // layOut() has to run afterwards to fit the height.
        update();
    }

    // The explanation's height at `width`: all its lines.
    [[nodiscard]] qreal textHeight(qreal width) const { return current_ ? paintText(nullptr, text(), width) : 0; }
    [[nodiscard]] QString text() const { return current_ ? current_->explanation(imageModelHere_) : QString(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(foreground(palette(), Foreground::secondary));
        const qreal fade = std::clamp<qreal>(fade_.value(animator_->now()), 0, 1);
        // During a fade the two opacities add up to 1: at 0.3 the old text is drawn at 0.7 and the
        // new one at 0.3. Once the fade reaches 1 the old text is no longer laid out.
        if (previous_ && fade < 1) {
            painter.setOpacity(1 - fade);
            paintText(&painter, previous_->explanation(imageModelHere_), width());
        }
        if (current_) {
            painter.setOpacity(previous_ ? fade : 1);
            paintText(&painter, text(), width());
        }
    }

private:
    // Lays `text` out in centred lines at most 520 wide within `width`,
    // drawing them when a painter is given; gives their height.
    qreal paintText(QPainter* painter, const QString& text, qreal width) const {
        // Measuring and painting share this layout, so the height that layOut() reserves matches
        // the lines that are drawn.
        QTextLayout layout(text, detailFont());
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        // In a width of 780 the lines are 520 wide and start at (780 − 520) / 2 = 130; in a width
        // of 400 they fill it and start at 0.
        const qreal lineWidth = std::min<qreal>(kExplanationWidth, width);
        layout.beginLayout();
        qreal height = 0;
        // createLine() gives an invalid line once the text is used up. The width is set before the
        // height is read, because it decides how much text the line takes.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        if (painter) layout.draw(painter, QPointF((width - lineWidth) / 2, 0));
        return height;
    }

    Animator* animator_;
    AnimatedValue fade_{1};
    const DemoScene* current_ = nullptr;
    const DemoScene* previous_ = nullptr;
    bool imageModelHere_ = true;
};

// The shortcut row's plate: radius 12, the primary colour at 0.04, a hairline
// at 0.07.
class LearnStep::ShortcutRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = foreground(palette(), Foreground::primary);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(primary, 0.04));
        painter.drawPath(roundedPath(QRectF(rect()), kRowRadius, CornerStyle::continuous));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(primary, 0.07), Metrics::hairline));
        // The radius is smaller by half the pen's width, because a stroke spreads that far to
        // either side of its path.
        painter.drawPath(roundedPath(hairlineRect(QRectF(rect())), kRowRadius - Metrics::hairline / 2,
                                     CornerStyle::continuous));
    }
};

LearnStep::LearnStep(OnboardingModel& model, ShortcutSettings& shortcuts, const ReduceMotion* reduceMotion,
                     QWidget* parent, DemoDirector::Collaborators demo)
    : QWidget(parent),
      model_(model),
      shortcuts_(shortcuts),
      director_(new DemoDirector(reduceMotion, std::move(demo), this)) {
    // The stage and the picker both take the director, which the initializer list has made by now.
    // After the parts are built and connected, the closing calls bring the buttons, the
    // explanation and the hint to the current state; the demo itself waits for showEvent().
    stage_ = new SearchDemoStage(*director_, shortcuts_, reduceMotion, this);
    lessonPicker_ = new LessonPicker(*this, reduceMotion);
    explanation_ = new Explanation(this, reduceMotion);

    shortcutRow_ = new ShortcutRow(this);
    auto* row = new QHBoxLayout(shortcutRow_);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(makeLabel(tr("Open search with"), panelFont(11.5, QFont::Medium), shortcutRow_));
    hint_ = makeLabel(QString(), panelFont(10), shortcutRow_);
    texts->addWidget(hint_);
    row->addLayout(texts);
    row->setAlignment(texts, Qt::AlignVCenter);
    row->addStretch();
    // Back to the first default that is free here (Alt+Space where nothing
    // holds it).
    useDefault_ = new QuietButton(tr("Use Default"), shortcutRow_);
    connect(useDefault_, &QAbstractButton::clicked, this, [this] { shortcuts_.reset(); });
    row->addWidget(useDefault_);
    row->addWidget(new ShortcutRecorder(shortcuts_, shortcutRow_));

    strip_ = new SetupProgressStrip(reduceMotion, this);
    strip_->setStage(model_.stage(), model_.downloadProblem());
    connect(&model_, &OnboardingModel::stageChanged, strip_, [this] {
        strip_->setStage(model_.stage(), model_.downloadProblem());
        // A download may just have brought the image model.
        followImageModel();
        // The explanation may now have another text and need another height.
        layOut();
    });

    connect(director_, &DemoDirector::indexChanged, this, [this](qint64 index) {
        // The image model is looked up before the new scene is presented, so the scene's
        // accessible name and the height measured by layOut() come from the right wording.
        lessonPicker_->follow(index);
        followImageModel();
        explanation_->present(director_->currentScene());
        layOut();
    });
    connect(director_, &DemoDirector::restartTokenChanged, this, [this] {
        // A restart asked for while the page is hidden is dropped, since showEvent() starts the
        // demo anyway.
        if (isVisible()) startDemo();
    });
    // Both signals lead to the same function, because the hint depends on the shortcut and on the
    // conflict together.
    connect(&shortcuts_, &ShortcutSettings::shortcutChanged, this, &LearnStep::followShortcut);
    connect(&shortcuts_, &ShortcutSettings::conflictedChanged, this, &LearnStep::followShortcut);
    lessonPicker_->follow(director_->index());
    followImageModel();
    explanation_->present(director_->currentScene());
    followShortcut();
}

void LearnStep::followImageModel() { explanation_->setImageModelHere(ModelCatalog::captioner().isDownloaded()); }

// The director is a child and is deleted only after this body, so the task gets its stop request
// while the director still exists.
LearnStep::~LearnStep() { stopDemo(); }

QSize LearnStep::sizeHint() const { return {780, 586}; }

QWidget& LearnStep::lessonPicker() const { return *lessonPicker_; }
QAbstractButton& LearnStep::lessonButton(int lesson) const { return lessonPicker_->button(lesson); }
QWidget& LearnStep::explanation() const { return *explanation_; }
QString LearnStep::explanationText() const { return explanation_->text(); }
QWidget& LearnStep::shortcutRow() const { return *shortcutRow_; }
QAbstractButton& LearnStep::useDefaultButton() const { return *useDefault_; }

void LearnStep::chooseLesson(qint64 lesson) { director_->jump(lesson); }

void LearnStep::followShortcut() {
    const bool conflicted = shortcuts_.conflicted();
    const Shortcut& shortcut = shortcuts_.shortcut();
    QString hint = tr("Works from any app. Change it any time in Settings.");
    // Whether the shortcut is a default matters only in a conflict: the warning then names the
    // combination. Without a conflict a default and a recorded shortcut get the same general hint.
    if (conflicted && ShortcutSettings::isDefault(shortcut))
        hint = tr("%1 is taken on this desktop — record a different one.").arg(shortcut.displayText());
    else if (conflicted)
        hint = tr("Another app already owns that combination — try a different one.");
    hint_->setText(hint);
    setTextColour(*hint_, conflicted ? warningOrange() : foreground(palette(), Foreground::secondary));
    useDefault_->setVisible(!shortcuts_.isWorkingDefault());
}

// An earlier demo is asked to stop first, so at most one task has a token without a stop request.
// Stopping is a request, not a wait: the old task may still be finishing when the new one starts.
void LearnStep::startDemo() {
    stopDemo();
    demoStop_.emplace();
    // The task holds its own token, which keeps the shared stop state alive, so stopDemo() can
    // drop the source right after its request.
    Tasks::start(director_, [token = demoStop_->get_token()](QPointer<DemoDirector> director) -> QCoro::Task<> {
        auto running = director->run(token);
        co_await running;
    });
}

void LearnStep::stopDemo() {
    // Without a live demo this does nothing, which startDemo() and the destructor rely on: a page
    // that is hidden and then destroyed comes here twice.
    if (!demoStop_) return;
    // The request has to come before the reset, since dropping the source alone tells the task
    // nothing.
    demoStop_->request_stop();
    demoStop_.reset();
}

void LearnStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A download may have finished while the page was hidden, so the wording is settled first,
    // then the layout that depends on it, and the demo starts on a stage already in place.
    followImageModel();
    layOut();
    startDemo();
}

void LearnStep::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopDemo();
}

void LearnStep::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void LearnStep::layOut() {
    // The stage, picker and explanation are stacked from the top, the strip and shortcut row from
    // the bottom, and spare height falls between the two groups. A page 780 wide leaves 780 − 68 =
    // 712 for the inner parts; one narrower than 68 gives 0 instead of a negative width.
    const int inner = std::max(0, width() - 2 * kSideMargin);
    stage_->setGeometry(kSideMargin, kStageTop, inner, SearchDemoStage::stageHeight);
    const QSize picker = lessonPicker_->sizeHint();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a top of 22 and a
    // height of 100 give a bottom of 121, and the next free row is 122.
    lessonPicker_->setGeometry(0, stage_->geometry().bottom() + 1 + kPickerGap, width(), picker.height());
    // The explanation reserves its frame, and reaches below it when longer.
    const int explanationTop = lessonPicker_->geometry().bottom() + 1 + kExplanationGap;
    // Rounded up so that the last line is not clipped: a height of 47.2 reserves 48, while a short
    // text of 15 still gets the frame of 34.
    const int textHeight = static_cast<int>(std::ceil(explanation_->textHeight(width())));
    explanation_->setGeometry(0, explanationTop, width(), std::max(kExplanationFrame, textHeight));
    const int stripTop = height() - kBottomGap - SetupProgressStrip::kHeight;
    strip_->setGeometry(kSideMargin, stripTop, inner, SetupProgressStrip::kHeight);
    // The row starts 64 above the strip: its own height of 54 and the gap of 10.
    shortcutRow_->setGeometry(kSideMargin, stripTop - kRowGap - kRowHeight, inner, kRowHeight);
}

}  // namespace quarn
