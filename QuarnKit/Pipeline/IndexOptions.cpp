/*
 * Computes the default concurrency here, keeping Indexer.hpp out of the header.
 */
#include "QuarnKit/Pipeline/IndexOptions.hpp"

#include "QuarnKit/Pipeline/Indexer.hpp"

namespace quarn {

// Without this initialiser, concurrency would hold an indeterminate value.
IndexOptions::IndexOptions() : concurrency(Indexer::defaultConcurrency()) {}

}  // namespace quarn
