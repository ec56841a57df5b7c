/*
 * Drives the panel's model through seeded random actions and then through repeated fast typing,
 * and reports whether everything stayed consistent. Each random round acts on the model, waits for
 * the screen to settle, compares the shared render trace and the preview with the model, and then
 * empties the trace's rows for the next round. The typing part starts each run from a reset model
 * and compares only the numbers of results. The two parts run one after the other, because both
 * drive the same model.
 */
#include "QuarnApp/SelfCheck/InteractionChecks.hpp"

#include <QTextBoundaryFinder>

#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/Panel/RenderTrace.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/SelfCheck/CheckText.hpp"
#include "QuarnApp/SelfCheck/ChoiceGenerator.hpp"
#include "QuarnApp/SelfCheck/PanelState.hpp"
#include "QuarnApp/SelfCheck/Pause.hpp"

namespace quarn::SelfCheck {
namespace {

using std::chrono::milliseconds;

// The check's label spells this number out as "24", so the two have to change together.
constexpr int kRounds = 24;
constexpr int kTypedRuns = 10;
// act() draws its index with next(8), so that bound has to follow the length of this array.
const char* const kQueries[] = {"max ba",   "max beg",        "income tax", "french revolution",
                                "tsconfig", "bank statement", "myofibers",  "flashcards"};

// One round's action, drawn from the generator.
QCoro::Task<> act(SearchModel& model, ChoiceGenerator& generator) {
    switch (generator.next(3)) {
    case 0:
        model.setQuery(QString::fromUtf8(kQueries[generator.next(8)]));
        // Waiting here lets the round end on landed results; when the poll runs out after four
        // seconds, the round goes on with what the model holds.
        if (model.searching()) {
            auto waiting = pollUntil([&] { return !model.searching(); }, milliseconds(4000), milliseconds(40));
            co_await waiting;
        }
        break;
    case 1: {
        // The draw gives 0 to 3, so a round takes one to four steps, each with its own drawn
        // direction.
        const int steps = generator.next(4) + 1;
        for (int i = 0; i < steps; ++i) model.moveSelection(generator.nextUp() ? -1 : 1);
        break;
    }
    default:
        // An empty result list makes the round do nothing, which keeps the draw's bound above zero
        // and the index in range.
        if (!model.results().empty())
            model.forceHoverForTesting(model.results()[std::size_t(generator.next(int(model.results().size())))].fileID);
        break;
    }
}

// The disagreements of round `round` between the drawn rows, the model and
// the preview.
QStringList desyncsOf(int round, const SearchModel& model, const OverlayController& overlay) {
    QStringList desyncs;
    const QString prefix = QStringLiteral("round %1 q=%2: ").arg(round).arg(quoted(model.query()));
    const auto& results = model.results();
    for (const auto& [row, drawn] : RenderTrace::shared().renderedRows) {
        // A drawn row past the end of the results, such as row 7 when the model holds 5, is passed
        // over here and not counted as a disagreement.
        if (row < 0 || std::size_t(row) >= results.size()) continue;
        const std::int64_t expected = results[std::size_t(row)].fileID;
        if (drawn != expected) desyncs.append(prefix + QStringLiteral("row %1 drew %2, model has %3").arg(row).arg(drawn).arg(expected));
    }
    // The preview is judged only while something is selected; a preview left over without a
    // selection adds nothing, unlike in samePreview().
    const std::optional<std::int64_t> selected = selectedID(model);
    if (selected && overlay.previewedFileID() != selected)
        desyncs.append(prefix + QStringLiteral("preview=%1 selection=%2").arg(orNil(overlay.previewedFileID())).arg(*selected));
    return desyncs;
}

// Cuts at grapheme boundaries, so that a letter and its combining marks are typed as one piece and
// no surrogate pair is split. Empty text gives no pieces.
QStringList graphemes(const QString& text) {
    QStringList pieces;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        pieces.append(text.mid(start, finder.position() - start));
        start = finder.position();
    }
    return pieces;
}

QCoro::Task<> checkRandomRounds(SearchModel& model, OverlayController& overlay, CheckRecorder::Check check) {
    ChoiceGenerator generator;
    QStringList desyncs;
    for (int round = 0; round < kRounds; ++round) {
        co_await act(model, generator);
        // The list and the preview follow the model with a delay, so comparing at once would
        // report differences that are only late drawing.
        co_await pause(milliseconds(220));
        desyncs.append(desyncsOf(round, model, overlay));
        // Without this, rows drawn in an earlier round would be compared with the results of a
        // later one.
        RenderTrace::shared().renderedRows.clear();
    }
    // The count is of disagreements, not rounds: one round can add several rows and a preview
    // line. Only the first three are spelled out.
    check(desyncs.isEmpty(), QStringLiteral("24 randomised interactions stay in sync"),
          desyncs.isEmpty() ? QStringLiteral("list, model and preview agreed every time")
                            : QStringLiteral("%1 desyncs \u2014 ").arg(desyncs.size()) +
                                  desyncs.mid(0, 3).join(QStringLiteral(" | ")));
}

QCoro::Task<> checkFastTyping(SearchModel& model, QString query, CheckRecorder::Check check) {
    std::vector<int> counts;
    for (int run = 0; run < kTypedRuns; ++run) {
        model.reset();
        co_await pause(milliseconds(80));
        for (const QString& character : graphemes(query)) {
            // Each piece is added to what the model holds, so "max" arrives as "m", "ma", "max",
            // 45 ms apart, with a new query set before the last one may have finished.
            model.setQuery(model.query() + character);
            co_await pause(milliseconds(45));
        }
        auto waiting = pollUntil([&] { return !model.searching(); }, milliseconds(5000), milliseconds(50));
        co_await waiting;
        co_await pause(milliseconds(150));
        counts.push_back(int(model.results().size()));
    }
    // Ten equal counts of zero still fail, since the first must be positive. front() relies on
    // kTypedRuns being at least 1.
    const bool agree = counts.front() > 0 && std::all_of(counts.begin(), counts.end(), [&](int n) { return n == counts.front(); });
    check(agree, QStringLiteral("10 typed runs of %1 agree").arg(quoted(query)),
          QStringLiteral("result counts ") + numberList(counts));
}

}  // namespace

QCoro::Task<> runInteractionChecks(SearchModel& model, OverlayController& overlay, QString query,
                                   CheckRecorder::Check check) {
    co_await checkRandomRounds(model, overlay, check);
    co_await checkFastTyping(model, query, check);
}

}  // namespace quarn::SelfCheck
