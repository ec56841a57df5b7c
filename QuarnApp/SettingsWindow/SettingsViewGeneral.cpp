// The General tab: the panel's keys, the search shortcut, launching at
// login, the code editor and the index figures.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "QuarnApp/HotKey/ShortcutRecorder.hpp"
#include "QuarnApp/HotKey/ShortcutSettings.hpp"
#include "QuarnApp/SettingsWindow/Card.hpp"
#include "QuarnApp/SettingsWindow/SettingsParts.hpp"
#include "QuarnApp/SettingsWindow/SettingsView.hpp"
#include "QuarnApp/SettingsWindow/SubtleButton.hpp"
#include "QuarnApp/Widgets/Switch.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"

namespace quarn {

namespace {

// Builds the cards of the general tab from the model and from the shortcut settings, two separate
// sources. generalTab() sets their order and leaves out the editor card when there is nothing to
// choose from; the other builders add notes or buttons that depend on the state found while
// building. Controls are given their stored value first and write back when the user changes them.
// The login switch is the exception to plain forwarding: it reads the model again after writing,
// as the request can be refused.
constexpr int kEditorPickerWidth = 150;
constexpr int kFigureDividerHeight = 30;
constexpr int kFigureGap = 14;

// Why the shortcut does not work. A default that is taken is the desktop's
// doing, and a reset to it lost the user's own choice: no "Nothing was lost".
QString conflictText(const ShortcutSettings& shortcuts) {
    // The default's text names the keys, since the user may never have chosen them. A free
    // function has no tr() of its own, so the view's is used and the strings share its translation
    // context.
    if (ShortcutSettings::isDefault(shortcuts.shortcut()))
        return SettingsView::tr("%1 is taken on this desktop, by the window manager or another app. Pick a different "
                                "one and it takes effect immediately.")
            .arg(shortcuts.shortcut().displayText());
    return SettingsView::tr("Another app already owns that combination. Nothing was lost — pick a different one and "
                            "it takes effect immediately.");
}

// One figure: the number in 19 semibold over its label in 10.5 secondary.
QWidget* figure(const QString& number, const QString& label, const QString& name) {
    auto* figure = new QWidget;
    // The name given tells the figures apart; the number and label inside carry the same two names
    // in all of them.
    figure->setObjectName(name);
    auto* column = new QVBoxLayout(figure);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    WrappingText* value = SettingsParts::text(number, 19, Foreground::primary, QFont::DemiBold);
    value->setObjectName(QStringLiteral("figureNumber"));
    WrappingText* caption = SettingsParts::text(label, 10.5, Foreground::secondary);
    caption->setObjectName(QStringLiteral("figureLabel"));
    column->addWidget(value);
    column->addWidget(caption);
    return figure;
}

// For cards with a single part. Those that may gain a divider and a note are put together by hand,
// as they need the card itself for further add() calls.
QWidget* cardOf(QWidget* content, const QString& name) {
    auto* card = new Card;
    card->setObjectName(name);
    card->add(content);
    return card;
}

}  // namespace

QWidget* SettingsView::generalTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("generalTab"));
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kTabSpacing);
    // The null control makes this a row of text alone.
    column->addWidget(cardOf(row(tr("Inside the search window"),
                                 tr("Tab finishes a filter you have started. Ctrl+Tab switches between your files "
                                    "and your code. Return opens, Ctrl+Return shows in the file manager."),
                                 nullptr),
                             QStringLiteral("keysCard")));
    column->addWidget(shortcutCard());
    column->addWidget(loginCard());
    // With no editors known the picker would offer just its two fixed entries, so the card is left
    // out.
    if (!model_.editors().empty()) column->addWidget(editorCard());
    column->addWidget(figuresCard());
    WrappingText* note =
        SettingsParts::text(tr("New and changed files are picked up on their own."), 11, Foreground::tertiary);
    note->setObjectName(QStringLiteral("closingNote"));
    column->addWidget(note);
    return tab;
}

QWidget* SettingsView::shortcutCard() {
    auto* control = new QWidget;
    auto* controls = new QHBoxLayout(control);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    // Whether Reset appears is settled while building, so a changed shortcut needs a rebuild to
    // add or remove it. It goes in before the recorder and so stands in front of it.
    if (!shortcuts_.isWorkingDefault()) {
        auto* reset = new SubtleButton(tr("Reset"));
        reset->setObjectName(QStringLiteral("reset"));
        connect(reset, &QAbstractButton::clicked, this, [this] { shortcuts_.reset(); });
        controls->addWidget(reset, 0, Qt::AlignVCenter);
    }
    // The recorder works on the same settings object that Reset and the conflict note use, so the
    // three cannot disagree about the shortcut.
    auto* recorder = new ShortcutRecorder(shortcuts_);
    recorder->setObjectName(QStringLiteral("recorder"));
    controls->addWidget(recorder, 0, Qt::AlignVCenter);

    auto* card = new Card;
    card->setObjectName(QStringLiteral("shortcutCard"));
    // Short enough to stay on one line beside Reset and a recorder of four
    // keys, and worded as the first-run window's shortcut hint.
    card->add(row(tr("Search shortcut"), tr("Works from any app."), control));
    // The conflict is a second part of the same card, so the explanation sits directly under the
    // recorder that can resolve it.
    if (shortcuts_.conflicted()) {
        card->add(SettingsParts::cardDivider());
        QWidget* note = SettingsParts::label("exclamationmark.triangle.fill", conflictText(shortcuts_), 11,
                                             warningOrange());
        note->setObjectName(QStringLiteral("conflictNote"));
        card->add(note);
    }
    return card;
}

