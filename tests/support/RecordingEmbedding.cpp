/*
 * Logs a copy of the text and hint before it looks at `fails`, so refused calls are recorded too.
 */
#include "support/RecordingEmbedding.hpp"

namespace quarn::test {

std::optional<EmbeddingVector> RecordingEmbedding::embed(std::string_view text,
                                                         const std::optional<std::string>& scriptHint) {
    calls_.push_back({std::string(text), scriptHint});
    if (fails) return std::nullopt;
    return EmbeddingVector{{static_cast<float>(text.size())}, space_};
}

}  // namespace quarn::test
