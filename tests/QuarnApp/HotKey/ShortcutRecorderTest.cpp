/*
 * Puts a real recorder widget in a window and drives it with synthetic clicks and key presses,
 * checking which presses become the shortcut and which go on to the focused field or the window's
 * action. A click starts recording. An accepted press goes to the settings object, which saves it
 * to a fake store and registers it through a callback; a refused press is swallowed and recording
 * goes on. The global grabs are suspended meanwhile and must come back however recording ends. Two
 * separate tests render a keycap row into an image and look for drawn pixels in given areas.
 */
#include "QuarnApp/HotKey/ShortcutRecorder.hpp"

#include <QAction>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "QuarnApp/HotKey/HotKey.hpp"
#include "QuarnApp/HotKey/KeycapRow.hpp"
#include "desktop/DesktopSession.hpp"
#include "desktop/FakeHotKeyRegistrar.hpp"
#include "support/FakeDefaults.hpp"

namespace quarn {
namespace {

// A window holding a recorder and a text field that has the focus, with a
// Ctrl+Q action standing for the application's Quit.
class ShortcutRecorderTest : public testing::Test {
protected:
    ShortcutRecorderTest() {
        // The raw pointer is taken before ownership moves into HotKey, so tests can still ask the
        // fake about suspensions. It is valid only while HotKey keeps this registrar.
        auto fake = std::make_unique<test::FakeHotKeyRegistrar>();
        registrar_ = fake.get();
        HotKey::useRegistrar(std::move(fake));
        // Accepts every shortcut and keeps a list, so a test can tell a registration from a mere
        // save.
        settings_.setRegister([this](const Shortcut& s) {
            registered_.push_back(s);
            return true;
        });
        auto* layout = new QVBoxLayout(&window_);
        recorder_ = new ShortcutRecorder(settings_, &window_);
        field_ = new QLineEdit(&window_);
        layout->addWidget(recorder_);
        layout->addWidget(field_);
        quit_ = new QAction("Quit", &window_);
        quit_->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_Q));
        quit_->setShortcutContext(Qt::ApplicationShortcut);
        window_.addAction(quit_);
    }

    void SetUp() override {
        window_.show();
        window_.activateWindow();
        // Application shortcuts work only while a window of it is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        // The field, not the recorder, holds the focus: a key the recorder lets through shows up
        // as text there.
        field_->setFocus();
    }

    // A failed ASSERT here leaves just this helper; the calling test goes on.
    void startRecording() {
        QTest::mouseClick(recorder_, Qt::LeftButton);
        ASSERT_TRUE(recorder_->isRecording());
    }
    // A press and release of `key` aimed at the focused field, through the
    // application's shortcut handling as typed keys go.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QTest::sendKeyEvent(QTest::Click, field_, key, text, modifiers);
    }

    // Declaration order matters: settings_ uses store_, and the recorder owned by window_ uses
    // settings_. Members are destroyed in reverse, so the widgets go first.
    test::FakeDefaults store_;
    ShortcutSettings settings_{store_};
    std::vector<Shortcut> registered_;
    test::FakeHotKeyRegistrar* registrar_ = nullptr;
    QWidget window_;
    ShortcutRecorder* recorder_ = nullptr;
    QLineEdit* field_ = nullptr;
    QAction* quit_ = nullptr;
};

TEST_F(ShortcutRecorderTest, ARefusedPressIsSwallowedAndTheNextAcceptedOneRecorded) {
    startRecording();
    // Shift alone does not make a letter a shortcut. The text "A" is sent along so that a leaked
    // press would be visible in the field.
    press(Qt::Key_A, Qt::ShiftModifier, "A");
    EXPECT_TRUE(recorder_->isRecording());
    EXPECT_EQ(field_->text(), "") << "the refused press reached the focused field";
    EXPECT_EQ(settings_.shortcut(), Shortcut{});
    press(Qt::Key_A, Qt::AltModifier);
    EXPECT_FALSE(recorder_->isRecording());
    // Key code 0 is the A key and 0x800 the Alt bit. The extra parentheses keep the comma inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(settings_.shortcut(), (Shortcut{0, 0x800}));
    EXPECT_EQ(registered_, (std::vector<Shortcut>{Shortcut{0, 0x800}}));
    // Idle again, keys reach the field.
    press(Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(field_->text(), "b");
}

TEST_F(ShortcutRecorderTest, EscapeWithOrWithoutModifiersCancels) {
    // Both rounds share one fixture, so the second also shows that recording can start again after
    // a cancel.
    for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        SCOPED_TRACE(modifiers.toInt());
        startRecording();
        press(Qt::Key_Escape, modifiers);
        EXPECT_FALSE(recorder_->isRecording());
        EXPECT_EQ(settings_.shortcut(), Shortcut{});
        EXPECT_TRUE(registered_.empty());
        EXPECT_EQ(store_.writes(), 0);
    }
}

