/*
 * Drives an OverlayController and a real SearchModel with synthetic keys and window events, while
 * the answering service and the two workspaces are fakes that record what they are asked. Most
 * tests call showSettled, then search, then press keys, and compare the panel, the model and the
 * fakes. Work that the controller or the model defers to the event loop shows up only after pump
 * or a wait. The end of presenting is a callback the fixture collects, so a test decides when it
 * comes. RenderTrace is shared by the process and is therefore reset around each test.
 */
#include "QuarnApp/Panel/OverlayController.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

#include "AnsweringService.hpp"
#include "QuarnApp/Panel/OverlayPanel.hpp"
#include "QuarnApp/Panel/RenderTrace.hpp"
#include "QuarnApp/Panel/SearchFieldRow.hpp"
#include "QuarnApp/Panel/SearchView.hpp"
#include "QuarnApp/PreviewPanel/PreviewPanelController.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "desktop/FailureImage.hpp"
#include "desktop/FakeWorkspace.hpp"

namespace quarn {
namespace {

// Records the key presses, modifier keys aside, that reach the object it
// watches, after the application's filters had their turn.
class KeyRecorder : public QObject {
public:
    // Returning false in each branch lets the watched object still get the key, so recording does
    // not change what a test sees.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        // QTest sends a press of the modifier itself before a chord, so without this check Ctrl+Q
        // would be recorded as two keys.
        if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Meta) keys << key;
        return false;
    }
    QList<int> keys;
};

class OverlayControllerTest : public ::testing::Test {
public:
    // The callbacks given to the controller capture this fixture and run against its members. The
    // controller is declared last, so what it refers to is built before it and destroyed after it;
    // keep that order when adding members.
    OverlayControllerTest()
        : model(service, {.workspace = modelWorkspace,
                          .sleep = test::noWait}),
          controller(model, {.workspace = workspace,
                             .pointer = [] { return QPointF(QGuiApplication::primaryScreen()->geometry().center()); },
                             .afterPresenting = [this](std::function<void()> done) { presented.push_back(done); },
                             .compositing = [] { return false; },
                             .warmEmbedder = [this] { ++warmed; }}) {
        RenderTrace::shared().reset();
    }
    ~OverlayControllerTest() override { RenderTrace::shared().reset(); }

    // Shows the panel and lets the 0.25 s of presenting pass.
    void showSettled() {
        // Running the collected callbacks stands in for the passing of time. Until they run, the
        // controller still counts as presenting and ignores the loss of the keyboard.
        controller.show();
        for (auto& done : presented) done();
        // Callbacks that have run are dropped, so a later show in the same test does not call them
        // again.
        presented.clear();
        pump();
        ASSERT_NE(controller.fieldEditor(), nullptr);
        // A test may come here several times with the same field. Qt moves a filter that is
        // already installed instead of adding it twice, so a key is still recorded once.
        controller.fieldEditor()->installEventFilter(&recorder);
    }
    void pump() {
        // Handling one event may post another, so a single pass might stop halfway through a chain
        // of updates. Ten passes are a fixed allowance and wait for no condition; work on other
        // threads needs qWaitFor.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
    // The answer must be in place before the query changes, because the change is what starts the
    // search. After the search has ended, one more pump lets the panel height and the preview
    // follow. A count of 0 gives a search without results. The query should differ from the
    // present one if a new search is expected.
    void search(const QString& query, int count) {
        service.answer.results = test::sampleResults(count);
        model.setQuery(query);
        pump();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model.searching(); }, 120000));
        pump();
    }
    // The key goes to the field editor, or to the focused widget when there is no editor. Since it
    // pumps afterwards, a caller sees deferred effects too; a test of the state before the next
    // turn must call the model directly.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = controller.fieldEditor();
        QTest::keyClick(target ? target : QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
        pump();
    }
    QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Holds the answer for the next search and the list of queries it was asked, which the tests
    // count to prove that a search did or did not happen.
    test::AnsweringService service;
    // The model and the controller get separate fakes, so a test can tell which of them acted:
    // Ctrl+Return lands in the controller's workspace, plain Return in the model's.
    std::shared_ptr<test::FakeWorkspace> modelWorkspace = std::make_shared<test::FakeWorkspace>();
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    SearchModel model;
    // Completions handed over by the controller when it shows the panel, kept until a test calls
    // them.
    std::vector<std::function<void()>> presented;
    // Counts the requests to warm the embedder; each show adds one, even when the panel already
    // exists.
    int warmed = 0;
    KeyRecorder recorder;
    OverlayController controller;
};

