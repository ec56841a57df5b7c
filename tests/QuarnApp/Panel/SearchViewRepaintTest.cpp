// The view repaints its rows only when what they show changes. A new query
// whose search is still pending changes the field and the spinner, not the
// rows: repainting the old rows then recorded them as drawn for the new
// query, and the rows the list drew no longer matched the model once fewer
// results landed ("max beg" drew row 3 but model has 3).
#include <gtest/gtest.h>

#include <QTest>

#include "AnsweringService.hpp"
#include "QuarnApp/Panel/RenderTrace.hpp"
#include "QuarnApp/Panel/SearchView.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "desktop/FakeWorkspace.hpp"

namespace quarn {
namespace {

// Turns the event loop until nothing is left to paint.
void paintPending() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

TEST(SearchViewRepaint, APendingSearchRepaintsNoRowOfTheOldResults) {
    test::AnsweringService service;
    SearchModel model(service, {.workspace = std::make_shared<test::FakeWorkspace>(), .sleep = test::noWait});
    SearchView view(model, SearchLayout::width, [] {}, [](qreal) {});
    service.answer.results = test::sampleResults(5);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    model.setQuery("garden");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.searching() && model.results().size() == 5; }, 120'000));
    paintPending();
    ASSERT_EQ(RenderTrace::shared().renderedRows.size(), 5u) << "the rows are painted at all";

    RenderTrace& trace = RenderTrace::shared();
    trace.reset();
    service.holding = true;
    model.setQuery("garden bed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.held.size() == 1; }, 120'000));
    paintPending();
    EXPECT_TRUE(trace.renderedRows.empty()) << "the old rows were painted again for the pending query";

    SearchAnswer fewer;
    fewer.results = test::sampleResults(2);
    service.answerHeld(0, fewer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.searching(); }, 120'000));
    paintPending();
    EXPECT_EQ(trace.renderedRows, (std::map<int, std::int64_t>{{0, 100}, {1, 101}}));
    trace.reset();
}

}  // namespace
}  // namespace quarn
