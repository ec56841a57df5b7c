/*
 * Fills the counter, the selection and the row map of the shared trace, so that a reset which
 * forgets one of them fails.
 */
#include "QuarnApp/Panel/RenderTrace.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(RenderTrace, ResetClearsEveryRecordOfTheSharedInstance) {
    RenderTrace& trace = RenderTrace::shared();
    EXPECT_EQ(&trace, &RenderTrace::shared());
    trace.bodyEvaluations = 4;
    trace.renderedSelection = 2;
    trace.renderedRows[0] = 11;
    trace.reset();
    EXPECT_EQ(trace.bodyEvaluations, 0);
    EXPECT_FALSE(trace.renderedSelection.has_value());
    EXPECT_TRUE(trace.renderedRows.empty());
}

}  // namespace
}  // namespace quarn
