// unlessDamaged: the search's fallback for a store error it can do without
// (a full-text query that fails counts as no hits, a count that fails as 0).
// Such a fallback is for the failures expected of a working index (a lock
// held too long, a query FTS5 refuses); damage (SQLiteError::Cause::Corrupt)
// always travels up, so that the caller lets the index go and has it checked
// and rebuilt instead of answering from what still reads.
#pragma once

#include <type_traits>

#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"

namespace quarn {

// The result of `work`, or of `fallback` when `work` throws an SQLiteError
// whose cause is not Corrupt.
// Throws: what `work` throws otherwise, damage included.
template <class Work, class Fallback>
auto unlessDamaged(Work&& work, Fallback&& fallback) -> std::invoke_result_t<Work&> {
    try {
        return work();
    } catch (const SQLiteError& error) {
        if (error.cause() == SQLiteError::Cause::Corrupt) throw;
        return fallback();
    }
}

}  // namespace quarn
