// RenderTrace: the process-wide record of what the search panel drew, read by
// the self-check to compare the list on screen with the model.
//
// The view adds one to bodyEvaluations each time it re-derives itself from
// the model; each row stores its file id under its index as it paints, and a
// row painted as selected stores its index. Entries are only added or
// overwritten until reset().
//
// Thread safety: main thread only; shared() itself is safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace quarn {

class RenderTrace {
public:
    [[nodiscard]] static RenderTrace& shared();

    void reset();

    std::int64_t bodyEvaluations = 0;
    std::optional<int> renderedSelection;
    std::map<int, std::int64_t> renderedRows;
};

}  // namespace quarn
