// The Images tab: the image-description switch, how far the descriptions
// have come, and the note on the model still to download.
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "QuarnApp/SettingsWindow/Card.hpp"
#include "QuarnApp/SettingsWindow/SettingsParts.hpp"
#include "QuarnApp/SettingsWindow/SettingsView.hpp"
#include "QuarnApp/Widgets/LinearProgress.hpp"
#include "QuarnApp/Widgets/Switch.hpp"
#include "QuarnApp/Widgets/SymbolView.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"
#include "QuarnML/ModelCatalog.hpp"

namespace quarn {

// Shows the switch for describing images, the progress so far and a note on the model when it is
// absent. imagesTab() decides which parts the card gets, captionProgress() draws the counts, and
// progressText() and downloadNote() supply wording that can be tested without a widget. Counts and
// switch state come from the model, while the presence of the download is asked of the catalog.
// All of it is read during the build, so later progress needs a rebuild to appear.
QString SettingsView::progressText(std::int64_t images, std::int64_t captioned, const QLocale& locale) {
    const QString all = locale.toString(static_cast<qlonglong>(images));
    // A count above the total also reads as finished: 12 of 10 gives "10 images described", and 3
    // of 10 gives "3 of 10 images described".
    if (captioned >= images) return tr("%1 images described").arg(all);
    return tr("%1 of %2 images described").arg(locale.toString(static_cast<qlonglong>(captioned)), all);
}

// Nothing fetches the model on its own: the note says what does.
QString SettingsView::downloadNote() {
    // The size comes from the catalog entry, so the sentence follows when another model is listed
    // there.
    return tr("The image model (%1) is not on this computer yet, so no picture is described. Setup Assistant… in "
              "the tray menu downloads it.")
        .arg(QString::fromStdString(ModelCatalog::captioner().sizeDescription()));
}

QWidget* SettingsView::imagesTab() {
    auto* toggle = new Switch(tr("Describe images"), model_.reduceMotion());
    toggle->setObjectName(QStringLiteral("describeSwitch"));
    // Set before connecting, so that a build does not send the stored value back to the model.
    toggle->setChecked(model_.describeImages());
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) { model_.setDescribeImages(on); });

    auto* card = new Card;
    card->setObjectName(QStringLiteral("imagesCard"));
    card->add(row(tr("Describe images"),
                  tr("A model on this computer writes a sentence for every picture and screenshot — and for pages of "
                     "a document that turn out to be a picture, like a chart or a scanned exhibit. That is what "
                     "makes them findable by what is in them. It runs in the background, at low priority."),
                  toggle));
    // With no images indexed there is nothing to measure, and the card stays at its switch.
    if (model_.images() >= 1) {
        card->add(SettingsParts::cardDivider());
        card->add(captionProgress());
    }
    // Looked at whenever the tab is built: shown, refreshed or switched.
    if (model_.describeImages() && !ModelCatalog::isCached(ModelCatalog::captioner().id)) {
        // The switch is tested before the cache, so while descriptions are off the cache is not
        // looked up and no download is suggested.
        card->add(SettingsParts::cardDivider());
        QWidget* note = SettingsParts::label("arrow.down.circle", downloadNote(), 11,
                                             foreground(palette(), Foreground::secondary));
        note->setObjectName(QStringLiteral("downloadNote"));
        card->add(note);
    }

    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("imagesTab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kTabSpacing);
    // The card was made without a parent; adding it to the tab's layout hands it to the tab, which
    // deletes it later.
    column->addWidget(card);
    WrappingText* footnote = SettingsParts::text(tr("Turning this off leaves existing descriptions in place — "
                                                    "searches that already find a photograph will keep finding it."),
                                                 11, Foreground::tertiary);
    footnote->setObjectName(QStringLiteral("footnote"));
    column->addWidget(footnote);
    return tab;
}

QWidget* SettingsView::captionProgress() {
    const std::int64_t images = model_.images();
    const std::int64_t captioned = model_.captioned();
    // The same test as in progressText(), so the mark appears together with the shorter wording.
    // Change both or neither.
    const bool done = captioned >= images;
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("captionProgress"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    WrappingText* text = SettingsParts::text(progressText(images, captioned, QLocale()), 11, Foreground::secondary);
    text->setObjectName(QStringLiteral("progressText"));
    // The text takes the spare width and pushes the mark to the end of the line.
    line->addWidget(text, 1);
    if (done) {
        auto* mark = new SymbolView("checkmark.circle.fill", 12, QSize(14, 14), doneGreen());
        mark->setObjectName(QStringLiteral("doneMark"));
        line->addWidget(mark, 0, Qt::AlignVCenter);
    }
    column->addLayout(line);
    auto* bar = new LinearProgress;
    bar->setObjectName(QStringLiteral("progressBar"));
    // The casts keep the fraction: 3 of 4 gives 0.75, where whole-number division would give 0.
    // The test keeps a call with no images from dividing by zero; imagesTab() does not make one,
    // but the method is public.
    bar->setValue(images >= 1 ? static_cast<double>(captioned) / static_cast<double>(images) : 0.0);
    column->addWidget(bar);
    return block;
}

}  // namespace quarn
