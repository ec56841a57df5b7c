/*
 * Pins down two things about SetupStage: when two stages compare equal, and which position and
 * preparing flag each case has. Both tests walk a table of rows, so covering a new case or field
 * means adding a row rather than new logic.
 */
#include "QuarnApp/SetupStage.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quarn {
namespace {

using namespace SetupStages;

TEST(SetupStage, EqualExactlyWhenCaseAndEveryValueAgree) {
    // The equality rows vary one value at a time. Each of Indexing's five values has a row in
    // which it alone differs, so a comparison that skipped a field would fail under that field's
    // name.
    struct Row {
        const char* name;
        SetupStage left, right;
        bool equal;
    };
    const std::vector<Row> rows{
        {"a fraction above 1 is kept", Downloading{"Language understanding", 1.25},
         Downloading{"Language understanding", 1.25}, true},
        {"a fraction above 1 is not clamped", Downloading{"Language understanding", 1.25},
         Downloading{"Language understanding", 1.0}, false},
        {"model by content", Downloading{"Image understanding", 0.5}, Downloading{"Language understanding", 0.5},
         false},
        {"indexing, same", Indexing{"Documents", 3, 10, 1, 2}, Indexing{"Documents", 3, 10, 1, 2}, true},
        {"indexing, processed", Indexing{"Documents", 3, 10, 1, 2}, Indexing{"Documents", 4, 10, 1, 2}, false},
        {"indexing, scanned", Indexing{"Documents", 3, 10, 1, 2}, Indexing{"Documents", 3, 11, 1, 2}, false},
        {"indexing, folder index", Indexing{"Documents", 3, 10, 1, 2}, Indexing{"Documents", 3, 10, 2, 2}, false},
        {"indexing, folder count", Indexing{"Documents", 3, 10, 1, 2}, Indexing{"Documents", 3, 10, 1, 3}, false},
        {"indexing, folder", Indexing{"Documents", 3, 10, 1, 2}, Indexing{"Desktop", 3, 10, 1, 2}, false},
        {"finished", Finished{12}, Finished{12}, true},
        {"finished, files", Finished{12}, Finished{0}, false},
        {"failed", Failed{"No space left"}, Failed{"No space left"}, true},
        {"failed, message", Failed{"No space left"}, Failed{"Cancelled"}, false},
        {"not started", NotStarted{}, NotStarted{}, true},
        {"different cases", Finished{0}, NotStarted{}, false},
        {"NaN fraction is unequal to itself", Downloading{"m", std::numeric_limits<double>::quiet_NaN()},
         Downloading{"m", std::numeric_limits<double>::quiet_NaN()}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.left == row.right, row.equal);
        // Checked in both directions, so an operator that depended on which side a stage stands on
        // would fail.
        EXPECT_EQ(row.right == row.left, row.equal);
    }
}

// The position in this table is also the expected index(): Downloading is 0, Indexing 1 and
// NotStarted 4. Reordering the cases of SetupStage breaks this test even when isPreparing still
// answers correctly.
TEST(SetupStage, CasesComeInTheirOrderAndOnlyDownloadingAndIndexingPrepare) {
    const std::vector<std::pair<SetupStage, bool>> stages{
        {Downloading{"Language understanding", 0.1}, true},
        {Indexing{"Documents", 0, 0, 1, 1}, true},
        {Finished{3}, false},
        {Failed{"x"}, false},
        {NotStarted{}, false},
    };
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(stages[i].first.index(), i);
        EXPECT_EQ(isPreparing(stages[i].first), stages[i].second) << i;
    }
}

}  // namespace
}  // namespace quarn
