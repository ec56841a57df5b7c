// The Folders tab: the indexed folders, adding and removing them, and the
// watching switch with its manual check.
#include <QFile>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "QuarnApp/SettingsWindow/Card.hpp"
#include "QuarnApp/SettingsWindow/SettingsParts.hpp"
#include "QuarnApp/SettingsWindow/SettingsView.hpp"
#include "QuarnApp/SettingsWindow/SubtleButton.hpp"
#include "QuarnApp/Shell/StatusMenu.hpp"
#include "QuarnApp/Widgets/ScrollIndicator.hpp"
#include "QuarnApp/Widgets/Switch.hpp"
#include "QuarnApp/Widgets/SymbolView.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"

namespace quarn {

namespace {

// Builds the folder tab's widgets from what the model says at that moment and passes presses back
// to the model. foldersTab() stacks the parts in one column, and folderList() asks folderRow() for
// a row per root. No handler here touches the widgets, so the effect of a press shows once the tab
// is built again. Roots stay native paths throughout and are turned into text just for display, so
// a cleaned or shortened text never reaches the model.
constexpr int kFolderRowPadding = 10;
constexpr int kFolderRowSpacing = 11;

// The folder's last name as the index holds it, decoded for display.
QString folderName(const std::filesystem::path& folder) {
    std::filesystem::path name = folder.filename();
    // "/data/photos/" has an empty filename(); its parent_path() is "/data/photos", which yields
    // "photos".
    if (name.empty()) name = folder.parent_path().filename();  // a trailing "/"
    // The root "/" has no last name even after that step, so the whole path stands in and the row
    // is not left blank.
    if (name.empty()) name = folder;
    const std::string& bytes = name.native();
    // Bytes that are not valid UTF-8 become replacement characters, so this text must not be
    // turned back into a path.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Line breaks and other controls would break the one line; they show as
// spaces.
QString oneLine(QString text) {
    // Works on the by-value copy and swaps character for character, so the length stays: "a\nb"
    // becomes "a b". The two Unicode separators are tested by name because their category is not
    // Other_Control.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

}  // namespace

QWidget* SettingsView::foldersTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("foldersTab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kTabSpacing);
    // The wording is chosen while building, so a change of the watching setting needs a rebuild to
    // show here.
    WrappingText* intro = SettingsParts::text(
        model_.watchFiles() ? tr("Everything inside these is searchable and kept up to date automatically. Files are "
                                 "only ever read — never moved, renamed or deleted.")
                            : tr("Everything inside these is searchable as of the last time it was read. Files are "
                                 "only ever read — never moved, renamed or deleted."),
        12, Foreground::secondary);
    intro->setObjectName(QStringLiteral("intro"));
    column->addWidget(intro);
    column->addWidget(folderList());

    auto* add = new SubtleButton(tr("Add Folder…"));
    add->setObjectName(QStringLiteral("addFolder"));
    add->setSymbol("plus");
    add->setLabelFont(windowFont(12));
    connect(add, &QAbstractButton::clicked, this, [this] { model_.addFolder(); });
    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(10);
    addRow->addWidget(add);
    // The stretch takes the spare width, which keeps the button at its natural size beside the
    // edge.
    addRow->addStretch(1);
    column->addLayout(addRow);
    column->addWidget(watchingCard());
    return tab;
}

QWidget* SettingsView::folderList() {
    const std::vector<std::filesystem::path>& roots = model_.roots();
    // Without roots the scroll area's height would come out as 47 × 0 = 0, so a card with one line
    // of text is returned instead.
    if (roots.empty()) {
        auto* card = new Card;
        card->setObjectName(QStringLiteral("emptyCard"));
        auto* line = new QWidget;
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(new SymbolView("tray", 14, QSize(16, 16), foreground(palette(), Foreground::tertiary)));
        layout->addWidget(SettingsParts::text(tr("No folders yet — nothing is being searched."), 12,
                                              Foreground::secondary),
                          1, Qt::AlignVCenter);
        card->add(line);
        return card;
    }
    auto* card = new Card(Card::kListPadding);
    card->setObjectName(QStringLiteral("listCard"));
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("folderRows"));
    auto* stack = new QVBoxLayout(rows);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // Dividers go between rows, not after the last: three folders get two.
        if (i > 0) stack->addWidget(SettingsParts::cardDivider(kFolderDividerIndent));
        stack->addWidget(folderRow(roots[i]));
    }
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("folderList"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the rows follow the viewport's width. With the horizontal bar off, a long name or path
    // then has to be elided to fit.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollIndicator::attach(*scroll);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(rows);
    // Has to come after setWidget(), which turns the background fill on for the widget it is
    // given.
    rows->setAutoFillBackground(false);  // the card shows through
    // Three folders give 47 × 3 = 141. Eight would give 376, are held to 235 and scroll.
    scroll->setFixedHeight(std::min(kFolderRowPitch * static_cast<int>(roots.size()), kFolderListMaxHeight));
    card->add(scroll);
    return card;
}

QWidget* SettingsView::folderRow(const std::filesystem::path& folder) {
    const std::string& bytes = folder.native();
    const QString place = oneLine(StatusMenu::displayPath(bytes));
    // Its run met the full disk: listed, but not indexed until it runs again.
    const QString display = model_.waitsForRoom(folder) ? tr("Waiting for room on the disk · %1").arg(place) : place;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("folderRow"));
    // Row and divider together must make kFolderRowPitch, from which folderList() works out its
    // height; change these constants together.
    row->setFixedHeight(kFolderRowHeight);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kFolderRowPadding, 0, kFolderRowPadding, 0);
    line->setSpacing(kFolderRowSpacing);
    // The icon gets the real path in Qt's file name decoding, not the cleaned text that the labels
    // show.
    line->addWidget(new SettingsParts::FolderIcon(QFile::decodeName(QByteArray::fromStdString(bytes))), 0,
                    Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* name = new SettingsParts::ElidedLine(oneLine(folderName(folder)), windowFont(12, QFont::Medium),
                                               foreground(palette(), Foreground::primary), Qt::ElideRight);
    name->setObjectName(QStringLiteral("folderName"));
    const std::vector<std::filesystem::path>& missing = model_.missingRoots();
    // A folder that is gone is said so where its path shows: it is not
    // searched for new files until it is back.
    const bool isMissing = std::find(missing.begin(), missing.end(), folder) != missing.end();
    // The missing mark wraps around display, so a folder that also waits for room shows both
    // remarks. Eliding in the middle keeps the beginning and the end of the line readable.
    auto* path = new SettingsParts::ElidedLine(isMissing ? tr("%1  — missing").arg(display) : display, windowFont(10),
                                               foreground(palette(), Foreground::secondary), Qt::ElideMiddle);
    path->setObjectName(QStringLiteral("folderPath"));
    // Equal stretches above and below centre the two lines in the fixed row height.
    texts->addStretch(1);
    texts->addWidget(name);
    texts->addWidget(path);
    texts->addStretch(1);
    // The texts take the spare width, which lines the Remove buttons up at the right edge whatever
    // the length of the names.
    line->addLayout(texts, 1);
    line->addSpacing(8);
    auto* remove = new SubtleButton(tr("Remove"));
    remove->setObjectName(QStringLiteral("remove"));
    // The visible label is the same in all rows; the path tells a screen reader which folder the
    // button belongs to.
    remove->setAccessibleName(tr("Remove %1").arg(display));
    // The path is captured by value: folder refers to an element of the model's list, which may
    // move or vanish before the press or during the removal.
    connect(remove, &QAbstractButton::clicked, this, [this, folder] { model_.removeRoot(folder); });
    line->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

QWidget* SettingsView::watchingCard() {
    auto* toggle = new Switch(tr("Watch for changes"), model_.reduceMotion());
    toggle->setObjectName(QStringLiteral("watchSwitch"));
    // Set before the signal is connected, so that building the tab does not write the setting back
    // to the model.
    toggle->setChecked(model_.watchFiles());
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) { model_.setWatchFiles(on); });
    auto* card = new Card;
    card->setObjectName(QStringLiteral("watchingCard"));
    card->add(row(tr("Watch for changes"),
                  tr("Notices new, edited and deleted files and updates the index without being asked. Turning this "
                     "off does not remove anything — the index simply stops following the disk."),
                  toggle));
    // While watching is on the card ends here; the manual line below belongs to the off state.
    if (model_.watchFiles()) return card;
    card->add(SettingsParts::cardDivider());
    auto* manual = new QWidget;
    manual->setObjectName(QStringLiteral("manualLine"));
    auto* line = new QHBoxLayout(manual);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(SettingsParts::label("exclamationmark.circle", tr("Updates are manual while this is off."), 11,
                                         foreground(palette(), Foreground::secondary)),
                    1, Qt::AlignVCenter);
    line->addSpacing(8);
    auto* check = new SubtleButton(tr("Check for Changes Now"));
    check->setObjectName(QStringLiteral("checkNow"));
    connect(check, &QAbstractButton::clicked, this, [this] {
        // The action may be unset; the press then does nothing.
        if (model_.actions().rescan) model_.actions().rescan();
    });
    line->addWidget(check, 0, Qt::AlignVCenter);
    card->add(manual);
    return card;
}

}  // namespace quarn
