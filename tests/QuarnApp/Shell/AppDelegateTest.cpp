#include "QuarnApp/Shell/AppDelegate.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "desktop/FakeStatusItem.hpp"

namespace quarn {
namespace {

struct Launched {
    explicit Launched(bool host) {
        auto owned = std::make_unique<test::FakeStatusItem>(host);
        item = owned.get();
        delegate = std::make_unique<AppDelegate>(std::move(owned));
        testing::internal::CaptureStderr();
        delegate->applicationDidFinishLaunching();
        told = testing::internal::GetCapturedStderr();
    }
    test::FakeStatusItem* item = nullptr;
    std::unique_ptr<AppDelegate> delegate;
    std::string told;
};

TEST(AppDelegate, PutsUpTheItemWithTheGlyphTheTooltipAndAQuitMenu) {
    Launched app(true);
    EXPECT_TRUE(app.told.empty()) << app.told;
    EXPECT_EQ(app.item->timesShown(), 1);
    EXPECT_EQ(app.item->toolTip(), QStringLiteral("Quarn"));
    const QList<QSize> sizes = app.item->icon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(18, 18))) << sizes.size();
    EXPECT_TRUE(sizes.contains(QSize(36, 36))) << sizes.size();

    ASSERT_EQ(app.item->menu(), &app.delegate->statusMenu());
    const auto actions = app.item->menu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Quit Quarn"));
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QSignalSpy quit(app.delegate.get(), &AppDelegate::quitRequested);
    actions[0]->trigger();
    EXPECT_EQ(quit.count(), 1);
}

TEST(AppDelegate, WithoutATrayHostKeepsGoingSaysSoOnceAndShowsTheItemWhenOneComes) {
    Launched app(false);
    EXPECT_EQ(std::count(app.told.begin(), app.told.end(), '\n'), 1) << app.told;
    EXPECT_NE(app.told.find("no system tray"), std::string::npos) << app.told;
    EXPECT_EQ(app.item->timesShown(), 0);
    testing::internal::CaptureStderr();
    app.item->startHost();
    app.item->startHost();
    EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(app.item->timesShown(), 1);
}

}  // namespace
}  // namespace quarn