TEST_F(ShortcutRecorderTest, CtrlQIsRecordedAndQuitDoesNotFire) {
    QSignalSpy triggered(quit_, &QAction::triggered);
    startRecording();
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(settings_.shortcut(), (Shortcut{12, 0x1000}));
    EXPECT_EQ(triggered.count(), 0);
    // Idle, the same keys reach the action.
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(triggered.count(), 1);
}

TEST_F(ShortcutRecorderTest, RecordingTheCurrentShortcutEndsWithoutSavingOrRegistering) {
    startRecording();
    // Alt+Space is what an empty store yields, so this press equals the current shortcut and the
    // update has nothing to do.
    press(Qt::Key_Space, Qt::AltModifier);
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_TRUE(registered_.empty());
    EXPECT_EQ(store_.writes(), 0);
}

TEST_F(ShortcutRecorderTest, ASecondClickEndsTheRecording) {
    startRecording();
    QTest::mouseClick(recorder_, Qt::LeftButton);
    EXPECT_FALSE(recorder_->isRecording());
    // A bare letter would be refused and swallowed during recording, so its arrival in the field
    // proves that the recorder has let go of the keyboard.
    press(Qt::Key_C, Qt::NoModifier, "c");
    EXPECT_EQ(field_->text(), "c");
}

TEST_F(ShortcutRecorderTest, HidingTheWindowEndsTheRecordingAndRestoresTheGrabs) {
    startRecording();
    EXPECT_TRUE(registrar_->suspended());
    window_.hide();
    EXPECT_FALSE(recorder_->isRecording());
    // Exactly one suspend followed by one resume. A missing or repeated resume would change the
    // list.
    EXPECT_EQ(registrar_->suspensions(), (std::vector<bool>{true, false}));
    window_.show();
    field_->setFocus();
    press(Qt::Key_D, Qt::NoModifier, "d");
    EXPECT_EQ(field_->text(), "d") << "key presses after the hide are still taken";
}

TEST_F(ShortcutRecorderTest, SizeTooltipAndAccessibleName) {
    EXPECT_EQ(recorder_->minimumSizeHint(), QSize(116, 32));
    EXPECT_GE(recorder_->width(), 116);
    EXPECT_GE(recorder_->height(), 32);
    EXPECT_EQ(recorder_->toolTip(), "Click, then press the keys you want to use");
    EXPECT_EQ(recorder_->accessibleName(), "Search shortcut, currently Alt+Space");
    startRecording();
    // While keys are awaited the name still tells the current shortcut; it changes once a press is
    // accepted.
    EXPECT_EQ(recorder_->accessibleName(), "Search shortcut, currently Alt+Space");
    press(Qt::Key_F5);
    EXPECT_EQ(recorder_->accessibleName(), "Search shortcut, currently F5");
    // A change made elsewhere shows at once.
    settings_.update(Shortcut{});
    EXPECT_EQ(recorder_->accessibleName(), "Search shortcut, currently Alt+Space");
}

// Whether `image` has pixels inside `area` that differ from its corner's.
bool drawnIn(const QImage& image, const QRect& area) {
    // The corner pixel stands for the background, so callers must leave a margin around what they
    // draw, and `area` must lie within the image.
    const QRgb background = image.pixel(0, 0);
    // The bounds are inclusive because QRect's bottom() and right() name the last row and column
    // inside the rectangle.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background) return true;
    return false;
}

TEST(KeycapRowDrawing, EqualKeysDrawACapEach) {
    KeycapRow row({"Super", "Super"}, false, 11);
    // The 8 spare pixels leave about 4 on each side of the centred caps, which keeps the corner
    // pixel blank for drawnIn().
    row.resize(row.sizeHint() + QSize(8, 8));
    const QList<QRectF> caps = KeycapRow::capRects(row.keys(), 11, QRectF(row.rect()).center());
    ASSERT_EQ(caps.size(), 2);
    EXPECT_GE(caps[1].left() - caps[0].right(), 3.9);
    EXPECT_GE(caps[0].width(), 11 + 6 + 12);
    QImage image(row.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    row.render(&image);
    for (const QRectF& cap : caps) EXPECT_TRUE(drawnIn(image, cap.toAlignedRect()));
}

TEST(KeycapRowDrawing, PressedCapsShrinkAboutTheCentre) {
    KeycapRow row({"Alt", "Space"}, true, 11);
    row.resize(row.sizeHint() + QSize(20, 20));
    QImage image(row.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    row.render(&image);
    const QRectF unscaled = KeycapRow::capRects(row.keys(), 11, QRectF(row.rect()).center()).first();
    // At 0.92 the first cap's left edge moves right by 4 % of the row's width.
    const QRect outside(unscaled.toAlignedRect().left(), 0, 2, image.height());
    // The strip is 2 pixels wide and starts at the unscaled cap's left edge. It stays blank if the
    // shrinking moves that edge by at least 2 pixels, which 4 % does for a row of 50 pixels or
    // more.
    EXPECT_FALSE(drawnIn(image, outside));
    // Without this check an empty rendering would pass the one above.
    EXPECT_TRUE(drawnIn(image, unscaled.adjusted(6, 0, 0, 0).toAlignedRect()));
}

}  // namespace
}  // namespace quarn
