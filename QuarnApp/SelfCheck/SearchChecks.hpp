// SearchChecks: stages 2 and 3 of the self-check — the index opens through the
// search service, and the service answers the run's query cold, then a second
// query warm. Both talk to the service directly, without the panel.
//
// Times are wall-clock milliseconds, truncated.
//
// Thread safety: main thread only.
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "QuarnApp/SelfCheck/CheckRecorder.hpp"

namespace quarn {

class SearchService;

namespace SelfCheck {

// The run's query: QUARN_SELFTEST_QUERY as it stands (also empty) when set,
// else "student feedback".
[[nodiscard]] QString selfTestQuery();

// Opens the index at `path` on `service` and records "index opened": ready
// with more than 0 files passes ("<files> files, <chunks> chunks"); a failure
// gives its text, no file "no index file".
[[nodiscard]] QCoro::Task<> runIndexCheck(SearchService& service, QString path, CheckRecorder& recorder);

// Searches `query` (limit 25) and records "search \"<query>\"" ("<n> results
// in <ms> ms"), keeps up to three result lines for the summary only, then
// times a search for "renovation invoice" and records "warm search".
[[nodiscard]] QCoro::Task<> runSearchChecks(SearchService& service, QString query, CheckRecorder& recorder);

}  // namespace SelfCheck
}  // namespace quarn
