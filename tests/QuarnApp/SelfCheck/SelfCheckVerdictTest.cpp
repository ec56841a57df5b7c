/*
 * Builds the output of a passing self-check run in memory, alters a fresh copy for each row of a
 * table and compares what judgeSelfCheck makes of it. passingRun takes its labels from
 * selfCheckLabels, so the sample follows the label table rather than a second list kept here. The
 * edit helpers then work on that output by exact text or by line count, and the count holds only
 * while the output still has its original size. Two further tests write the early end out by hand
 * and read stage and search times from the figures of the passing run. No application is launched.
 */
#include <gtest/gtest.h>

#include <functional>

#include "SelfCheckVerdict.hpp"

namespace quarn::test {
namespace {

// The search line in passingRun spells this query out again, so the two have to change together.
const QString kQuery = "student feedback";

// The output of a run in which every check of the table passed: the streamed
// lines (a second apart, with a warning of Qt's among them), then the
// summary with two result lines after the search line.
SelfCheckOutput passingRun() {
    SelfCheckOutput output;
    std::int64_t at = 0;
    QStringList checks;
    for (const SelfCheckGroup& group : selfCheckLabels(kQuery)) {
        for (const QString& label : group.labels)
            checks.append("PASS  " + label + (label == "warm search" ? "  \u2014 12 ms" : ""));
    }
    // Positions 4 and 5 rely on the order of the label table: a label added or moved before them
    // would make these two lines overwrite other checks, and those labels would then be missing
    // from the run.
    checks[4] = "PASS  index opened  \u2014 70 files, 74 chunks";
    // The detail carries the 140 ms that the figures test expects back as the cold search time.
    checks[5] = "PASS  search \"student feedback\"  \u2014 25 results in 140 ms";
    output.lines.push_back({at, "qt.qpa.xcb: a warning of the platform"});
    // The clock advances before the line is stored, so the first check arrives at 1000 ms and the
    // warning stands alone at 0. The summary below reuses the last arrival time, so it adds
    // nothing to the run's duration.
    for (const QString& line : checks) output.lines.push_back({at += 1000, line});
    output.lines.push_back({at, ""});
    for (const QString& line : checks) {
        output.lines.push_back({at, line});
        if (line.startsWith("PASS  search \"")) {
            output.lines.push_back({at, "        Student Feedback Autumn.pdf  [semantic + keyword]"});
            output.lines.push_back({at, "        course 3.txt  [keyword]"});
        }
    }
    output.lines.push_back({at, ""});
    return output;
}

// Replaces every line that reads `from`, streamed and in the summary.
void replaceLine(SelfCheckOutput& output, const QString& from, const QString& to) {
    for (auto& line : output.lines) {
        if (line.text == from) line.text = to;
    }
}

// The first match is the streamed line and a later one is its copy in the summary. Without
// `streamedToo` the first is kept and the rest go, so the two parts disagree; with it the label
// vanishes from both.
void removeLine(SelfCheckOutput& output, const QString& text, bool streamedToo) {
    bool first = true;
    for (auto it = output.lines.begin(); it != output.lines.end();) {
        if (it->text == text && (!first || streamedToo)) {
            it = output.lines.erase(it);
        } else {
            if (it->text == text) first = false;
            ++it;
        }
    }
}

void cutSummary(SelfCheckOutput& output) {
    // With N checks the full output has 2N + 5 lines: the warning, N streamed, an empty line, N
    // again, two result lines and an empty line. For N = 10 that is 25, and (25 - 3) / 2 + 1 = 12
    // keeps the warning, the ten checks and the empty line after them. The sum is right only for
    // an output whose size has not been changed yet.
    const std::size_t streamed = (output.lines.size() - 3) / 2 + 1;  // the warning and the streamed lines
    output.lines.resize(streamed);
}

TEST(SelfCheckVerdict, JudgesRecordedRuns) {
    struct Row {
        const char* name;
        std::function<void(SelfCheckOutput&)> change;
        bool passed;
        // An empty reason skips the text comparison. Otherwise the verdict may hold further
        // reasons as well, since one edit can break several rules.
        QString reason;  // contained in one of the reasons
    };
    const Row rows[] = {
        {"every check passed", [](SelfCheckOutput&) {}, true, ""},
        {"a FAIL line", [](SelfCheckOutput& o) {
             replaceLine(o, "PASS  width stable", "FAIL  width stable  \u2014 402pt");
             o.status = 1;
         }, false, "1 checks failed"},
        {"no summary", [](SelfCheckOutput& o) { cutSummary(o); }, false, "no summary"},
        {"a summary that lacks a line",
         [](SelfCheckOutput& o) { removeLine(o, "PASS  filter chip shown", false); }, false, "summary"},
        {"four result lines", [](SelfCheckOutput& o) {
             for (auto it = o.lines.begin(); it != o.lines.end(); ++it) {
                 if (it->text.startsWith("        course 3")) {
                     // Two copies added to the two result lines already there make four, one over
                     // the limit of three. The insertion can invalidate the iterator, so the loop
                     // has to stop right after it.
                     o.lines.insert(it, 2, {it->atMs, "        extra.txt  [keyword]"});
                     break;
                 }
             }
         }, false, "4 result lines"},
        {"a missing label", [](SelfCheckOutput& o) { removeLine(o, "PASS  width stable", true); }, false,
         "label \"width stable\" appears 0 times"},
        {"a doubled label", [](SelfCheckOutput& o) {
             // This takes one label away and doubles another, with the line count unchanged; the
             // row looks only for the reason about the doubled one.
             replaceLine(o, "PASS  width stable", "PASS  panel horizontally centred");
         }, false, "label \"panel horizontally centred\" appears 2 times"},
        {"a forbidden label", [](SelfCheckOutput& o) {
             // The label is refused even on a PASS line. It is the one the watcher check records
             // when it finds no place for its scratch folder.
             replaceLine(o, "PASS  width stable", "PASS  watcher: scratch index created");
         }, false, "forbidden label \"watcher: scratch index created\""},
        {"killed by the timeout", [](SelfCheckOutput& o) {
             cutSummary(o);
             o.ending = SelfCheckOutput::Ending::TimedOut;
             o.status = 124;
         }, false, "hang: the timeout killed the application"},
        {"ended by a signal", [](SelfCheckOutput& o) {
             cutSummary(o);
             o.ending = SelfCheckOutput::Ending::Signalled;
         }, false, "crash"},
        {"a sanitizer report and no summary", [](SelfCheckOutput& o) {
             cutSummary(o);
             // The ending stays Exited here, so the report's text is what has to turn a plain
             // status 1 into a crash.
             o.lines.push_back({0, "==1==ERROR: AddressSanitizer: heap-use-after-free"});
             o.status = 1;
         }, false, "crash: a sanitizer report and no summary"},
        {"stalled", [](SelfCheckOutput& o) {
             cutSummary(o);
             o.ending = SelfCheckOutput::Ending::Stalled;
         }, false, "more than 150 s without a line"},
        {"never started", [](SelfCheckOutput& o) {
             // Only the platform's warning is left, so output did arrive but no check line did.
             o.lines.resize(1);
             o.ending = SelfCheckOutput::Ending::NeverStarted;
         }, false, "the self-check did not start"},
        {"status 1 with every line passing", [](SelfCheckOutput& o) { o.status = 1; }, false, "exit status 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SelfCheckOutput output = passingRun();
        row.change(output);
        const SelfCheckVerdict verdict = judgeSelfCheck(output, SelfCheckExpectation::EveryCheckPasses, kQuery);
        EXPECT_EQ(verdict.passed, row.passed) << verdict.reasons.join('\n').toStdString();
        if (!row.reason.isEmpty()) {
            EXPECT_TRUE(verdict.reasons.join('\n').contains(row.reason)) << verdict.reasons.join('\n').toStdString();
        }
    }
}

TEST(SelfCheckVerdict, TheEarlyEndPassesWithItsFailLineStatusAndSummary) {
    SelfCheckOutput output;
    // The search line has no result lines after it in the summary, which is allowed: three is an
    // upper limit. The FAIL lines do not spoil this expectation, unlike that of a full run.
    const QStringList checks = {"PASS  tray status item", "FAIL  search \"zq\"  \u2014 0 results in 3 ms",
                                "FAIL  hover tests need results  \u2014 results empty"};
    for (const QString& line : checks) output.lines.push_back({0, line});
    output.lines.push_back({0, ""});
    for (const QString& line : checks) output.lines.push_back({0, line});
    output.lines.push_back({0, ""});
    output.status = 1;
    EXPECT_TRUE(judgeSelfCheck(output, SelfCheckExpectation::NoResults, "zq").passed);

    SelfCheckOutput withoutSummary = output;
    // Keeps the three streamed lines and drops both empty lines with the summary, so an early end
    // still has to print its summary.
    withoutSummary.lines.resize(3);
    EXPECT_FALSE(judgeSelfCheck(withoutSummary, SelfCheckExpectation::NoResults, "zq").passed);
    SelfCheckOutput statusZero = output;
    statusZero.status = 0;
    EXPECT_FALSE(judgeSelfCheck(statusZero, SelfCheckExpectation::NoResults, "zq").passed);
}

// Check lines arrive 1000 ms apart, so the stage times come out in whole seconds and depend on how
// many labels the table gives each stage. Adding a label to a stage means adjusting the numbers
// here.
TEST(SelfCheckVerdict, FiguresGiveStageTimesAndSearchTimes) {
    const QString figures = selfCheckFigures(passingRun(), kQuery);
    EXPECT_TRUE(figures.contains("cold search 140 ms")) << figures.toStdString();
    EXPECT_TRUE(figures.contains("warm search 12 ms")) << figures.toStdString();
    EXPECT_TRUE(figures.contains("stage 1 4.0 s")) << figures.toStdString();
    EXPECT_TRUE(figures.contains("stage 2 1.0 s")) << figures.toStdString();
    EXPECT_TRUE(figures.contains("stage 4 21.0 s")) << figures.toStdString();
}

}  // namespace
}  // namespace quarn::test