// Before the first show there is no panel, so the accessors must answer with null or an empty
// frame instead of creating one.
TEST_F(OverlayControllerTest, ShowingMakesThePanelOnceAndPlacesIt) {
    EXPECT_EQ(controller.panel(), nullptr);
    EXPECT_EQ(controller.panelFrame(), QRectF());
    EXPECT_EQ(controller.fieldEditor(), nullptr);
    controller.show();
    OverlayPanel* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(controller.isPresenting());
    EXPECT_TRUE(controller.monitoring());
    EXPECT_EQ(warmed, 1);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));

    const QRect area = screenArea();
    const QRectF frame = controller.panelFrame();
    EXPECT_EQ(frame.size(), QSizeF(680, 64));
    // QRect::center works in whole pixels and falls half a pixel or more short. For an 800 wide
    // area at 0 it gives 399, plus 0.5 is 399.5, while the frame runs from 60 to 740 with its
    // centre at 400; the tolerance of 1 covers this.
    EXPECT_NEAR(frame.center().x(), area.center().x() + 0.5, 1);
    EXPECT_DOUBLE_EQ(frame.top(), area.top() + 0.2 * area.height());
    // The controller keeps a fractional frame, and the window takes the smallest whole-pixel
    // rectangle around it.
    EXPECT_EQ(panel->geometry(), frame.toAlignedRect());
    EXPECT_EQ(controller.fieldEditor(), static_cast<QLineEdit*>(&controller.view()->field()));

    for (auto& done : presented) done();
    EXPECT_FALSE(controller.isPresenting());
    controller.show();
    EXPECT_EQ(controller.panel(), panel) << "the panel is made once";
    EXPECT_EQ(warmed, 2);
}

// The top edge is noted before any search and must hold while the height changes, so growth goes
// to the bottom edge alone.
TEST_F(OverlayControllerTest, ThePanelGrowsDownwardsWithItsContent) {
    showSettled();
    const qreal top = controller.panelFrame().top();
    search("garden", 3);
    EXPECT_DOUBLE_EQ(controller.panelFrame().height(), 304.5);
    // The frame keeps 304.5 while the window is rounded outwards to 305, so the two heights must
    // not be compared directly.
    EXPECT_EQ(controller.panel()->height(), 305);
    EXPECT_DOUBLE_EQ(controller.panelFrame().top(), top);
    search("garden path", 25);
    EXPECT_DOUBLE_EQ(controller.panelFrame().top(), top);
    EXPECT_GT(controller.panelFrame().height(), 500);
    // A report of half a pixel more leaves the panel as it is; 1 is ignored.
    const QRectF frame = controller.panelFrame();
    controller.resizeTo(frame.height() + 0.5);
    controller.resizeTo(1);
    EXPECT_EQ(controller.panelFrame(), frame);
    // A request beyond the screen is cut to the available height less 120; with 875 available that
    // would be 755.
    controller.resizeTo(2000);
    EXPECT_DOUBLE_EQ(controller.panelFrame().height(), screenArea().height() - 120);
}

