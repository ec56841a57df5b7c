/*
 * Judges the captured output of a self-check run and sums up its timings. The application prints
 * its check lines as they happen and repeats them in a closing summary, so judgeSelfCheck splits
 * the check lines into two equal halves, lets summaryFault walk the second one and endingFault
 * look at how the process ended. For a full run it then counts the labels against the table from
 * selfCheckLabels. Each fault becomes a reason, and the verdict passes when there is none.
 * selfCheckFigures uses the same labels to assign arrival times to stages.
 */
#include "SelfCheckVerdict.hpp"

#include <QRegularExpression>
#include <map>

namespace quarn::test {
namespace {

// A whole line, compared exactly. It is UTF-8 because of the dash, so it has to go through
// QString::fromUtf8 before use.
constexpr const char* kNoResults = "FAIL  hover tests need results  \u2014 results empty";
// These are labels, without prefix or detail. Listing one here only changes the wording of the
// reason, since a label that is in no group fails the verdict anyway.
const QStringList kForbidden = {"hover tests need results", "watcher: scratch index created"};

// Both prefixes are six characters long, and selfCheckLabel relies on that when it cuts them off.
bool isCheckLine(const QString& line) {
    return line.startsWith(QLatin1String("PASS  ")) || line.startsWith(QLatin1String("FAIL  "));
}

bool isResultLine(const QString& line) { return line.startsWith(QLatin1String("        ")) && line.size() > 8; }

QString quotedQuery(const QString& query) { return u'"' + query + u'"'; }

// Where the summary begins (its empty first line), or -1: the check lines
// after that index repeat the streamed ones.
qsizetype summaryStart(const std::vector<SelfCheckOutput::Line>& lines, qsizetype streamedChecks) {
    // Counts check lines from 0, so with 3 streamed checks the line met when seen is 3 is the
    // first of the summary. It counts only if an empty line stands directly before it.
    qsizetype seen = 0;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        if (!isCheckLine(lines[i].text)) continue;
        if (seen++ == streamedChecks) return i > 0 && lines[i - 1].text.isEmpty() ? i - 1 : -1;
    }
    return -1;
}

// Why the summary does not repeat `streamed` as it should; empty when it does.
QString summaryFault(const std::vector<SelfCheckOutput::Line>& lines, const QStringList& streamed) {
    const qsizetype start = summaryStart(lines, streamed.size());
    if (start < 0) return QStringLiteral("no summary follows the streamed lines");
    // Steps over the empty line that opens the summary.
    qsizetype at = start + 1;
    // Past the end this gives a null string and does not advance, so a summary cut short shows up
    // as a mismatch with the expected line.
    const auto next = [&]() -> QString { return at < qsizetype(lines.size()) ? lines[at++].text : QString(); };
    for (const QString& expected : streamed) {
        const QString got = next();
        if (got != expected) return QStringLiteral("the summary has \"%1\" where \"%2\" belongs").arg(got, expected);
        // Result lines are accepted only after a search check. After another check they would be
        // taken as the next expected line and reported.
        if (!selfCheckLabel(expected).startsWith(QLatin1String("search \""))) continue;
        int results = 0;
        while (at < qsizetype(lines.size()) && isResultLine(lines[at].text)) ++at, ++results;
        // None to three are fine; the streamed output has no result lines to compare them with, so
        // only their number is checked.
        if (results > 3) return QStringLiteral("the summary has %1 result lines").arg(results);
    }
    if (next() != QString() || at > qsizetype(lines.size()))
        return QStringLiteral("the summary does not end with an empty line");
    return {};
}

// How the process ended comes first, because the exit status of a killed run says nothing about
// the checks. A sanitizer report counts as a crash only without a summary; with one, the exit
// status decides.
QString endingFault(const SelfCheckOutput& output, int status, bool summarised) {
    const bool sanitizer = std::any_of(output.lines.begin(), output.lines.end(), [](const auto& line) {
        return line.text.contains(QLatin1String("Sanitizer")) || line.text.contains(QLatin1String("runtime error:"));
    });
    switch (output.ending) {
    case SelfCheckOutput::Ending::TimedOut:
        return QStringLiteral("hang: the timeout killed the application");
    case SelfCheckOutput::Ending::Stalled:
        // Repeats kSilenceLimitMs of the run test, 150'000 ms, as text; a change there has to be
        // made here too.
        return QStringLiteral("hang: more than 150 s without a line");
    case SelfCheckOutput::Ending::NeverStarted:
        return QStringLiteral("the self-check did not start");
    case SelfCheckOutput::Ending::Signalled:
        return QStringLiteral("crash: the application ended by a signal");
    case SelfCheckOutput::Ending::Exited:
        break;
    }
    if (sanitizer && !summarised) return QStringLiteral("crash: a sanitizer report and no summary");
    if (output.status != status) return QStringLiteral("exit status %1, expected %2").arg(output.status).arg(status);
    return {};
}

}  // namespace