QWidget* SettingsView::loginCard() {
    auto* toggle = new Switch(tr("Open at login"), model_.reduceMotion());
    toggle->setObjectName(QStringLiteral("loginSwitch"));
    // Comes before the connection: otherwise showing a stored "on" would ask the system to
    // register the login item again at each build.
    toggle->setChecked(model_.openAtLogin());
    connect(toggle, &QAbstractButton::toggled, this, [this, toggle](bool on) {
        model_.setOpenAtLogin(on);
        // A refusal leaves the entry as it was: show the real state.
        const QSignalBlocker quiet(toggle);
        // With signals blocked this does not run the handler a second time. Say the user switches
        // on and is refused: openAtLogin() is still false, and the switch returns to off without a
        // new request to switch off.
        toggle->setChecked(model_.openAtLogin());
    });
    auto* card = new Card;
    card->setObjectName(QStringLiteral("loginCard"));
    card->add(row(tr("Open at login"), tr("Keeps the index current and answers the shortcut."), toggle));
    // The reason comes from the model and is shown as long as it holds one; a build without an
    // error has no note.
    if (const std::optional<QString>& error = model_.loginItemError()) {
        card->add(SettingsParts::cardDivider());
        QWidget* note = SettingsParts::label("exclamationmark.triangle.fill",
                                             tr("The system would not register the login item — %1").arg(*error), 11,
                                             warningOrange());
        note->setObjectName(QStringLiteral("loginNote"));
        card->add(note);
    }
    return card;
}

QWidget* SettingsView::editorCard() {
    auto* picker = new QComboBox;
    picker->setObjectName(QStringLiteral("editorPicker"));
    picker->setFixedWidth(kEditorPickerWidth);
    picker->setFont(windowFont(11));
    picker->setAccessibleName(tr("Open source files in"));
    picker->addItem(tr("Automatic"), QString());
    // The label is for reading and the id is the item's data. The id is what gets stored and
    // looked up, so a renamed label does not lose the choice.
    for (const SettingsModel::Editor& editor : model_.editors()) picker->addItem(editor.name, editor.id);
    // The separator takes an index of its own. With two editors, Automatic is 0, the editors are 1
    // and 2, the separator 3 and System default 4, so an index here must not be used on editors().
    picker->insertSeparator(picker->count());
    picker->addItem(tr("System default"), QStringLiteral("system"));
    // A stored choice that matches no entry (an editor since removed) selects
    // none, and stays stored until the user picks one.
    picker->setCurrentIndex(picker->findData(model_.codeEditor()));
    // activated is sent for a choice by the user and not for setCurrentIndex(), so showing the
    // stored editor writes nothing back.
    connect(picker, &QComboBox::activated, this,
            [this, picker](int index) { model_.setCodeEditor(picker->itemData(index).toString()); });
    return cardOf(row(tr("Open source files in"),
                      tr("Automatic picks the editor that already has the project open, and adds a tab there."),
                      picker),
                  QStringLiteral("editorCard"));
}

QWidget* SettingsView::figuresCard() {
    // The default locale groups the digits: in US English, 12345 files read "12,345".
    const QLocale locale;
    const auto folders = static_cast<qint64>(model_.roots().size());
    auto* figures = new QWidget;
    auto* line = new QHBoxLayout(figures);
    line->setContentsMargins(0, 0, 0, 0);
    // Room on both sides of each divider, so that no number runs into one.
    line->setSpacing(kFigureGap);
    // Makes a new divider per call, since a widget can have just one place in a layout.
    const auto divider = [] {
        return new SettingsParts::Divider(SettingsParts::Divider::Direction::vertical, 1.0, 0, kFigureDividerHeight);
    };
    // The same stretch for all figures shares the spare width evenly, while the dividers keep
    // their own width.
    line->addWidget(figure(locale.toString(static_cast<qlonglong>(model_.files())), tr("files indexed"),
                           QStringLiteral("figure.files")),
                    1);
    line->addWidget(divider(), 0, Qt::AlignVCenter);
    line->addWidget(figure(locale.toString(static_cast<qlonglong>(model_.chunks())), tr("chunks"),
                           QStringLiteral("figure.chunks")),
                    1);
    line->addWidget(divider(), 0, Qt::AlignVCenter);
    // One folder reads "1 folder"; zero takes the plural, "0 folders".
    line->addWidget(figure(QString::number(folders), folders == 1 ? tr("folder") : tr("folders"),
                           QStringLiteral("figure.folders")),
                    1);
    return cardOf(figures, QStringLiteral("figuresCard"));
}

}  // namespace quarn
