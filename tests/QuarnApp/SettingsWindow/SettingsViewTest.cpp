// Render tests of the settings window: each tab is drawn at 700 × 480 and
// checked for its structure (element rectangles against the measures, and
// facts of the pixels), never against a golden image.
#include "QuarnApp/SettingsWindow/SettingsView.hpp"

#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "QuarnApp/SettingsWindow/Card.hpp"
#include "QuarnApp/SettingsWindow/SettingsParts.hpp"
#include "QuarnApp/SettingsWindow/SubtleButton.hpp"
#include "QuarnApp/Widgets/LinearProgress.hpp"
#include "QuarnApp/Widgets/Switch.hpp"
#include "QuarnApp/Widgets/WrappingText.hpp"
#include "QuarnML/ModelCatalog.hpp"
#include "SettingsFixture.hpp"
#include "desktop/FailureImage.hpp"

namespace quarn::test {
namespace {

using Tab = SettingsModel::Tab;

class SettingsViewTest : public SettingsFixture {
protected:
    // Runs while the members still exist, so a failed test can save a picture of the view. The
    // view is null when the test ended before open() made one.
    ~SettingsViewTest() override {
        if (view) keepImageIfFailed(image(), "view");
    }

    // Opens the view over a model of the test index (or of `reads`).
    void open(std::optional<SettingsModel::StoreReads> reads = std::nullopt) {
        // The view refers to the model, so it has to go before makeModel's result replaces the old
        // one. This lets a test call open() repeatedly.
        view.reset();
        model = makeModel(std::nullopt, reads);
        view = std::make_unique<SettingsView>(*model, shortcuts);
        view->show();
        // Waits for the window to be on screen, so that clicks and measurements meet a laid-out
        // view.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Shows `tab`, as the renderer sets it.
    void show(Tab tab) {
        // Sets the tab on the model and not by a press, so the switch is not animated; settle()
        // then runs the rebuild that may follow.
        model->setTab(tab);
        settle();
    }

    // Lets pending rebuilds run.
    static void settle() {
        // Sends the events already posted, such as a queued rebuild, then processes what those
        // brought about. Without it a test would look at the page as it was before the change.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // One fixed pixel format, whatever the platform's pixmaps use, so the colour checks read the
    // same layout.
    QImage image() const { return view->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    // `widget`'s rectangle in the view.
    QRect rectOf(const QWidget* widget) const { return {widget->mapTo(view.get(), QPoint(0, 0)), widget->size()}; }

    template <class T = QWidget>
    T* find(const QString& name) const {
        // Searches the whole view, hidden widgets included, and returns null without a match. Look
        // a widget up again after settle(), since a rebuild can replace it.
        return view->findChild<T*>(name);
    }

    // The visible widgets of the shown tab called `name`.
    QList<QWidget*> shown(const QString& name) const {
        QList<QWidget*> found;
        // Limited to the current page and to widgets visible within the view, so an empty list
        // means the user does not see the element.
        for (QWidget* widget : view->tabView()->findChildren<QWidget*>(name))
            if (widget->isVisibleTo(view.get())) found << widget;
        return found;
    }

    // The text of the shown conflict note; "<none>" without one.
    QString noteText() const {
        const QList<QWidget*> notes = shown("conflictNote");
        auto* text = notes.isEmpty() ? nullptr : notes.first()->findChild<WrappingText*>();
        return text ? text->text() : QStringLiteral("<none>");
    }

    QString textOf(const QString& name) const {
        auto* text = find<WrappingText>(name);
        return text ? text->text() : QStringLiteral("<none>");
    }

    // Pixels in `rect` that stand out from the colour at its top left corner.
    static int ink(const QImage& image, const QRect& rect) {
        // Assumes that the corner pixel shows bare background; a glyph reaching into that corner
        // would turn the count around.
        const QColor background = image.pixelColor(rect.topLeft());
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                const int difference = std::abs(pixel.red() - background.red()) +
                                       std::abs(pixel.green() - background.green()) +
                                       std::abs(pixel.blue() - background.blue());
                // The three channel differences are added up. On white, a grey of 235 gives 60 and
                // is not counted, while 234 gives 63 and is; faint smoothing at glyph edges stays
                // out.
                if (difference > 60) ++count;
            }
        }
        return count;
    }

    // Reads that report `roots`, `totals` and `captions` whatever the index holds.
    static SettingsModel::StoreReads fixedReads(std::vector<std::string> roots, SettingsModel::Totals totals,
                                                IndexStore::CaptionCounts captions) {
        // The values are captured by copy, so the reads stay valid after this function returns,
        // and later refreshes report the same figures again.
        SettingsModel::StoreReads reads;
        reads.roots = [roots](IndexStore&) { return roots; };
        reads.totals = [totals](IndexStore&) { return totals; };
        reads.captionCounts = [captions](IndexStore&) { return captions; };
        return reads;
    }

    // Declared before view, so the view, which refers to the model, is destroyed first.
    std::unique_ptr<SettingsModel> model;
    std::unique_ptr<SettingsView> view;
};

// ---- Frame ------------------------------------------------------------------

TEST_F(SettingsViewTest, TheFrameKeepsItsMeasuresOnEveryTab) {
    open();
    EXPECT_EQ(view->size(), QSize(700, 480));
    EXPECT_EQ(rectOf(find("sidebar")), QRect(0, 0, 196, 480));
    for (Tab tab : SettingsModel::allTabs()) {
        SCOPED_TRACE(SettingsModel::rawValue(tab).toStdString());
        show(tab);
        const QRect content = rectOf(view->tabView());
        // The content starts 29 pixels right of the 196-pixel sidebar and ends at 225 + 447 = 672,
        // which leaves 28 up to the window's edge.
        EXPECT_EQ(content.left(), 225);
        EXPECT_EQ(content.width(), 447);
        EXPECT_EQ(rectOf(find("title")).top(), 34);
        EXPECT_EQ(textOf("title"), SettingsModel::caption(tab));
        // The divider beside the sidebar.
        const QImage drawn = image();
        // Column 196 is the first one right of the sidebar and 198 lies beyond the line. Comparing
        // the two finds the divider without fixing a colour that depends on the palette.
        EXPECT_NE(drawn.pixelColor(196, 240), drawn.pixelColor(198, 240));
        for (Tab other : SettingsModel::allTabs()) {
            const QRect button = rectOf(find("tab." + SettingsModel::rawValue(other)));
            EXPECT_EQ(button.height(), 30);
            // Left 8 plus width 180 ends at 188, leaving the same 8 pixels on the right of the
            // sidebar.
            EXPECT_EQ(button.left(), 8);
            EXPECT_EQ(button.width(), 180);
        }
    }
}

TEST_F(SettingsViewTest, OnlyTheSelectedTabButtonIsFilledWithTheAccentAndWhiteInk) {
    open();
    QPalette palette = view->palette();
    // A known highlight colour makes the fill testable whatever theme the machine has.
    palette.setColor(QPalette::Highlight, QColor(10, 110, 230));
    view->setPalette(palette);
    show(Tab::privacy);
    const QImage drawn = image();
    for (Tab tab : SettingsModel::allTabs()) {
        SCOPED_TRACE(SettingsModel::rawValue(tab).toStdString());
        const QRect button = rectOf(find("tab." + SettingsModel::rawValue(tab)));
        const bool selected = tab == Tab::privacy;
        // Sampled near the right end at mid height, away from the symbol and the caption, so the
        // pixel shows the fill itself.
        const QColor fill = drawn.pixelColor(button.right() - 4, button.center().y());
        EXPECT_EQ(fill.rgb() == QColor(10, 110, 230).rgb(), selected);
        int white = 0;
        int accentInk = 0;
        for (int y = button.top(); y <= button.bottom(); ++y) {
            for (int x = button.left(); x < button.left() + 100; ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                // Near white is enough, because smoothing blends the glyph edges with the fill.
                if (pixel.red() > 245 && pixel.green() > 245 && pixel.blue() > 245) ++white;
                // Looks at the first 30 pixels, where the symbol is. The accent (10, 110, 230)
                // passes both limits, whether it fills the button or draws the symbol.
                if (x < button.left() + 30 && pixel.blue() > 180 && pixel.red() < 120) ++accentInk;
            }
        }
        EXPECT_EQ(white > 20, selected) << white;   // the caption and the symbol in white
        EXPECT_GT(accentInk, 5);                    // the fill, or the symbol in the accent
    }
}

TEST_F(SettingsViewTest, EveryTextIsDrawn) {
    // Editors, a recorded folder and watching switched off bring out cards and lines that would
    // otherwise be missing, so more texts are checked.
    editors = {{"code", "Visual Studio Code"}};
    index.store().addRoot(QDir::homePath().toStdString() + "/Documents");
    open();
    model->setWatchFiles(false);
    for (Tab tab : SettingsModel::allTabs()) {
        SCOPED_TRACE(SettingsModel::rawValue(tab).toStdString());
        show(tab);
        auto* scroll = find<QScrollArea>("tabScroll");
        const QImage drawn = image();
        const QRect visible = rectOf(scroll->viewport());
        int texts = 0;
        for (auto* text : view->findChildren<WrappingText*>()) {
            const QRect box = rectOf(text);
            if (!text->isVisibleTo(view.get()) || text->text().trimmed().isEmpty()) continue;
            // Texts outside the scroll area are checked wherever they are. Those inside it count
            // when their whole box lies in the viewport, as a clipped text would show too little
            // ink through no fault of its own.
            if (text->isAncestorOf(scroll) || !scroll->isAncestorOf(text) || visible.contains(box)) {
                EXPECT_GT(ink(drawn, box), 5) << text->text().toStdString();
                ++texts;
            }
        }
        // Guards against a pass in which the conditions above skipped nearly everything.
        EXPECT_GT(texts, 3);
    }
}

TEST_F(SettingsViewTest, TheVersionReadsDevWithoutOne) {
    // The version belongs to the whole process, so it is put back at the end for the tests that
    // follow.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    // Opened after the version is cleared, because the label takes its text when the view is
    // built.
    open();
    EXPECT_EQ(textOf("version"), "dev");
    QCoreApplication::setApplicationVersion("1.4.2");
    // shortVersion() reads the application's version at each call, so it follows the change
    // without a new view.
    EXPECT_EQ(SettingsView::shortVersion(), "1.4.2");
    QCoreApplication::setApplicationVersion(saved);
}

TEST_F(SettingsViewTest, ATabSetFromOutsideSwitchesAtOnceAndAPressAnimatesUnlessMotionIsReduced) {
    open();
    model->setTab(Tab::images);  // no event processing in between
    EXPECT_EQ(view->tabView()->objectName(), "imagesTab");
    EXPECT_EQ(textOf("title"), "Images");
    // A tab set through the model is not animated; the animation belongs to a press on a tab
    // button.
    EXPECT_FALSE(view->switching());

    // The fixture starts with motion reduced, so it has to be switched off before a press can
    // animate.
    reduceMotion.setOn(false);
    QTest::mouseClick(find("tab.folders"), Qt::LeftButton);
    EXPECT_EQ(model->tab(), Tab::folders);
    // The new page is in place at once, while the animation is still running; the model and the
    // title do not wait for it.
    EXPECT_EQ(view->tabView()->objectName(), "foldersTab");
    EXPECT_TRUE(view->switching());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->switching(); }, 120'000));