// The labels a full run must show exactly once each, so a check that is added, renamed or removed
// in the application needs the same change here. Two labels contain the query and have to be built
// from the one the run used. The number is the stage for the figures; Lottie and completion share
// stage 8.
std::vector<SelfCheckGroup> selfCheckLabels(const QString& query) {
    QStringList panel = {"panel horizontally centred", "collapsed height with no query", "panel grew to show results",
                         "top edge stayed fixed while growing", "width stable", "results populated in UI model",
                         "file thumbnail", "preview panel shown for selection", "arrow keys move selection",
                         "preview matches selection after arrows", "arrow press during in-flight search survives",
                         "preview still matches selection after results land"};
    for (int i = 1; i <= 4; ++i) panel.append(QStringLiteral("arrow %1 survives hover from a still pointer").arg(i));
    panel << "preview follows keyboard, not the pointer" << "deliberate mouse move still selects"
          << "list re-renders the highlight on every arrow press" << "real \u2193 keypresses move and redraw the selection"
          << "rendered rows match the model after each query";
    QStringList lottie = {"lottie: After Effects boilerplate is dropped", "lottie: names a person wrote are kept",
                          "lottie: an animation is recognised by shape",
                          "lottie: a package.json is not mistaken for one",
                          "lottie: names are found through precomps and markers",
                          "lottie: and the boilerplate around them is not"};
    QStringList completion;
    for (const char* promise : {"type:ani \u2192 mation", "type:anim \u2192 ation", "type:lott \u2192 ie",
                                "type:sprea \u2192 dsheet", "ext:lot \u2192 tie", "in:dow \u2192 nloads",
                                "typ \u2192 e:", "receipts type:pd \u2192 f"})
        completion.append(QStringLiteral("complete: ") + QString::fromUtf8(promise));
    // The last input ends in a space, so its label has two spaces before "suggests". That does not
    // cut it short, because selfCheckLabel looks for two spaces followed by a dash.
    for (const char* input : {"(nothing)", "type:", "type:a", "t", "type:image", "type:nonsense", "in:",
                              "bank statement", "type:animation "})
        completion.append(QStringLiteral("complete: %1 suggests nothing").arg(QString::fromUtf8(input)));
    completion.append("complete: accepting the suggestion produces the filter it promised");
    QStringList filters = {"typed the filter", "backspacing through a filter survives"};
    for (int n = 1; n <= 5; ++n) filters.append(QStringLiteral("fast backspace round %1").arg(n));
    filters << "filter type:pdf" << "all results are PDFs" << "filter chip shown";
    return {
        {"shell", 1, {"tray status item", "status item icon", "Alt+Space hotkey registered", "menu built"}},
        {"index and search", 3, {"index opened", "search " + quotedQuery(query), "warm search"}},
        {"panel geometry, selection, preview and drawing", 4, panel},
        {"typing and editing", 5,
         {"typed characters reached the field", "after real typing, arrows move highlight AND preview",
          "search field is being edited", "Ctrl+A selects the whole query", "Ctrl+C copies the selection",
          "Ctrl+X clears the field", "Ctrl+V pastes it back"}},
        {"randomised interactions and fast typing", 6,
         {"24 randomised interactions stay in sync", "10 typed runs of " + quotedQuery(query) + " agree"}},
        {"watcher", 7,
         {"watcher: indexed folder is recorded as a root", "watcher: stream started on the root",
          "watcher: a new file becomes searchable on its own", "watcher: an edit replaces the old content",
          "watcher: a deleted file leaves the index", "watcher: keeps working across repeated changes",
          "watcher: build directories stay ignored"}},
        {"Lottie", 8, lottie},
        {"completion", 8, completion},
        {"filters", 9, filters},
    };
}

// Takes "PASS  warm search  — 12 ms" to "warm search": six characters go from the front and the
// detail from the first spaced dash on. Lines that are no check give an empty label, which callers
// use as the test for one.
QString selfCheckLabel(const QString& line) {
    if (!isCheckLine(line)) return {};
    const QString rest = line.mid(6);
    const qsizetype detail = rest.indexOf(QStringLiteral("  \u2014 "));
    return detail < 0 ? rest : rest.left(detail);
}

