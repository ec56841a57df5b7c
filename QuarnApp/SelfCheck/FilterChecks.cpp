/*
 * Exercises filter queries on the live search model, first through posted key presses in the
 * overlay and then by setting the query directly. The steps run one after another on the same
 * model, and each starts from the query the one before left. The typing steps rely on that query
 * being empty, since keys add to what is there. Pauses between the steps give the event loop time
 * to handle keys and searches.
 */
#include "QuarnApp/SelfCheck/FilterChecks.hpp"

#include <QRandomGenerator>

#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/SelfCheck/CheckText.hpp"
#include "QuarnApp/SelfCheck/KeyPoster.hpp"
#include "QuarnApp/SelfCheck/Pause.hpp"
#include "QuarnApp/SelfCheck/Typing.hpp"

namespace quarn::SelfCheck {
namespace {

using std::chrono::milliseconds;

const QString kFilter = QStringLiteral("type:image");

QString queryEquals(const SearchModel& model) { return QStringLiteral("query=") + quoted(model.query()); }

// Steps 1 and 2: the filter typed, then backspaced key by key.
QCoro::Task<> checkBackspacing(SearchModel& model, OverlayController& overlay, const KeyPoster& keys,
                               CheckRecorder::Check check) {
    overlay.hide();
    // Hiding first means show() starts from a hidden overlay, whatever came before.
    overlay.show();
    co_await pause(milliseconds(400));
    auto typing = typeText(keys, kFilter, milliseconds(80));
    co_await typing;
    // The outcome of this wait is not looked at; the check below judges only the query text.
    auto settling = pollUntil([&] { return !model.searching(); }, milliseconds(4000), milliseconds(50));
    co_await settling;
    check(model.query() == kFilter, QStringLiteral("typed the filter"), queryEquals(model));
    QStringList notes;
    // The filter has 10 characters, so the last two of the 12 presses meet an empty field.
    for (int i = 0; i < 12; ++i) {
        keys.post({}, KeyPoster::kDelete);
        co_await pause(milliseconds(140));
        // Query length, then result count: 9 characters left with 25 results is noted as "9:25".
        notes.append(QStringLiteral("%1:%2").arg(model.query().size()).arg(model.results().size()));
    }
    co_await pause(milliseconds(600));
    check(model.query().isEmpty(), QStringLiteral("backspacing through a filter survives"),
          QStringLiteral("len:results \u2192 ") + notes.join(u' '));
}

// Step 3: five rounds of fast backspacing with Down presses in between.
QCoro::Task<> checkFastBackspacing(SearchModel& model, const KeyPoster& keys, CheckRecorder::Check check) {
    for (int round = 1; round <= 5; ++round) {
        // Typing starts from the empty query of the round before; characters left there would join
        // this filter and carry the failure on.
        auto typing = typeText(keys, kFilter, milliseconds(35));
        co_await typing;
        co_await pause(milliseconds(250));
        keys.post({}, KeyPoster::kDownArrow);
        keys.post({}, KeyPoster::kDownArrow);
        // Eleven presses for 10 characters leave one to spare, and at 30 ms apart they come much
        // faster than the 140 ms of the slow pass.
        for (int i = 0; i < 11; ++i) {
            keys.post({}, KeyPoster::kDelete);
            co_await pause(milliseconds(30));
            // Adds a Down press after about half of the deletions. The system generator takes no
            // seed, so the pattern differs between runs and a failing round may not repeat.
            if (QRandomGenerator::system()->bounded(2) == 1) keys.post({}, KeyPoster::kDownArrow);
        }
        co_await pause(milliseconds(500));
        // Results left behind by an emptied query fail the round too; the selection is only
        // reported.
        check(model.query().isEmpty() && model.results().empty(), QStringLiteral("fast backspace round %1").arg(round),
              queryEquals(model) +
                  QStringLiteral(" results=%1 selection=%2").arg(model.results().size()).arg(model.selection()));
    }
}

// Steps 4 to 6: a filter search, its results and its chip.
QCoro::Task<> checkPdfFilter(SearchModel& model, CheckRecorder::Check check) {
    model.setQuery(QStringLiteral("type:pdf"));
    co_await pause(milliseconds(900));
    // The function does not suspend after this point, so the list that is counted, checked and
    // named stays the same.
    const auto& results = model.results();
    check(!results.empty(), QStringLiteral("filter type:pdf"), QStringLiteral("%1 results").arg(results.size()));
    // Stays true for an empty list, which the check above has already failed.
    bool allPdf = true;
    QStringList names;
    for (const SearchResult& result : results) {
        allPdf = allPdf && fromCore(result.path).toLower().endsWith(QLatin1String(".pdf"));
        if (names.size() < 2) names.append(fromCore(result.name));
    }
    check(allPdf, QStringLiteral("all results are PDFs"), names.join(QStringLiteral(", ")));
    check(model.activeFilters() == QStringList{QStringLiteral("pdf")}, QStringLiteral("filter chip shown"),
          model.activeFilters().join(u','));
}

}  // namespace

// Each coroutine takes its own copy of the check, which lasts across suspensions; the model,
// overlay and keys are references and must outlive the run.
QCoro::Task<> runFilterChecks(SearchModel& model, OverlayController& overlay, const KeyPoster& keys,
                              CheckRecorder::Check check) {
    co_await checkBackspacing(model, overlay, keys, check);
    co_await checkFastBackspacing(model, keys, check);
    co_await checkPdfFilter(model, check);
}

}  // namespace quarn::SelfCheck