    reduceMotion.setOn(true);
    QTest::mouseClick(find("tab.privacy"), Qt::LeftButton);
    EXPECT_EQ(model->tab(), Tab::privacy);
    EXPECT_FALSE(view->switching());

    // Pressed with Privacy on show, so the button has to be reachable from there too.
    QTest::mouseClick(find("setupAssistant"), Qt::LeftButton);
    EXPECT_EQ(log, (std::vector<std::string>{"runSetupAssistant"}));
}

// Every card of General with both of its notes is taller than the pane.
TEST_F(SettingsViewTest, ARebuiltTabKeepsItsScrollPositionAndAnotherTabStartsAtTheTop) {
    editors = {{"code", "Visual Studio Code"}};
    // Together with the refused shortcut below, this brings up both notes and makes the page
    // taller than its pane.
    loginItem.failure = QStringLiteral("the session manager refused the autostart entry");
    // Set before update(), which tries to register the new shortcut and records the conflict when
    // that is refused.
    shortcuts.setRegister([](const Shortcut&) { return false; });
    shortcuts.update(Shortcut{49, 0x1000});
    open();
    show(Tab::general);
    model->setOpenAtLogin(true);
    settle();
    ASSERT_EQ(shown("loginNote").size(), 1);
    ASSERT_EQ(shown("conflictNote").size(), 1);
    auto* pane = find<QScrollArea>("tabScroll");
    ASSERT_NE(pane, nullptr);
    QScrollBar* bar = pane->verticalScrollBar();
    // Without room to scroll, the position would stay 0 and the comparisons below would hold for
    // any behaviour.
    ASSERT_GT(bar->maximum(), 0);
    const std::pair<const char*, std::function<void()>> rebuilds[] = {
        {"new figures", [&] {
             // The tab rebuilds on the next turn.
             addRoot("/data/more", 2);
             // Refreshes with changed figures; settle() is needed as well because the rebuild is
             // queued and not done inside the signal.
             model->refresh();
             waitForRefresh(*model);
             settle();
         }},
        {"a rebuild", [&] { view->rebuild(); }},
    };
    for (const auto& [what, rebuild] : rebuilds) {
        SCOPED_TRACE(what);
        bar->setValue(bar->maximum());
        const int bottom = bar->value();
        // The old page is remembered as proof: when tabView() returns another widget, the tab was
        // really rebuilt and the scroll position had to be restored.
        QWidget* before = view->tabView();
        rebuild();
        EXPECT_NE(view->tabView(), before);
        EXPECT_EQ(bar->value(), bottom);
    }
    show(Tab::privacy);
    // The bar was at its bottom on General; another tab must not inherit that position.
    EXPECT_EQ(bar->value(), 0);
}

// With Debian's default font the everyday General tab, all its cards shown,
// and the Privacy tab are seen whole in the fixed window; so is General with
// Reset beside a recorder of four keys, the widest the shortcut's detail
// shares its line with.
TEST_F(SettingsViewTest, TheGeneralAndPrivacyTabsFitThePaneWithoutScrolling) {
    struct Case {
        const char* what;
        Tab tab;
        Shortcut shortcut;
    };
    // The modifier bits add up: 0x1000 is Ctrl, 0x800 Alt, 0x200 Shift and 0x100 Super, so
    // Ctrl+Alt+Shift is 0x1a00. A default Shortcut{} shows no Reset button.
    const Case cases[] = {
        {"general", Tab::general, Shortcut{}},
        {"general with Reset", Tab::general, Shortcut{49, 0x1000}},
        {"general with Reset and Ctrl+Alt+Shift+Space", Tab::general, Shortcut{49, 0x1000 | 0x800 | 0x200}},
        {"general with Reset and Ctrl+Alt+Super+Space", Tab::general, Shortcut{49, 0x1000 | 0x800 | 0x100}},
        {"privacy", Tab::privacy, Shortcut{}},
    };
    editors = {{"code", "Visual Studio Code"}};
    open();
    auto* pane = find<QScrollArea>("tabScroll");
    ASSERT_NE(pane, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Updated before the tab is shown, so one settle() covers both the new shortcut and the
        // page.
        shortcuts.update(c.shortcut);
        show(c.tab);
        QWidget* page = pane->widget();
        const int width = pane->viewport()->width();
        // A page with wrapped text has no single height: it depends on the width, so the height is
        // asked for at the viewport's width. The plain size hint serves pages without that
        // dependency.
        const int needed = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
        EXPECT_LE(needed, pane->viewport()->height());
        // The scroll range is a second test, taken from the finished layout and not from the
        // computed height.
        EXPECT_EQ(pane->verticalScrollBar()->maximum(), 0);
        EXPECT_LE(rectOf(view->tabView()).bottom(), rectOf(pane->viewport()).bottom());
    }
}

// ---- Folders ------------------------------------------------------------------

TEST_F(SettingsViewTest, TheFolderListGrowsToFiveRowsThenScrolls) {
    struct Case {
        int roots;
        int height;  // 0: the empty card
        bool scrolls;
    };
    // The list takes 47 pixels a row, so five rows make 5 × 47 = 235. A sixth does not raise the
    // height, and the list scrolls instead.
    for (const Case& c : {Case{0, 0, false}, Case{1, 47, false}, Case{5, 235, false}, Case{6, 235, true}}) {
        SCOPED_TRACE(c.roots);
        std::vector<std::string> roots;
        for (int i = 0; i < c.roots; ++i) roots.push_back("/data/folder" + std::to_string(i));
        // A new model and view for each count; no such folders need to exist, because the reads
        // are fixed.
        open(fixedReads(roots, {}, {}));
        show(Tab::folders);
        if (c.height == 0) {
            EXPECT_EQ(shown("emptyCard").size(), 1);
            EXPECT_TRUE(shown("listCard").isEmpty());
            continue;
        }
        EXPECT_TRUE(shown("emptyCard").isEmpty());
        auto* list = find<QScrollArea>("folderList");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->height(), c.height);
        EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, c.scrolls);
        EXPECT_EQ(find<Card>("listCard")->padding(), 6);
        const QList<QWidget*> rows = shown("folderRow");
        // Rows scrolled out of sight still exist in the list, so the count is taken from its inner
        // widget and reaches 6 in the last case.
        EXPECT_EQ(static_cast<int>(list->widget()->findChildren<QWidget*>("folderRow").size()), c.roots);
        const auto dividers = list->widget()->findChildren<SettingsParts::Divider*>("divider");
        // Dividers stand between rows: five for six rows and none for a single one.
        EXPECT_EQ(static_cast<int>(dividers.size()), c.roots - 1);
        for (const auto* divider : dividers) EXPECT_EQ(divider->indent(), 40);
        for (const QWidget* row : rows) EXPECT_EQ(row->height(), 46);
        if (!rows.isEmpty()) {
            // None above the first row.
            EXPECT_EQ(rows.first()->mapTo(list->widget(), QPoint(0, 0)).y(), 0);
        }
    }
}

