/*
 * Builds the page shown before setup starts and keeps its texts in step with the onboarding model.
 * The constructor lays out a header, a card for each of the two models, a note and the list of
 * what comes next; modelRow() and whatHappensNext() also store the labels that change later.
 * refresh() is the one place that fills those labels, so it must run after both. It runs again on
 * the model's signals and whenever the page is shown. The switch goes the other way, writing the
 * user's choice into the model.
 */
#include "QuarnApp/Onboarding/ReadyStep.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "QuarnApp/Onboarding/StepHeader.hpp"
#include "QuarnApp/Style/Capsule.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Widgets/Switch.hpp"
#include "QuarnApp/Widgets/SymbolView.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"
#include "QuarnML/ModelCatalog.hpp"

namespace quarn {
namespace {

// A card of the setup pages: corners of `radius`, the window text at 0.035
// inside and at 0.07 along the edge.
class Card : public QWidget {
public:
    explicit Card(qreal radius) : radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor text = foreground(palette(), Foreground::primary);
        paintCapsule(painter, QRectF(rect()),
                     CapsuleLook(withOpacity(text, 0.035), withOpacity(text, 0.07), std::nullopt, radius_));
    }

private:
    const qreal radius_;
};

// The size or "already downloaded" on a capsule of the window text at 0.06.
class SizeCapsule : public WrappingText {
public:
    // The colour starts out invalid; ReadyStep::refresh() sets it together with the text.
    SizeCapsule() : WrappingText({}, windowFont(9.5, QFont::Medium), QColor()) {
        setContentsMargins(6, 2, 6, 2);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The 12 and 4 are the left and right, and top and bottom, margins set above, with 1 to
        // spare in width: text 50 wide and 12 high gives 63 by 16.
        return {metrics.horizontalAdvance(text()) + 12 + 1, metrics.height() + 4};
    }
    // The text stays on one line, so the layout should take sizeHint() as it is and not ask for a
    // height to suit a width.
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintCapsule(painter, QRectF(rect()), CapsuleLook(withOpacity(foreground(palette(), Foreground::primary), 0.06)));
        painter.setFont(font());
        painter.setPen(colour());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

QString leafName(const std::filesystem::path& folder) {
    // A path that ends in a separator has an empty file name, so its parent is taken first:
    // "/data/Photos/" becomes "/data/Photos", then "Photos".
    const std::filesystem::path trimmed = folder.has_filename() ? folder : folder.parent_path();
    return QFile::decodeName(QByteArray::fromStdString(trimmed.filename().native()));
}

}  // namespace

QString ReadyStep::folderSentence(const QStringList& names) {
    QString subject;
    // The verb has to agree with the subject: no names give "Your folders are", one gives "A is",
    // two give "A and B are", three give "A, B and C are". The last name is left out of the comma
    // join and added after "and".
    if (names.isEmpty()) subject = QStringLiteral("Your folders are");
    else if (names.size() == 1) subject = names.front() + QStringLiteral(" is");
    else
        subject = QStringList(names.begin(), names.end() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
                  names.back() + QStringLiteral(" are");
    return subject + QStringLiteral(" read once, in the background. Expect a few minutes.");
}

ReadyStep::ReadyStep(OnboardingModel& model, const ReduceMotion* reduceMotion, QWidget* parent)
    : QWidget(parent),
      model_(model),
      header_(new StepHeader({}, {})),
      note_(new WrappingText({}, windowFont(11), foreground(palette(), Foreground::secondary))),
      switch_(new Switch(QString::fromStdString(ModelCatalog::captioner().name), reduceMotion)) {
    // The widgets here are made without a parent. They get one when their layouts are joined to
    // the column installed on this page, which then owns them.
    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(kSide, 0, kSide, 0);
    cards->setSpacing(9);
    cards->addWidget(modelRow(ModelCatalog::embedder(), nullptr));
    // Passing the switch makes this card's model optional; the null in the row above gets a
    // "Recommended" label instead.
    cards->addWidget(modelRow(ModelCatalog::captioner(), switch_));

    auto* note = new QHBoxLayout;
    note->setContentsMargins(kSide, 16, kSide, 0);
    note->setSpacing(9);
    note->addWidget(new SymbolView("lock.shield", 12, QSize(14, 14), foreground(palette(), Foreground::secondary)), 0,
                    Qt::AlignTop);
    note->addWidget(note_, 1);

    auto* next = new QVBoxLayout;
    next->setContentsMargins(kSide, 26, kSide, 0);
    next->addWidget(whatHappensNext());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addLayout(cards);
    column->addLayout(note);
    column->addLayout(next);
    column->addStretch(1);

    // The switch reports to the model, and the model's change signal comes back through refresh(),
    // so a change made elsewhere reaches the switch as well.
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) { model_.setDescribeImages(on); });
    connect(&model_, &OnboardingModel::describeImagesChanged, this, &ReadyStep::refresh);
    connect(&model_, &OnboardingModel::foldersChanged, this, &ReadyStep::refresh);
    // Must come last: it writes to the capsules and the folder line, which exist only once the
    // rows above have been built.
    refresh();
}

