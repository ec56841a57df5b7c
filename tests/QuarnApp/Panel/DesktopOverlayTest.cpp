// The search panel on a real X server (the desktop session's Xvfb): shown by
// the global hot key, typed into and pointed at with XTest through xdotool.
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "AnsweringService.hpp"
#include "Platform/HotKey/X11HotKeyRegistrar.hpp"
#include "QuarnApp/HotKey/HotKey.hpp"
#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/Panel/OverlayPanel.hpp"
#include "QuarnApp/Panel/ResultList.hpp"
#include "QuarnApp/Panel/ResultRow.hpp"
#include "QuarnApp/Panel/SearchView.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "desktop/DesktopSession.hpp"
#include "desktop/FailureImage.hpp"
#include "desktop/FakeWorkspace.hpp"

namespace quarn {
namespace {

constexpr std::uint16_t kSpaceKeycode = 49;
constexpr std::uint32_t kAltModifier = 0x800;

void runXdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
}

class DesktopOverlay : public testing::Test {
protected:
    DesktopOverlay()
        : model(service, {.workspace = workspace, .sleep = test::noWait}), controller(model, {.workspace = workspace, .afterPresenting = [this](std::function<void()> done) {
              presenting.push_back(std::move(done));
          }}) {}

    void SetUp() override {
        QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
        auto registrar = makeX11HotKeyRegistrar();
        ASSERT_NE(registrar, nullptr) << "the tests run on X11";
        HotKey::useRegistrar(std::move(registrar));
        auto created = HotKey::create(kSpaceKeycode, kAltModifier, [this](std::uint32_t time) {
            pressTimes.push_back(time);
            controller.toggle(time);
        });
        ASSERT_NE(created.hotKey, nullptr);
        hotKey = std::move(created.hotKey);
    }
    void TearDown() override {
        if (HasFailure()) test::keepImageIfFailed(screen(), "screen");
        hotKey.reset();
    }

    // Presses the hot key and waits until the field has the keyboard.
    void showByHotKey() {
        runXdotool({"key", "alt+space"});
        ASSERT_TRUE(test::waitUntil([this] { return fieldHasKeyboard(); })) << "the field never took the keyboard";
    }
    bool fieldHasKeyboard() const {
        return controller.isVisible() && controller.panel()->isActiveWindow() && controller.fieldEditor() &&
               QApplication::focusWidget() == controller.fieldEditor();
    }
    // The 0.25 s after the shows so far have passed.
    void endPresenting() {
        for (auto& done : presenting) done();
        presenting.clear();
    }
    static QImage screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

    test::AnsweringService service;
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
    SearchModel model;
    OverlayController controller;
    std::shared_ptr<HotKey> hotKey;
    std::vector<std::uint32_t> pressTimes;
    std::vector<std::function<void()>> presenting;
};

TEST_F(DesktopOverlay, TheHotKeyShowsThePanelWithTheKeyboardInItsField) {
    showByHotKey();
    endPresenting();
    ASSERT_EQ(pressTimes.size(), 1u);
    EXPECT_NE(pressTimes.front(), 0u);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(controller.panel()->geometry(), controller.panelFrame().toAlignedRect());
    EXPECT_NEAR(controller.panel()->geometry().center().x(), area.center().x(), 1);

    // Typed keys reach the query; Return opens the result and hides the panel.
    service.answer.results = test::sampleResults(3);
    runXdotool({"type", "--delay", "30", "max ba"});
    ASSERT_TRUE(test::waitUntil([this] { return model.query() == "max ba" && model.results().size() == 3; }));
    ASSERT_TRUE(test::waitUntil([this] { return controller.panel()->height() == 305; }));
    // The preview stands beside the panel without taking the keyboard.
    ASSERT_TRUE(test::waitUntil([this] { return controller.previewVisible() && controller.previewedFileID() == 100; }));
    EXPECT_TRUE(fieldHasKeyboard());
    test::keepImageIfFailed(screen(), "results");
    runXdotool({"key", "Return"});
    ASSERT_TRUE(test::waitUntil([this] { return !controller.isVisible(); }));
    EXPECT_EQ(workspace->openedOrRevealed(), test::FakeWorkspace::Paths{"/srv/docs/note100.md"});
    EXPECT_TRUE(model.query().isEmpty());

    // The hot key on a visible panel hides it.
    showByHotKey();
    runXdotool({"key", "alt+space"});
    ASSERT_TRUE(test::waitUntil([this] { return !controller.isVisible(); }));
}

TEST_F(DesktopOverlay, ADeliberatelyMovedPointerMovesTheHighlight) {
    runXdotool({"mousemove", "3", "3"});
    showByHotKey();
    endPresenting();
    service.answer.results = test::sampleResults(3);
    model.setQuery("garden");
    ASSERT_TRUE(test::waitUntil([this] { return model.results().size() == 3 && controller.panel()->height() == 305; }));
    const std::vector<ResultRow*>& rows = controller.view()->resultList().rows();
    ASSERT_EQ(rows.size(), 3u);
    // Near the bottom of the second row, a few pixels above the third.
    const QPoint second = rows[1]->mapToGlobal(QPoint(rows[1]->width() / 2, rows[1]->height() - 2));
    const auto moveTo = [](QPoint point) { runXdotool({"mousemove", QString::number(point.x()), QString::number(point.y())}); };
    moveTo(second);
    ASSERT_TRUE(test::waitUntil([this] { return model.selection() == 1; })) << "selection " << model.selection();

    // The keyboard takes over again, and a pointer that moves a little into
    // the third row does not take it back: Down, which the server delivers
    // after the motion, goes on from the first row.
    runXdotool({"key", "Up"});
    ASSERT_TRUE(test::waitUntil([this] { return model.selection() == 0; }));
    moveTo(second + QPoint(0, 6));
    runXdotool({"key", "Down"});
    ASSERT_TRUE(test::waitUntil([this] { return model.selection() != 0; }));
    EXPECT_EQ(model.selection(), 1);
}

TEST_F(DesktopOverlay, AnotherWindowTakingTheKeyboardHidesThePanelOnlyAfterTheShow) {
    QWidget other;
    other.setWindowTitle("other");
    other.setGeometry(20, 20, 200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    // At once after the show: the panel stays.
    showByHotKey();
    ASSERT_TRUE(controller.isPresenting());
    other.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return other.isActiveWindow(); }));
    EXPECT_TRUE(controller.isVisible());

    // Later: the panel goes.
    controller.show();
    ASSERT_TRUE(test::waitUntil([this] { return fieldHasKeyboard(); }));
    endPresenting();
    other.activateWindow();
    ASSERT_TRUE(test::waitUntil([this] { return !controller.isVisible(); }));
    EXPECT_FALSE(controller.monitoring());
}

}  // namespace
}  // namespace quarn