TEST_F(SettingsViewTest, FolderRowsAbbreviateTheHomeFolderAndCutLongPathsInTheMiddle) {
    const std::string home = QDir::homePath().toStdString();
    // Far wider than the row, with different letters on each side, so the checks can tell that
    // both ends survived the cut.
    const std::string longPath = "/srv/" + std::string(300, 'a') + "/middle/" + std::string(300, 'z') + "/end";
    // Holds a line break and a byte that is not valid UTF-8, which the row has to show on one line
    // and still hand back unchanged.
    const std::string broken = "/data/two\nlines\xe9";
    // The second root begins with the home folder's letters but is a sibling of it; a plain prefix
    // test would wrongly shorten it to "~".
    open(fixedReads({home + "/Documents", home + "x/Other", longPath, broken}, {}, {}));
    show(Tab::folders);
    const auto lines = view->tabView()->findChildren<SettingsParts::ElidedLine*>("folderPath");
    const auto names = view->tabView()->findChildren<SettingsParts::ElidedLine*>("folderName");
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(names[0]->text(), "Documents");
    EXPECT_EQ(lines[0]->shown(), "~/Documents");
    EXPECT_EQ(lines[1]->shown().left(1), "/");  // a longer name is not the home folder
    const QString cut = lines[2]->shown();
    // U+2026 is the ellipsis put where the middle was taken out.
    EXPECT_TRUE(cut.contains(QChar(0x2026)));
    EXPECT_TRUE(cut.startsWith("/srv/aaa"));
    EXPECT_TRUE(cut.endsWith("zzz/end"));
    // The half pixel allows for rounding, since the text is measured in fractions and the widget
    // in whole pixels.
    EXPECT_LE(QFontMetricsF(lines[2]->font()).horizontalAdvance(cut), lines[2]->width() + 0.5);
    // One line whatever the name holds.
    EXPECT_FALSE(lines[3]->shown().contains('\n'));
    // U+FFFD is what decoding leaves for the byte 0xe9. It appears in the display alone: the
    // removal below must log the original byte.
    EXPECT_TRUE(lines[3]->shown().contains(QChar(0xFFFD)));
    for (const auto* line : lines) EXPECT_LE(line->height(), QFontMetricsF(line->font()).height() + 1);

    // Remove takes the row away at once and hands over the exact bytes.
    QList<QWidget*> removes = shown("remove");
    ASSERT_EQ(removes.size(), 4);
    QTest::mouseClick(removes[3], Qt::LeftButton);
    EXPECT_EQ(log, (std::vector<std::string>{"removeRoot " + broken}));
    settle();
    // The fixed reads would report the folder again, so the row has to go without a refresh.
    EXPECT_EQ(shown("folderRow").size(), 3);
}

