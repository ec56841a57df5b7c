// The showcase: the framing rectangle as a pure function, the screen it is
// measured against, and the mode's order and waits on a fake stage whose
// sleeps only move a virtual clock.
#include "QuarnApp/SelfCheck/ShowcaseMode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ScopedEnvironment.hpp"

namespace quarn::SelfCheck {
namespace {

using namespace std::chrono_literals;

// The expected frame is the union of panel and preview, grown by 60 on each side, with the
// screen's top subtracted from y. With the preview on the right the union runs from 620 to 1592,
// so x is 560 and the width 972 + 120 = 1092. On the second screen y is 1300 - 1080 - 60 = 160.
// Truncation comes after the margin: -100.7 - 60 = -160.7 gives -160, and 0.5 - 60 = -59.5 gives
// -59.
TEST(ShowcaseRect, FramesThePanelAndItsPreviewWithAMargin) {
    struct Row {
        const char* name;
        QRectF panel;
        std::optional<QRectF> preview;
        double top;
        ShowcaseRect expected;
    };
    const Row rows[] = {
        {"the panel alone, y down from a screen at 0", {100, 500, 680, 300}, std::nullopt, 0, {40, 440, 800, 420}},
        {"a preview on the right, tops level", {620, 216, 680, 300}, QRectF(1312, 216, 280, 300), 0,
         {560, 156, 1092, 420}},
        {"a preview on the left is not cut off", {620, 216, 680, 300}, QRectF(330, 216, 280, 300), 0,
         {270, 156, 1090, 420}},
        {"a preview taller than the panel and above it", {620, 216, 680, 60}, QRectF(1312, 200, 280, 500), 0,
         {560, 140, 1092, 620}},
        {"a screen left of the primary", {-1500, 216, 680, 300}, std::nullopt, 0, {-1560, 156, 800, 420}},
        {"a second screen whose top is not 0", {100, 1300, 680, 300}, QRectF(792, 1300, 280, 300), 1080,
         {40, 160, 1092, 420}},
        {"fractions truncate toward zero", {-100.7, 0.5, 680.4, 300.2}, std::nullopt, 0, {-160, -59, 800, 420}},
        {"no panel yet", {}, std::nullopt, 0, {-60, -60, 120, 120}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(showcaseRect(row.panel, row.preview, row.top), row.expected);
    }
    // The newline is part of the line's format, and the log entries of the mode tests below
    // contain it too.
    EXPECT_EQ(rectLine({-1560, 156, 800, 420}), "RECT -1560 156 800 420\n");
}

// The second screen covers y from -200 and the third x from -1280 to -1, so the first two points
// each fall on one screen only. The third case passes the second screen as the primary because its
// top of -200 cannot be confused with the 0 returned when there is no screen at all.
TEST(ShowcaseRect, IsMeasuredFromTheScreenUnderThePointer) {
    const QList<QRect> screens = {{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}, {-1280, 300, 1280, 800}};
    EXPECT_EQ(screenTop({2000, 100}, screens, screens[0]), -200);
    EXPECT_EQ(screenTop({-10, 400}, screens, screens[0]), 300);
    EXPECT_EQ(screenTop({5000, 5000}, screens, screens[1]), -200) << "no screen under the pointer: the primary";
    EXPECT_EQ(screenTop({5000, 5000}, {}, std::nullopt), 0);
}

// Code scope is on while its variable is set and off once it is unset, and the render path turns
// from a value into nullopt in the same way. The query passes through unchanged, line break
// included.
TEST(ShowcaseRequest, TakesCodeScopeAndTheRenderPathFromTheEnvironment) {
    test::ScopedEnvironment environment;
    environment.set("QUARN_SHOWCASE_CODE", "");
    environment.set("QUARN_RENDER", "/tmp/x.png");
    EXPECT_EQ(showcaseRequest(""), (ShowcaseRequest{"", true, QString("/tmp/x.png")}));
    environment.unset("QUARN_SHOWCASE_CODE");
    environment.unset("QUARN_RENDER");
    EXPECT_EQ(showcaseRequest("student\nfeedback"), (ShowcaseRequest{"student\nfeedback", false, std::nullopt}));
}

// A panel and model whose search settles at a chosen virtual time (never
// when it is absent); every step lands in the log.
class FakeStage {
public:
    std::optional<std::chrono::milliseconds> settlesAt;
    std::chrono::milliseconds now{0};
    std::vector<std::string> log;

    // The callbacks capture `this`, so the fake has to outlive the stage it hands out and must
    // stay where it is.
    ShowcaseStage stage() {
        ShowcaseStage stage;
        stage.show = [this] { note("show"); };
        stage.setQuery = [this](const QString& query) { note("query " + query.toStdString()); };
        stage.enterCodeScope = [this] { note("code scope"); };
        // Without a settle time this and hasResults are both false, so the mode sees a search that
        // is neither running nor successful.
        stage.searching = [this] { return settlesAt && now < *settlesAt; };
        stage.hasResults = [this] { return settlesAt && now >= *settlesAt; };
        stage.panelFrame = [] { return QRectF(620, 216, 680, 300); };
        stage.previewFrame = [this] { return previewShown ? std::optional(QRectF(1312, 216, 280, 300)) : std::nullopt; };
        stage.screenTop = [] { return 0.0; };
        stage.render = [this](const QString& path) { note("render " + path.toStdString()); };
        stage.quit = [this] { note("quit"); };
        stage.write = [this](std::string_view bytes) { note("write " + std::string(bytes)); };
        // The co_return makes this a coroutine that finishes without suspending. The clock has
        // therefore moved by the time the caller continues, and a wait of seconds takes no real
        // time.
        stage.sleep = [this](std::chrono::milliseconds duration) -> QCoro::Task<> {
            now += duration;
            sleeps.push_back(duration);
            co_return;
        };
        return stage;
    }

    bool previewShown = false;
    std::vector<std::chrono::milliseconds> sleeps;

private:
    // Stamps the entry with the virtual time, so one comparison of the log checks both the order
    // of the steps and when they happened.
    void note(const std::string& entry) { log.push_back(entry + " @" + std::to_string(now.count())); }
};

// A task that is not ready would mean that the mode waited on something other than the stage's
// sleep. The assertion leaves only this helper, and the calling test goes on.
void run(FakeStage& fake, ShowcaseRequest request) {
    auto task = runShowcase(fake.stage(), std::move(request));
    ASSERT_TRUE(task.isReady()) << "the virtual sleeps never suspend";
}

TEST(ShowcaseMode, AnEmptyQuerySleepsOnlyTheFixedWait) {
    FakeStage fake;
    run(fake, {""});
    EXPECT_EQ(fake.sleeps, std::vector{700ms});
    // Without a render path the run ends with the RECT line: nothing is rendered and quit is not
    // called.
    EXPECT_EQ(fake.log, (std::vector<std::string>{"show @0", "query  @0", "write RECT 560 156 800 420\n @700"}));
}

// The fake ignores the query's length; the absent settle time is what makes the wait run out.
// Sixty passes of 100 ms and the fixed 700 ms put the RECT line at 6700.
TEST(ShowcaseMode, AOneCharacterQueryWaitsAllSixtyPasses) {
    FakeStage fake;
    run(fake, {"s"});
    ASSERT_EQ(fake.sleeps.size(), 61u);
    EXPECT_EQ(std::count(fake.sleeps.begin(), fake.sleeps.end(), 100ms), 60);
    EXPECT_EQ(fake.sleeps.back(), 700ms);
    EXPECT_EQ(fake.log.back(), "write RECT 560 156 800 420\n @6700");
}

// The search settles at 250 ms, so the looks at 0, 100 and 200 find no results and the one at 300
// does. The fixed wait then leads to 1000. The RECT line comes before the rendering, and quit
// comes last, after RENDERED has been written.
TEST(ShowcaseMode, AQueryWithResultsEndsTheWaitAtTheFirstPassAfterItSettles) {
    FakeStage fake;
    fake.settlesAt = 250ms;
    fake.previewShown = true;
    run(fake, {"student feedback", true, QString("/out/panel.png")});
    EXPECT_EQ(fake.sleeps, (std::vector{100ms, 100ms, 100ms, 700ms}));
    EXPECT_EQ(fake.log, (std::vector<std::string>{"show @0", "query student feedback @0", "code scope @0",
                                                  "write RECT 560 156 1092 420\n @1000", "render /out/panel.png @1000",
                                                  "write RENDERED /out/panel.png\n @1000", "quit @1000"}));
}

// The results are looked for before the first 100 ms sleep, so a search settled at 0 costs only
// the fixed wait.
TEST(ShowcaseMode, ASearchThatHasSettledAlreadySkipsThePasses) {
    FakeStage fake;
    fake.settlesAt = 0ms;
    run(fake, {"student feedback"});
    EXPECT_EQ(fake.sleeps, std::vector{700ms});
}

}  // namespace
}  // namespace quarn::SelfCheck