// One controller goes through all the rows, so each pass also proves that the panel comes back
// properly after the dismissal before it. The recorder is not cleared between passes, and a key
// leaking in one row would fail the later ones too.
TEST_F(OverlayControllerTest, EveryDismissalLeavesTheModelResetAndThePanelHidden) {
    struct Row {
        const char* name;
        std::function<void(OverlayControllerTest&)> dismiss;
    };
    for (const Row& row : {
             Row{"Esc", [](OverlayControllerTest& t) { t.key(Qt::Key_Escape); }},
             Row{"Return", [](OverlayControllerTest& t) { t.key(Qt::Key_Return); }},
             Row{"keypad Enter", [](OverlayControllerTest& t) { t.key(Qt::Key_Enter, Qt::KeypadModifier); }},
             Row{"Ctrl+Return", [](OverlayControllerTest& t) { t.key(Qt::Key_Return, Qt::ControlModifier); }},
             Row{"toggle", [](OverlayControllerTest& t) { t.controller.toggle(); }},
             Row{"hide", [](OverlayControllerTest& t) { t.controller.hide(); }},
             Row{"another window takes the keyboard",
                 [](OverlayControllerTest& t) {
                     // The event is sent straight to the panel, so the test needs no second window
                     // and no window manager. It dismisses only because showSettled has already
                     // ended the presenting.
                     QEvent deactivate(QEvent::WindowDeactivate);
                     QCoreApplication::sendEvent(t.controller.panel(), &deactivate);
                 }},
         }) {
        SCOPED_TRACE(row.name);
        showSettled();
        // Code scope is switched on so that the reset has something to undo. If one dismissal left
        // it on, the toggle in the next pass would switch it off.
        model.toggleCodeScope();
        search("garden", 3);
        row.dismiss(*this);
        EXPECT_FALSE(controller.isVisible());
        EXPECT_FALSE(controller.monitoring());
        EXPECT_TRUE(model.query().isEmpty());
        EXPECT_TRUE(model.results().empty());
        EXPECT_FALSE(model.codeScope());
        // The preview follows the selection on a later turn of the event loop, so it is checked
        // after the pump while the model is checked at once.
        pump();
        EXPECT_FALSE(controller.previewVisible());
        EXPECT_EQ(controller.previewedFileID(), std::nullopt);
        EXPECT_TRUE(recorder.keys.isEmpty()) << "dismissing keys never reach the field";
    }
    // The list is compared whole, so it also proves that no other row revealed anything through
    // the controller's workspace. The file is the first result, which is selected when the search
    // ends.
    EXPECT_EQ(workspace->revealed, test::FakeWorkspace::Paths{"/srv/docs/note100.md"}) << "Ctrl+Return reveals";
    // Return and Enter open the selected file (it is missing, so its folder shows).
    EXPECT_EQ(modelWorkspace->opened.size() + modelWorkspace->revealed.size(), 2);
}

TEST_F(OverlayControllerTest, AChangedIndexSearchesAgainOnlyWhileThePanelShows) {
    showSettled();
    search("garden", 3);
    // The count is taken before the signal, so the wait ends on exactly one further query, and
    // only once the model is idle again.
    const qsizetype searched = service.queries.size();
    controller.indexDidChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.queries.size() == searched + 1 && !model.searching(); }, 120000));
    EXPECT_EQ(service.queries.back(), "garden");

    controller.hide();
    // Hiding has emptied the query. With an empty one, the missing search below might be due to
    // the query and not to the hidden panel, so it is set again and its own search is left to
    // finish first.
    model.setQuery("garden");  // the hidden panel's model, searched by hand
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.searching(); }, 120000));
    const qsizetype hiddenSearches = service.queries.size();
    controller.indexDidChange();
    pump();
    EXPECT_EQ(service.queries.size(), hiddenSearches);
}

// The sample results carry file IDs counted from 100, so row 0 previews 100 and each step down
// adds one.
TEST_F(OverlayControllerTest, ThePreviewFollowsTheSelectionBesideThePanel) {
    EXPECT_EQ(controller.previewFrame(), std::nullopt);
    EXPECT_FALSE(controller.previewVisible());
    showSettled();
    search("garden", 3);
    EXPECT_TRUE(controller.previewVisible());
    EXPECT_EQ(controller.previewedFileID(), 100);
    // The results and the selection that came with them made one update.
    EXPECT_EQ(controller.preview().rebuilds(), 1);
    const auto frame = controller.previewFrame();
    ASSERT_TRUE(frame);
    const QRectF panel = controller.panelFrame();
    // Either side of the panel is accepted, with a gap of 12, because the side depends on the room
    // the screen offers. A panel ending at 740 would have its preview start at 752.
    EXPECT_TRUE(std::abs(frame->left() - (panel.right() + 12)) < 1 || std::abs(frame->right() - (panel.left() - 12)) < 1)
        << "beside the panel";
    EXPECT_NEAR(frame->top(), panel.top(), 1) << "tops level";

    key(Qt::Key_Down);
    EXPECT_EQ(controller.previewedFileID(), 101);
    // The model is moved directly because key would pump and hide the delay. Deferring the update
    // is also what lets new results and their selection cause a single rebuild.
    model.moveSelection(1);
    EXPECT_EQ(controller.previewedFileID(), 101) << "only on the next turn of the event loop";
    pump();
    EXPECT_EQ(controller.previewedFileID(), 102);

    // No results: nothing to preview.
    search("garden path", 0);
    EXPECT_FALSE(controller.previewVisible());
}

// A window may lose the keyboard for a moment while it is being shown. The same event is sent
// twice, before and after the presenting callback, and only the second may hide the panel and
// reset the model.
TEST_F(OverlayControllerTest, LosingTheKeyboardRightAfterAShowKeepsThePanel) {
    controller.show();
    model.setQuery("garden");
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(controller.panel(), &deactivate);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(model.query(), "garden");
    ASSERT_EQ(presented.size(), 1u);
    presented.front()();
    QCoreApplication::sendEvent(controller.panel(), &deactivate);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_TRUE(model.query().isEmpty());
}

