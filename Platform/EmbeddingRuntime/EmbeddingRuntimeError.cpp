/*
 * Builds the combined message for what() and keeps the bare detail separately for detail().
 */
#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"

namespace quarn {

EmbeddingRuntimeError::EmbeddingRuntimeError(Kind kind, const std::string& context, const std::string& detail)
    : std::runtime_error(context + ": " + detail), kind_(kind), detail_(detail) {}

}  // namespace quarn
