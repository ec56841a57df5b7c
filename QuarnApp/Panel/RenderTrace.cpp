/*
 * Creates the shared trace on first use and empties its three fields together.
 */
#include "QuarnApp/Panel/RenderTrace.hpp"

namespace quarn {

RenderTrace& RenderTrace::shared() {
    static RenderTrace trace;
    return trace;
}

void RenderTrace::reset() {
    bodyEvaluations = 0;
    renderedSelection.reset();
    renderedRows.clear();
}

}  // namespace quarn