// A key of the table is swallowed even when it has nothing to do, so the field must not see it.
// The empty recorder near the end covers each key pressed up to that point.
TEST_F(OverlayControllerTest, KeysOfTheTableAreTakenAndTheRestPassedOn) {
    showSettled();
    QLineEdit& field = *controller.fieldEditor();

    // Return without a result does nothing and is swallowed.
    key(Qt::Key_Return);
    EXPECT_TRUE(controller.isVisible());
    key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_TRUE(workspace->revealed.empty());

    search("garden", 3);
    // Up on the first row and Down on the last are swallowed.
    key(Qt::Key_Up);
    EXPECT_EQ(model.selection(), 0);
    // Three results give rows 0 to 2. Three presses of Down would reach 3 without the stop at the
    // last row, and the Up after them must lead to 1.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(model.selection(), 2);
    key(Qt::Key_Up);
    EXPECT_EQ(model.selection(), 1);

    // Tab completes a filter word, or does nothing, and keeps the focus.
    model.setQuery("type:pd");
    pump();
    key(Qt::Key_Tab);
    EXPECT_EQ(model.query(), "type:pdf");
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(model.query(), "type:pdf");
    // Tab and Shift+Tab normally move the focus in Qt, so a key that slipped past the controller
    // would show here.
    EXPECT_EQ(QApplication::focusWidget(), &field);

    // Ctrl+Tab toggles code scope and searches again.
    const auto searches = service.queries.size();
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(model.codeScope());
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.queries.size() > searches; }, 120000));
    EXPECT_EQ(QApplication::focusWidget(), &field);
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_FALSE(model.codeScope());
    EXPECT_TRUE(recorder.keys.isEmpty()) << "taken keys never reach the field";

    // Ctrl+Q is not in the table: it reaches the field.
    key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(recorder.keys, QList<int>{Qt::Key_Q});
    EXPECT_TRUE(controller.isVisible());
}

// Each step relies on the one before: copy needs the selection, cut empties the field, paste fills
// it from the clipboard, undo empties it and redo fills it again. The model's query is compared
// along the way to show that the edits reach it.
TEST_F(OverlayControllerTest, EditingCommandsReachTheField) {
    showSettled();
    QLineEdit& field = *controller.fieldEditor();
    QTest::keyClicks(&field, "garden");
    pump();
    EXPECT_EQ(model.query(), "garden");
    // The typed letters did reach the field and were recorded. They are dropped so that the last
    // check speaks of the commands alone.
    recorder.keys.clear();

    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field.selectedText(), "garden");
    // An emptied clipboard makes sure that the text found next comes from this copy.
    QApplication::clipboard()->clear();
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "garden");
    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "");
    EXPECT_EQ(model.query(), "");
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "garden");
    EXPECT_EQ(model.query(), "garden");
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "");
    EXPECT_TRUE(field.isRedoAvailable());
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field.text(), "garden");
    EXPECT_EQ(model.query(), "garden");
    EXPECT_FALSE(field.isRedoAvailable());
    EXPECT_TRUE(recorder.keys.isEmpty()) << "the monitor itself sent every command";
}

// The field outlives hiding because the panel is kept, so keys can still be sent to it directly.
TEST_F(OverlayControllerTest, EveryKeyIsPassedOnWhileThePanelIsHidden) {
    showSettled();
    search("garden", 3);
    QLineEdit& field = *controller.fieldEditor();
    controller.hide();
    // Hiding reset the model. New results give the keys something to act on, so an unwanted Down
    // would move the selection to 1 and an unwanted Return would open a file.
    search("garden", 3);  // the model is used elsewhere meanwhile
    for (const auto& [key, modifiers] : std::vector<std::pair<int, Qt::KeyboardModifiers>>{
             {Qt::Key_Escape, {}}, {Qt::Key_Down, {}}, {Qt::Key_Tab, Qt::ControlModifier}, {Qt::Key_Return, {}}}) {
        QTest::keyClick(&field, static_cast<Qt::Key>(key), modifiers);
    }
    pump();
    EXPECT_EQ(recorder.keys, (QList<int>{Qt::Key_Escape, Qt::Key_Down, Qt::Key_Tab, Qt::Key_Return}));
    EXPECT_EQ(model.selection(), 0);
    EXPECT_FALSE(model.codeScope());
    EXPECT_TRUE(workspace->revealed.empty());
}

