/*
 * Opens the index and times two searches, turning the answers into lines for the CheckRecorder.
 * Calls of the service are awaited through Tasks::resultOf, and an empty optional from it means no
 * answer: opening then fails its check, and a search counts as one without results. runIndexCheck
 * has to finish before runSearchChecks, which searches whatever index the service has open.
 */
#include "QuarnApp/SelfCheck/SearchChecks.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/SelfCheck/CheckText.hpp"
#include "QuarnApp/Tasks/FutureResult.hpp"

namespace quarn::SelfCheck {
namespace {

constexpr int kLimit = 25;
constexpr std::size_t kResultLines = 3;

struct TimedAnswer {
    std::vector<SearchResult> results;
    std::int64_t milliseconds = 0;
};

// The time runs until this coroutine is resumed, not just until the service is done, and the cast
// drops the fraction: 12.9 ms is reported as 12.
QCoro::Task<TimedAnswer> timedSearch(SearchService& service, QString query) {
    const auto before = std::chrono::system_clock::now();
    const std::optional<SearchAnswer> answer = co_await Tasks::resultOf(service.search(query, kLimit));
    const auto after = std::chrono::system_clock::now();
    TimedAnswer timed;
    timed.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count();
    // Without an answer the list stays empty and the measured time is kept, so the cold check
    // fails with "0 results in <ms> ms".
    if (answer) timed.results = answer->results;
    co_return timed;
}

QString openedDetail(const std::optional<SearchState>& state) {
    if (!state) return QStringLiteral("the search service gave no answer");
    if (const auto* ready = std::get_if<SearchStates::Ready>(&*state))
        return QStringLiteral("%1 files, %2 chunks").arg(ready->files).arg(ready->chunks);
    if (const auto* failed = std::get_if<SearchStates::Failed>(&*state)) return failed->text;
    return QStringLiteral("no index file");
}

}  // namespace

QString selfTestQuery() {
    if (!qEnvironmentVariableIsSet("QUARN_SELFTEST_QUERY")) return QStringLiteral("student feedback");
    return QString::fromUtf8(qgetenv("QUARN_SELFTEST_QUERY"));
}

QCoro::Task<> runIndexCheck(SearchService& service, QString path, CheckRecorder& recorder) {
    const std::optional<SearchState> state = co_await Tasks::resultOf(service.open(path));
    // An index that opens with 0 files fails the check, while its detail still gives the counts.
    const auto* ready = state ? std::get_if<SearchStates::Ready>(&*state) : nullptr;
    recorder.check(ready && ready->files > 0, QStringLiteral("index opened"), openedDetail(state));
}

QCoro::Task<> runSearchChecks(SearchService& service, QString query, CheckRecorder& recorder) {
    const TimedAnswer cold = co_await timedSearch(service, query);
    recorder.check(!cold.results.empty(), QStringLiteral("search ") + quoted(query),
                   QStringLiteral("%1 results in %2 ms").arg(cold.results.size()).arg(cold.milliseconds));
    // Bounded by both numbers: 2 results give 2 lines, 25 give 3, none gives none.
    for (std::size_t i = 0; i < std::min(kResultLines, cold.results.size()); ++i) {
        const SearchResult& result = cold.results[i];
        recorder.keep(QStringLiteral("        ") + fromCore(result.name) + QStringLiteral("  [") +
                      fromCore(result.reason) + u']');
    }
    const TimedAnswer warm = co_await timedSearch(service, QStringLiteral("renovation invoice"));
    // Passes whatever the search gives: the line is there for its time.
    recorder.check(true, QStringLiteral("warm search"), QStringLiteral("%1 ms").arg(warm.milliseconds));
}

}  // namespace quarn::SelfCheck