// A folder deleted or moved away was listed as if it were searched.
TEST_F(SettingsViewTest, AMissingFolderSaysSoInItsRowUntilItIsBack) {
    open(fixedReads({"/media/usb", "/srv/notes"}, {}, {}));
    show(Tab::folders);
    const auto pathLines = [&] {
        QStringList texts;
        // Takes text(), the full line, and not shown(), which may have been cut to fit the width.
        for (const auto* line : view->tabView()->findChildren<SettingsParts::ElidedLine*>("folderPath"))
            texts << line->text();
        return texts;
    };
    struct Row {
        const char* name;
        std::vector<std::filesystem::path> missing;
        QStringList lines;
    };
    // The second row passes an empty list, which has to take the mark away again: the new list
    // replaces the old one and is not added to it.
    const Row rows[] = {
        {"one missing", {"/media/usb"}, {QString::fromUtf8("/media/usb  — missing"), "/srv/notes"}},
        {"back", {}, {"/media/usb", "/srv/notes"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set on the model directly, so the test needs neither real folders nor a scan of the
        // disk.
        model->setMissingRoots(row.missing);
        settle();
        EXPECT_EQ(pathLines(), row.lines);
    }
}

TEST_F(SettingsViewTest, WatchingOffShowsTheManualLineAndItsButton) {
    open();
    show(Tab::folders);
    // Watching is on in an empty store, so the page starts without the manual line.
    EXPECT_TRUE(shown("manualLine").isEmpty());
    EXPECT_TRUE(shown("checkNow").isEmpty());
    EXPECT_TRUE(textOf("intro").contains("kept up to date automatically"));
    auto* toggle = find<Switch>("watchSwitch");
    EXPECT_EQ(toggle->accessibleName(), "Watch for changes");
    QTest::mouseClick(toggle, Qt::LeftButton);
    // A single entry: the press reports the change to the action, and the model writes no key of
    // its own.
    EXPECT_EQ(log, (std::vector<std::string>{"watchingChanged 0"}));
    settle();
    EXPECT_EQ(shown("manualLine").size(), 1);
    EXPECT_TRUE(textOf("intro").contains("as of the last time it was read"));
    QTest::mouseClick(shown("checkNow").value(0), Qt::LeftButton);
    EXPECT_EQ(log.back(), "rescan");
    // The switch is looked up again because the rebuild after the first press may have replaced
    // it.
    QTest::mouseClick(find("watchSwitch"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(shown("manualLine").isEmpty());
    EXPECT_EQ(log.back(), "watchingChanged 1");
}

// ---- General ------------------------------------------------------------------

TEST_F(SettingsViewTest, ResetShowsOnlyForAnotherShortcutAndRestoresTheDefault) {
    open();
    show(Tab::general);
    // An empty store gives the default shortcut, and there is nothing to reset to.
    EXPECT_TRUE(shown("reset").isEmpty());
    shortcuts.update(Shortcut{49, 0x1000});  // Ctrl+Space
    settle();
    ASSERT_EQ(shown("reset").size(), 1);
    QTest::mouseClick(shown("reset").first(), Qt::LeftButton);
    // Checked before settle(): the press changes the setting at once, and the button disappears
    // with the rebuild that follows.
    EXPECT_EQ(shortcuts.shortcut(), Shortcut{});
    settle();
    EXPECT_TRUE(shown("reset").isEmpty());

    EXPECT_TRUE(shown("conflictNote").isEmpty());
    // From here on every registration is refused, so the next update() ends in a conflict and the
    // note appears.
    shortcuts.setRegister([](const Shortcut&) { return false; });
    shortcuts.update(Shortcut{49, 0x1000});
    settle();
    EXPECT_EQ(shown("conflictNote").size(), 1);
    EXPECT_TRUE(noteText().contains("Nothing was lost")) << noteText().toStdString();
}

// Where the window manager holds Alt+Space, Reset goes to the default that
// works here; when none does, the note names the default and claims nothing.
TEST_F(SettingsViewTest, ResetGoesToTheDefaultThatWorksHereAndItsNoteClaimsNothingWhenNoneDoes) {
    const Shortcut ctrlAltSpace{49, 0x1000 | 0x800};
    // Plays a desktop where a single combination can be registered, so both Ctrl+Space and the
    // usual default Alt+Space are refused.
    shortcuts.setRegister([&](const Shortcut& shortcut) { return shortcut == ctrlAltSpace; });
    shortcuts.update(Shortcut{49, 0x1000});
    open();
    show(Tab::general);
    ASSERT_EQ(shown("reset").size(), 1);
    QTest::mouseClick(shown("reset").first(), Qt::LeftButton);
    // Reset did not stop at Shortcut{}, which is refused here, but went on to the default that
    // could be registered.
    EXPECT_EQ(shortcuts.shortcut(), ctrlAltSpace);
    EXPECT_FALSE(shortcuts.conflicted());
    settle();
    EXPECT_TRUE(shown("reset").isEmpty()) << "Ctrl+Alt+Space is this desktop's default";
    EXPECT_TRUE(shown("conflictNote").isEmpty());

    // Now nothing can be registered, so Reset has no working default to go to and falls back to
    // Shortcut{}.
    shortcuts.setRegister([](const Shortcut&) { return false; });
    shortcuts.update(Shortcut{49, 0x1000});
    settle();
    QTest::mouseClick(shown("reset").first(), Qt::LeftButton);
    settle();
    EXPECT_EQ(shortcuts.shortcut(), Shortcut{});
    // The conflict remains after Reset, and that is why the button stays although the shortcut
    // equals the plain default.
    EXPECT_TRUE(shortcuts.conflicted());
    ASSERT_EQ(shown("conflictNote").size(), 1);
    EXPECT_TRUE(noteText().startsWith("Alt+Space is taken on this desktop"))
        << noteText().toStdString();
    // The reassuring sentence belongs to the case tested earlier, where the user picked another
    // shortcut; here the default itself is refused.
    EXPECT_FALSE(noteText().contains("Nothing was lost"));
    EXPECT_EQ(shown("reset").size(), 1) << "Reset stays at hand to try again";
}

TEST_F(SettingsViewTest, TheEditorCardOnlyWithEditorsAndTheFiguresFollowTheLoginCard) {
    open();
    auto cardsOrder = [this] {
        QStringList order;
        // Qt lists children in the order they were added, which gives the order of the cards as
        // long as they are created from top to bottom.
        for (QObject* child : view->tabView()->children())
            if (auto* card = qobject_cast<Card*>(child)) order << card->objectName();
        return order;
    };
    EXPECT_EQ(cardsOrder(), (QStringList{"keysCard", "shortcutCard", "loginCard", "figuresCard"}));

    // Editors are handed to the model when it is made, so the list is filled before the second
    // open().
    editors = {{"code", "Visual Studio Code"}, {"zed", "Zed"}};
    settings.store.set("Editor.code", std::string("removed"));
    open();
    EXPECT_EQ(cardsOrder(), (QStringList{"keysCard", "shortcutCard", "loginCard", "editorCard", "figuresCard"}));
    auto* picker = find<QComboBox>("editorPicker");
    EXPECT_EQ(picker->width(), 150);
    QStringList entries;
    for (int i = 0; i < picker->count(); ++i) entries << picker->itemText(i);
    // The empty text at index 3 takes up a place of its own, which puts "System default" at index
    // 4.
    EXPECT_EQ(entries, (QStringList{"Automatic", "Visual Studio Code", "Zed", "", "System default"}));
    // The model keeps the stored name even though the picker has nothing to show for it, so
    // opening the window does not overwrite the choice.
    EXPECT_EQ(picker->currentIndex(), -1);  // a stored editor that is gone selects none
    EXPECT_EQ(model->codeEditor(), "removed");
    // Emits the signal Qt sends when a user picks an entry; setCurrentIndex() would change the
    // index without it.
    picker->activated(4);
    EXPECT_EQ(model->codeEditor(), "system");
    EXPECT_EQ(settings.store.text("Editor.code"), "system");
}

TEST_F(SettingsViewTest, FiguresGroupFilesAndChunksButNotFolders) {
    // A default-constructed QLocale holds the current default, which is restored at the end
    // because it applies to the whole process.
    const QLocale saved;
    // Fixes the grouping sign to a comma, so the expected texts do not depend on the machine's
    // language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        int folders;
        const char* number;
        const char* label;
    };
    // One folder tests the singular; 1234 shows that the folder count is left ungrouped where a
    // file count would read 1,234.
    for (const Case& c : {Case{0, "0", "folders"}, Case{1, "1", "folder"}, Case{2, "2", "folders"},
                          Case{1234, "1234", "folders"}}) {
        SCOPED_TRACE(c.folders);
        std::vector<std::string> roots;
        for (int i = 0; i < c.folders; ++i) roots.push_back("/r/" + std::to_string(i));
        // The totals are given as files, then chunks; swapped, the two checks on numbers below
        // would fail.
        open(fixedReads(roots, {12345, 1234567}, {}));
        const auto number = [this](const char* figure) {
            return find(figure)->findChild<WrappingText*>("figureNumber")->text();
        };
        EXPECT_EQ(number("figure.files"), "12,345");
        EXPECT_EQ(number("figure.chunks"), "1,234,567");
        EXPECT_EQ(find("figure.chunks")->findChild<WrappingText*>("figureLabel")->text(), "chunks");
        EXPECT_EQ(number("figure.folders"), c.number);
        EXPECT_EQ(find("figure.folders")->findChild<WrappingText*>("figureLabel")->text(), c.label);
        // Each divider stands clear of the numbers on both sides of it.
        const auto dividers = find("figuresCard")->findChildren<SettingsParts::Divider*>("divider");
        // Three figures have two dividers, so divider i stands between figures i and i + 1.
        ASSERT_EQ(dividers.size(), 2);
        const char* figures[] = {"figure.files", "figure.chunks", "figure.folders"};
        for (int i = 0; i < 2; ++i) {
            const QRect divider = rectOf(dividers[i]);
            auto* before = find(figures[i])->findChild<WrappingText*>("figureNumber");
            auto* after = find(figures[i + 1])->findChild<WrappingText*>("figureNumber");
            // Measures where the digits end and not where the label does, since the label's box
            // can be wider than its text.
            const int inkEnd = rectOf(before).left() + QFontMetrics(before->font()).horizontalAdvance(before->text());
            EXPECT_GE(divider.left() - inkEnd, 8) << figures[i];
            EXPECT_GE(rectOf(after).left() - divider.right(), 8) << figures[i + 1];
        }
    }
    QLocale::setDefault(saved);
}

TEST_F(SettingsViewTest, ARefusedLoginItemTurnsTheSwitchBackAndShowsTheReason) {
    open();
    show(Tab::general);
    struct Case {
        QString failure;
        QString note;
    };
    // A refusal without a reason still counts as an error: the note appears and ends after the
    // dash.
    for (const Case& c : {Case{"Permission denied", "The system would not register the login item — Permission denied"},
                          Case{"", "The system would not register the login item — "}}) {
        SCOPED_TRACE(c.failure.toStdString());
        loginItem.failure = c.failure;
        auto* toggle = find<Switch>("loginSwitch");
        EXPECT_EQ(toggle->accessibleName(), "Open at login");
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The same switch object, before a rebuild: it has to turn itself back in the course of
        // the press.
        EXPECT_FALSE(toggle->isChecked());
        EXPECT_FALSE(model->openAtLogin());
        settle();
        ASSERT_EQ(shown("loginNote").size(), 1);
        EXPECT_EQ(shown("loginNote").first()->findChild<WrappingText*>()->text(), c.note);
        // The page has been rebuilt since the press, so the new switch is checked as well.
        EXPECT_FALSE(find<Switch>("loginSwitch")->isChecked());
    }
    // With the refusal lifted, the same press succeeds and has to clear the note left by the
    // earlier attempts.
    loginItem.failure.reset();
    QTest::mouseClick(find("loginSwitch"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(find<Switch>("loginSwitch")->isChecked());
    EXPECT_TRUE(shown("loginNote").isEmpty());
}

// ---- Images -------------------------------------------------------------------

TEST_F(SettingsViewTest, TheProgressBlockFollowsTheCounts) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        std::int64_t images;
        std::int64_t captioned;
        const char* text;  // "": no block
        bool done;
        double value;
    };
    // The last case has more captions than images: 7 / 5 gives a value of 1.4, the text still
    // names 5 images, and the block counts as done.
    for (const Case& c : {Case{0, 0, "", false, 0}, Case{10, 0, "0 of 10 images described", false, 0},
                          Case{1234, 1000, "1,000 of 1,234 images described", false, 1000.0 / 1234.0},
                          Case{5, 5, "5 images described", true, 1}, Case{5, 7, "5 images described", true, 1.4}}) {
        SCOPED_TRACE(c.images);
        open(fixedReads({}, {}, {c.images, c.captioned}));
        show(Tab::images);
        if (std::string_view(c.text).empty()) {
            EXPECT_TRUE(shown("captionProgress").isEmpty());
            // Without the progress block the card holds one divider for a download note and none
            // otherwise, so no line is left with nothing below it.
            EXPECT_EQ(find<Card>("imagesCard")->findChildren<SettingsParts::Divider*>().size(),
                      shown("downloadNote").size());
            continue;
        }
        EXPECT_EQ(textOf("progressText"), c.text);
        EXPECT_EQ(shown("doneMark").size(), c.done ? 1 : 0);
        auto* bar = find<LinearProgress>("progressBar");
        // The bar keeps the raw ratio, about 0.81 for 1000 of 1234, and limits what it draws to 1,
        // so 1.4 fills it and does not run over.
        EXPECT_DOUBLE_EQ(bar->value(), c.value);
        EXPECT_DOUBLE_EQ(bar->drawnFraction(), std::min(c.value, 1.0));
    }
    QLocale::setDefault(saved);
}

TEST_F(SettingsViewTest, TheDownloadNoteShowsWhileDescriptionsAreOnAndTheModelIsMissing) {
    EXPECT_EQ(SettingsView::downloadNote(), "The image model (972 MB) is not on this computer yet, so no picture is "
                                             "described. Setup Assistant… in the tray menu downloads it.");
    open();
    show(Tab::images);
    const bool cachedAlready = ModelCatalog::isCached(ModelCatalog::captioner().id);
    // A precondition: with the model already in the cache, the note would be missing for a reason
    // this test does not mean to check.
    ASSERT_FALSE(cachedAlready);  // the test's own home holds no models
    EXPECT_EQ(shown("downloadNote").size(), 1);

    QTest::mouseClick(find("describeSwitch"), Qt::LeftButton);
    // The setting is stored before the action is called, so whoever handles the call finds the new
    // value.
    EXPECT_EQ(log, (std::vector<std::string>{"set Setup.describeImages", "describeImagesChanged 0"}));
    settle();
    EXPECT_TRUE(shown("downloadNote").isEmpty());

    QTest::mouseClick(find("describeSwitch"), Qt::LeftButton);
    settle();
    EXPECT_EQ(shown("downloadNote").size(), 1);
    // Once the model is in the cache, the next refresh drops the note.
    std::filesystem::create_directories(QDir::homePath().toStdString() + "/Documents/huggingface/models/" +
                                        ModelCatalog::captioner().id);
    // The folder created above is empty, yet its presence is enough for the model to count as
    // cached. The cache is looked at during the refresh, not while the page stands idle.
    model->refresh();
    waitForRefresh(*model);
    settle();
    EXPECT_TRUE(shown("downloadNote").isEmpty());
}

// ---- Privacy ------------------------------------------------------------------

TEST_F(SettingsViewTest, PrivacyHoldsThreePromisesAndTwoHandlesWhateverTheModelHolds) {
    const auto texts = [this] {
        QStringList all;
        // Collects the full text of the page in order, so two snapshots can be compared as a
        // whole.
        for (auto* text : view->tabView()->findChildren<WrappingText*>()) all << text->text();
        return all;
    };
    open();
    show(Tab::privacy);
    auto* promises = find<Card>("promisesCard");
    auto* handles = find<Card>("handlesCard");
    EXPECT_EQ(promises->findChildren<QWidget*>("promise").size(), 3);
    EXPECT_EQ(promises->findChildren<SettingsParts::Divider*>().size(), 2);
    EXPECT_EQ(handles->findChildren<QWidget*>("row").size(), 2);
    EXPECT_EQ(handles->findChildren<SettingsParts::Divider*>().size(), 1);
    // Taken with an empty index and default settings; the page must read the same at the end of
    // the test.
    const QStringList empty = texts();
    EXPECT_EQ(find<SubtleButton>("showIndexFile")->text(), "Show in File Manager");
    EXPECT_EQ(find<SubtleButton>("folderAccess")->text(), "Open File Manager");

    QTest::mouseClick(find("showIndexFile"), Qt::LeftButton);
    // The button reveals the database file the model was opened with, here the test index.
    EXPECT_EQ(workspace.revealed, test::FakeWorkspace::Paths{index.path()});
    QTest::mouseClick(find("folderAccess"), Qt::LeftButton);
    EXPECT_EQ(log, (std::vector<std::string>{"openPrivacySettings"}));

    addRoot("/data/a", 3);
    // Changes what the other tabs depend on: figures, descriptions and watching. None of it may
    // alter the promises.
    model->setDescribeImages(false);
    model->setWatchFiles(false);
    model->refresh();
    waitForRefresh(*model);
    // Forces a new page, so the comparison does not merely look at widgets built before the
    // changes.
    view->rebuild();
    EXPECT_EQ(texts(), empty);
}

// ---- Rows ---------------------------------------------------------------------

TEST_F(SettingsViewTest, ALongDetailWrapsWithTheControlAtTheTop) {
    open();
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // Without margins the row gets the full 447 pixels, the content width that the frame test
    // expects.
    layout->setContentsMargins(0, 0, 0, 0);
    // Twelve sentences are far more than one line holds at that width, so the text has to wrap.
    const QString detail = QString("A detail that goes on and on. ").repeated(12).trimmed();
    auto* control = new SubtleButton("Remove");
    QWidget* row = SettingsView::row("Title", detail, control);
    layout->addWidget(row);
    layout->addStretch();
    host.setFixedWidth(447);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto* text = row->findChild<WrappingText*>("rowDetail");
    const QStringList lines = text->lines(text->width());
    EXPECT_GE(lines.size(), 3);
    // Joined again, the lines must give the whole detail, which shows that wrapping dropped or
    // repeated no word.
    EXPECT_EQ(lines.join(' ').simplified(), detail.simplified());
    // The widget has to be at least as tall as its text needs at this width, or the last lines
    // would be cut off.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_EQ(control->y(), 0);
    // Both positions are relative to the row; the control has to start at least 24 pixels right of
    // the text, so long lines do not run beneath it.
    EXPECT_GE(control->x(), text->geometry().right() + 16 + 8);
}

}  // namespace
}  // namespace quarn::test