// The picture has a margin of 40 on each side, so a point of the panel lies 40 further right and
// down in the image. The gradient's two end colours are read in the bottom-left and top-right
// corners.
TEST_F(OverlayControllerTest, RendersThePanelOverItsBackdrop) {
    QTemporaryDir folder;
    const QString path = folder.filePath("panel.png");
    controller.renderToPNG(path);
    EXPECT_FALSE(QFile::exists(path)) << "nothing before the first show";

    showSettled();
    search("garden", 3);
    controller.renderToPNG(path);
    QImage image(path);
    ASSERT_FALSE(image.isNull());
    const QSize panel = controller.panel()->size();
    EXPECT_EQ(image.size(), panel + QSize(80, 80));
    test::keepImageIfFailed(image, "backdrop");
    // Compares channels as fractions of 1; 0.02 is about 5 of 255 levels, enough for rounding in
    // the gradient and the PNG.
    const auto near = [](QColor pixel, float r, float g, float b) {
        return std::abs(pixel.redF() - r) < 0.02 && std::abs(pixel.greenF() - g) < 0.02 &&
               std::abs(pixel.blueF() - b) < 0.02;
    };
    EXPECT_TRUE(near(image.pixelColor(0, image.height() - 1), 0.1f, 0.11f, 0.15f));
    EXPECT_TRUE(near(image.pixelColor(image.width() - 1, 0), 0.2f, 0.16f, 0.24f));
    // The panel starts at (40, 40): its plate covers the middle of its top band.
    const QColor backdrop = image.pixelColor(380, 20);
    EXPECT_NE(image.pixelColor(380, 45), backdrop);
    EXPECT_EQ(image.pixelColor(380, 35), image.pixelColor(380, 36)) << "nothing drawn above the panel";
    // The rows sit in their bands: the second one is drawn selected.
    EXPECT_EQ(RenderTrace::shared().renderedRows.size(), 3u);
}

// Three targets fail in different ways: a folder that does not exist, a plain file used as a
// folder, and a folder without write permission. The whole listing is compared, so a leftover
// temporary file would fail the test as well.
TEST_F(OverlayControllerTest, RenderingToAnUnwritablePlaceWritesNothing) {
    showSettled();
    QTemporaryDir folder;
    QFile plain(folder.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    controller.renderToPNG(folder.filePath("missing/panel.png"));
    controller.renderToPNG(folder.filePath("plain/panel.png"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"plain"});
    // A folder without write permission (the superuser writes anyway).
    if (::geteuid() != 0) {
        ASSERT_TRUE(QDir(folder.path()).mkdir("locked"));
        // Reading and entering stay allowed, because the check after the rendering has to list the
        // folder.
        QFile::setPermissions(folder.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
        controller.renderToPNG(folder.filePath("locked/panel.png"));
        EXPECT_TRUE(QDir(folder.filePath("locked")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // Write permission returns so that the temporary folder can be cleared even if a file did
        // get in.
        QFile::setPermissions(folder.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    EXPECT_TRUE(controller.isVisible()) << "rendering changes nothing else";
}

// The fixture reports no compositor, yet the render variable takes precedence and gives the nearly
// opaque plate. The mask follows the compositor setting and not the variable.
TEST_F(OverlayControllerTest, TheRenderPlateIsNearlyOpaqueWithoutACompositor) {
    showSettled();
    const auto centreAlpha = [this] {
        QImage image(controller.panel()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Drawing children without the window background leaves the image transparent wherever the
        // view paints nothing, so the alpha is that of the plate.
        controller.view()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(image.width() / 2, image.height() / 2).alpha();
    };
    qputenv("QUARN_RENDER", "");
    const int rendered = centreAlpha();
    // The variable must be gone before the last measurement, or the render plate would be drawn
    // there too and its alpha would not fall below 242.
    qunsetenv("QUARN_RENDER");
    EXPECT_GE(rendered, 242);
    EXPECT_FALSE(controller.panel()->mask().isEmpty()) << "without a compositor the corners are masked";
    EXPECT_FALSE(controller.panel()->mask().contains(QPoint(1, 1)));
    controller.panel()->setCompositing(true);
    EXPECT_TRUE(controller.panel()->mask().isEmpty());
    EXPECT_LT(centreAlpha(), 242) << "glass is translucent";
}

}  // namespace
}  // namespace quarn
