/*
 * Gives a recorder a sink that stores each write in a vector, then compares the exact bytes
 * written, the lines kept and the verdict. A test builds a RecordedOutput, feeds it through check,
 * keep or the callable from checker, and reads back writes, lines() or verdict(). Because the sink
 * adds one entry per call, a line sent in two pieces would show up as two entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuarnApp/SelfCheck/CheckRecorder.hpp"

namespace quarn {
namespace {

// A recorder whose writes are kept, one entry per write.
struct RecordedOutput {
    std::vector<std::string> writes;
    // The sink captures this, so a RecordedOutput must stay where it was built: a copy's recorder
    // would still write into the original's vector. writes is declared first so that it outlives
    // the recorder.
    CheckRecorder recorder{[this](std::string_view bytes) { writes.emplace_back(bytes); }};
};

TEST(CheckRecorder, WritesEachCheckAsOneLineInOneWrite) {
    struct Row {
        const char* name;
        bool passed;
        QString label;
        QString detail;
        std::string written;
    };
    // The expected text shows control characters spelled out, so a line feed inside a file name
    // cannot start a second line that reads as a FAIL of its own. Literals such as "\xfe" "b" are
    // split because a hex escape takes in all hex digits that follow, and b is one.
    const Row rows[] = {
        {"pass without detail", true, "menu built", "", "PASS  menu built\n"},
        {"fail with detail", false, "index opened", "no index file", "FAIL  index opened  \u2014 no index file\n"},
        {"a line feed in a file name", true, "search \"a\nFAIL  b\"", "1 results",
         "PASS  search \"a\\nFAIL  b\"  \u2014 1 results\n"},
        {"carriage return and tab", false, "x", "a\rb\tc", "FAIL  x  \u2014 a\\rb\\tc\n"},
        {"other controls and DEL", true, "bell\a", QString("nul") + QChar(0) + "esc\x1b" + "del\x7f",
         "PASS  bell\\x07  \u2014 nul\\x00esc\\x1Bdel\\x7F\n"},
        {"backslash and non-ASCII stay", true, "caf\u00e9 \\n \u2192", "", "PASS  caf\u00e9 \\n \u2192\n"},
        {"bytes that are not UTF-8", true, QString::fromUtf8("a\xff\xfe" "b"), "",
         "PASS  a\uFFFD\uFFFD" "b\n"},
        {"a lone surrogate", true, QString("a") + QChar(0xD800) + "b", "", "PASS  a\uFFFD" "b\n"},
        {"a surrogate pair stays", true, QString::fromUtf8("\xF0\x9F\x93\x84"), "", "PASS  \xF0\x9F\x93\x84\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordedOutput output;
        output.recorder.check(row.passed, row.label, row.detail);
        ASSERT_EQ(output.writes.size(), 1u);
        EXPECT_EQ(output.writes[0], row.written);
        // The kept line is the written one without its final line feed, which chopped(1) removes.
        EXPECT_EQ(output.recorder.lines(), QStringList{QString::fromStdString(row.written).chopped(1)});
    }
}

TEST(CheckRecorder, SummaryRepeatsEveryLineAndKeptLinesAppearOnlyThere) {
    RecordedOutput output;
    output.recorder.check(true, "search \"q\"", "2 results in 5 ms");
    output.recorder.keep("        a.pdf  [keyword\n]");
    output.recorder.check(true, "warm search", "3 ms");
    // Three calls but two writes: keep stores its line without sending it to the sink.
    ASSERT_EQ(output.writes.size(), 2u);
    output.recorder.writeSummary();
    ASSERT_EQ(output.writes.size(), 3u);
    // The summary is one write: a blank line, the three lines in call order, with the kept one's
    // line feed escaped too, and a closing blank line.
    EXPECT_EQ(output.writes[2],
              "\nPASS  search \"q\"  \u2014 2 results in 5 ms\n        a.pdf  [keyword\\n]\n"
              "PASS  warm search  \u2014 3 ms\n\n");
}

TEST(CheckRecorder, VerdictIsOneWhenAnyLineFailed) {
    struct Row {
        const char* name;
        std::vector<std::pair<bool, QString>> checks;
        int verdict;
    };
    // The third row fails first and passes afterwards, yet expects 1: a later pass does not clear
    // an earlier failure.
    const Row rows[] = {
        {"no checks", {}, 0},
        {"all pass", {{true, "tray status item"}, {true, "lottie: x"}, {true, "complete: y"}}, 0},
        {"a shell check fails", {{false, "tray status item"}, {true, "warm search"}}, 1},
        {"a sub-check fails last", {{true, "tray status item"}, {true, "lottie: x"}, {false, "complete: y"}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordedOutput output;
        for (const auto& [passed, label] : row.checks) output.recorder.check(passed, label, {});
        // A kept result line that happens to read "FAIL" is a file's name, not
        // a check, and is indented: it never decides the verdict.
        output.recorder.keep("        FAIL.txt  [filename]");
        EXPECT_EQ(output.recorder.verdict(), row.verdict);
    }
}

TEST(CheckRecorder, CheckerRecordsIntoTheSameLines) {
    RecordedOutput output;
    const CheckRecorder::Check check = output.recorder.checker();
    check(false, "lottie: a", "kept [\"x\"]");
    output.recorder.check(true, "b", {});
    EXPECT_EQ(output.recorder.lines(), (QStringList{"FAIL  lottie: a  \u2014 kept [\"x\"]", "PASS  b"}));
    EXPECT_EQ(output.recorder.verdict(), 1);
}

}  // namespace
}  // namespace quarn