// Builds one model's card and stores its size capsule for refresh() to fill. A null `toggle`
// stands for a model the user is not asked about.
QWidget* ReadyStep::modelRow(const BundledModel& model, Switch* toggle) {
    auto* card = new Card(12);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(13, 13, 13, 13);
    row->setSpacing(13);
    const bool embedder = model.id == ModelCatalog::embedder().id;
    row->addWidget(new SymbolView(embedder ? "character.book.closed.fill" : "eye.fill", 14, QSize(22, 22),
                                  accent(palette())),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new QHBoxLayout;
    title->setSpacing(7);
    auto* name = new WrappingText(QString::fromStdString(model.name), windowFont(13, QFont::Medium),
                                  foreground(palette(), Foreground::primary));
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    title->addWidget(name);
    auto* capsule = new SizeCapsule;
    // Slot 0 is the embedder and slot 1 the captioner, the same order as the models array in
    // refresh(). Changing one without the other would put a size on the wrong card.
    capsules_[embedder ? 0 : 1] = capsule;
    title->addWidget(capsule, 0, Qt::AlignVCenter);
    title->addStretch(1);
    texts->addLayout(title);
    texts->addWidget(new WrappingText(QString::fromStdString(model.purpose), windowFont(11),
                                      foreground(palette(), Foreground::secondary)));
    row->addLayout(texts, 1);
    // The row's spacing of 13 also falls before the last item; a spacer of -5 brings that gap down
    // to 8.
    row->addSpacing(8 - 13);
    if (toggle) {
        row->addWidget(toggle, 0, Qt::AlignTop);
    } else {
        // Setup goes on without it when the download fails: search then
        // works with the simpler embedder at hand.
        auto* recommended =
            new WrappingText(tr("Recommended"), windowFont(10), foreground(palette(), Foreground::tertiary));
        recommended->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(recommended, 0, Qt::AlignTop);
    }
    return card;
}

// One line of the list: the symbol stays level with the top of the text, and the text takes the
// remaining width. The line has no parent until the caller adds it to a layout.
QWidget* ReadyStep::next(const std::string& symbol, WrappingText* text) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new SymbolView(symbol, 11, QSize(16, 15), accent(palette())), 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return line;
}

QWidget* ReadyStep::whatHappensNext() {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(11);
    QFont headingFont = windowFont(11, QFont::DemiBold);
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    // Upper-cased after translation, so translators work with the sentence in ordinary case.
    column->addWidget(new WrappingText(tr("What happens next").toUpper(), headingFont,
                                       foreground(palette(), Foreground::secondary)));
    const QColor secondary = foreground(palette(), Foreground::secondary);
    // Left empty here, since it names the selected folders; refresh() writes the sentence.
    folderLine_ = new WrappingText({}, windowFont(11.5), secondary);
    column->addWidget(next("folder", folderLine_));
    column->addWidget(next("arrow.clockwise",
                           new WrappingText(tr("After that, new and changed files are picked up on their own — you "
                                               "never index anything by hand again."),
                                            windowFont(11.5), secondary)));
    column->addWidget(next("menubar.rectangle",
                           new WrappingText(tr("Quarn lives in the tray. You can close this window whenever you like; "
                                               "setup carries on without it."),
                                            windowFont(11.5), secondary)));
    return block;
}

// `card` is 0 for the embedder or 1 for the captioner and is not range-checked. The text is the
// one refresh() last set.
QString ReadyStep::capsuleText(int card) const { return capsules_[std::size_t(card)]->text(); }

// Rewrites all the changing texts from the current state, so it can be called at any time after
// construction and as often as needed.
void ReadyStep::refresh() {
    // Any bytes left to download select the fetching texts for both the header and the note, so
    // the two cannot contradict each other.
    const bool fetching = model_.downloadBytes() > 0;
    header_->setTexts(fetching ? tr("One download, then never again") : tr("Ready when you are"),
                      fetching ? tr("Quarn runs its own models rather than calling a service. They are fetched once, "
                                    "by a helper, and kept on this computer.")
                               : tr("Both models are already on this computer, so there is nothing to fetch. Setup "
                                    "will go straight to reading your folders."));
    note_->setText(fetching ? tr("The download is performed by a separate helper, not by the app watching your files.")
                            : tr("Nothing about your files opens a network connection. There is no account and no "
                                 "server."));
    const BundledModel* models[] = {&ModelCatalog::embedder(), &ModelCatalog::captioner()};
    for (std::size_t i = 0; i < capsules_.size(); ++i) {
        // Asked per model, so one card can say "already downloaded" while the other still shows
        // its size.
        const bool cached = ModelCatalog::isCached(models[i]->id);
        capsules_[i]->setText(cached ? tr("already downloaded") : QString::fromStdString(models[i]->sizeDescription()));
        capsules_[i]->setColour(cached ? doneGreen() : foreground(palette(), Foreground::secondary));
        // The capsule is fixed to the width of its text, so the layout has to measure it again
        // after the change.
        capsules_[i]->updateGeometry();
    }
    {
        // setChecked() emits toggled when the state changes, which would send the model's own
        // value back to it from inside this refresh. The blocker ends with the block, so the
        // user's clicks still get through.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(model_.describeImages());
    }
    QStringList names;
    // Only the last part of each path is shown, in the order the model lists the selected folders.
    for (const FolderChoice& choice : model_.selectedFolders()) names << leafName(choice.url);
    folderLine_->setText(folderSentence(names));
}

void ReadyStep::showEvent(QShowEvent* event) {
    // Neither connected signal tells of a change in the model cache, so the page looks again each
    // time it appears.
    refresh();
    QWidget::showEvent(event);
}

}  // namespace quarn