SelfCheckVerdict judgeSelfCheck(const SelfCheckOutput& output, SelfCheckExpectation expectation,
                                const QString& query) {
    SelfCheckVerdict verdict;
    QStringList checks;
    for (const auto& line : output.lines) {
        if (isCheckLine(line.text)) checks.append(line.text);
    }
    const qsizetype streamedCount = checks.size() / 2;
    const bool repeated = checks.size() % 2 == 0 && checks.mid(0, streamedCount) == checks.mid(streamedCount);
    const QStringList streamed = repeated ? checks.mid(0, streamedCount) : checks;
    for (const QString& line : streamed) {
        if (line.startsWith(QLatin1String("FAIL"))) verdict.failLines.append(line);
    }
    const QString summary = repeated ? summaryFault(output.lines, streamed)
                                     : QStringLiteral("no summary repeats the streamed lines");
    // A run without results is expected to end with status 1, a full run with 0.
    const bool early = expectation == SelfCheckExpectation::NoResults;
    if (const QString fault = endingFault(output, early ? 1 : 0, summary.isEmpty()); !fault.isEmpty())
        verdict.reasons.append(fault);
    if (!summary.isEmpty()) verdict.reasons.append(summary);
    if (early) {
        // FAIL lines are collected but give no reason in this case, since a search without results
        // is itself a failed check. The label table is not applied either.
        if (!streamed.contains(QString::fromUtf8(kNoResults)))
            verdict.reasons.append(QStringLiteral("no line \"%1\"").arg(QString::fromUtf8(kNoResults)));
    } else {
        if (!verdict.failLines.isEmpty()) verdict.reasons.append(QStringLiteral("%1 checks failed").arg(verdict.failLines.size()));
        std::map<QString, int> counts;
        for (const QString& line : streamed) ++counts[selfCheckLabel(line)];
        for (const SelfCheckGroup& group : selfCheckLabels(query)) {
            for (const QString& label : group.labels) {
                // The lookup adds a label that was not seen with a count of 0, and the erase
                // removes it again. What is left in the map afterwards is exactly the labels that
                // no group knows.
                const int seen = counts[label];
                counts.erase(label);
                // 0 means the check did not run, 2 or more that it was recorded repeatedly.
                if (seen != 1)
                    verdict.reasons.append(QStringLiteral("%1 label \"%2\" appears %3 times").arg(group.name, label).arg(seen));
            }
        }
        for (const auto& [label, seen] : counts) {
            verdict.reasons.append((kForbidden.contains(label) ? QStringLiteral("forbidden label \"%1\"")
                                                                : QStringLiteral("unknown label \"%1\""))
                                       .arg(label));
        }
    }
    verdict.passed = verdict.reasons.isEmpty();
    return verdict;
}

QString selfCheckFigures(const SelfCheckOutput& output, const QString& query) {
    std::map<QString, int> stageOf;
    for (const SelfCheckGroup& group : selfCheckLabels(query)) {
        for (const QString& label : group.labels) stageOf[label] = group.stage;
    }
    // The table lists this label under stage 3, but its time is shown as a stage of its own. The
    // line must follow the loop, which would otherwise set it back to 3.
    stageOf["index opened"] = 2;
    std::map<int, std::int64_t> stageEnd;
    QStringList figures;
    std::int64_t last = 0;
    bool summaryStarted = false;
    for (const auto& line : output.lines) {
        if (summaryStarted) break;
        const QString label = selfCheckLabel(line.text);
        if (label.isEmpty()) {
            // The first empty line after a check from the table starts the summary. Reading stops
            // there, or the repeated lines with their later times would move the stage ends.
            summaryStarted = line.text.isEmpty() && !stageEnd.empty();
            continue;
        }
        // Later lines overwrite earlier ones, so a stage ends with its last check.
        if (const auto found = stageOf.find(label); found != stageOf.end()) stageEnd[found->second] = line.atMs;
        last = line.atMs;
        // Anchored at the end of the line: from "4 results in 37 ms" it takes 37, not 4.
        static const QRegularExpression timing(QStringLiteral("(\\d+) ms$"));
        if (label.startsWith(QLatin1String("search \"")) || label == QLatin1String("warm search")) {
            const auto match = timing.match(line.text);
            if (match.hasMatch()) figures.append(QStringLiteral("%1 search %2 ms").arg(label == "warm search" ? "warm" : "cold", match.captured(1)));
        }
    }
    QStringList stages;
    std::int64_t previous = 0;
    for (const auto& [stage, end] : stageEnd) {
        // A stage lasts from the end of the one before: ends at 1500 and 4200 ms give 1.5 s and
        // 2.7 s. The first one starts at 0 and so includes the application's start. A stage
        // without lines is left out, and its time falls to the next.
        stages.append(QStringLiteral("stage %1 %2 s").arg(stage).arg(double(end - previous) / 1000.0, 0, 'f', 1));
        previous = end;
    }
    return QStringLiteral("self-check figures: run %1 s (%2); %3")
        .arg(double(last) / 1000.0, 0, 'f', 1)
        .arg(stages.join(QLatin1String(", ")), figures.join(QLatin1String(", ")));
}

}  // namespace quarn::test
