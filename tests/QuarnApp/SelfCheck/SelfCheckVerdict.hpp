// SelfCheckVerdict: how CI judges one run of the application's self-check
// from what the run wrote to standard error and how it ended.
//
// A run passes only when the application ended by itself with the expected
// status, no line begins with "FAIL" (for a full run), the summary follows the
// streamed check lines (an empty line, the same check lines in the same order
// with up to three result lines right after the search line, an empty line),
// and every label of the table appears exactly once.
//
// Thread safety: pure functions.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace quarn::test {

struct SelfCheckOutput {
    struct Line {
        std::int64_t atMs = 0;  // arrival, since launch
        QString text;
    };
    enum class Ending {
        Exited,        // ended by itself with `status`
        Signalled,     // ended by a signal
        TimedOut,      // killed by the timeout around it
        Stalled,       // no line for too long; the driver ended it
        NeverStarted,  // no line soon enough after launch; the driver ended it
    };
    std::vector<Line> lines;
    Ending ending = Ending::Exited;
    int status = 0;
};

enum class SelfCheckExpectation {
    EveryCheckPasses,  // status 0, every label once, no FAIL line
    NoResults,         // status 1 with "hover tests need results", the early end
};

struct SelfCheckVerdict {
    bool passed = false;
    QStringList reasons;    // why it did not pass
    QStringList failLines;  // the streamed FAIL lines
};

// One group of the label table.
struct SelfCheckGroup {
    const char* name;
    int stage;
    QStringList labels;
};

// The labels of a full run with `query`, by group, in the order of the run.
[[nodiscard]] std::vector<SelfCheckGroup> selfCheckLabels(const QString& query);

// The label of a check line ("PASS  x  — y" gives "x"); empty for other lines.
[[nodiscard]] QString selfCheckLabel(const QString& line);

[[nodiscard]] SelfCheckVerdict judgeSelfCheck(const SelfCheckOutput& output, SelfCheckExpectation expectation,
                                              const QString& query);

// The figures of a run: its wall time and that of each stage, from the lines'
// arrival, and the cold and warm search times from their details.
[[nodiscard]] QString selfCheckFigures(const SelfCheckOutput& output, const QString& query);

}  // namespace quarn::test
