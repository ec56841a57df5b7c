/*
 * Runs the pass that moves the chunks of an index into one target vector space, "e5", and checks
 * its report, its progress calls and the vectors left behind. Most tests use a fake embedder
 * behind the real bridge, so they can decide what each call answers; two use the real embedder
 * class. The data goes from the index through the pass to the embedder in batches, and back into
 * the same index. Old vectors of other spaces are swept at the end, provided no chunk fell short.
 */
#include "QuarnML/ReembedPass.hpp"

#include <gtest/gtest.h>

#include "FakeTextEmbedder.hpp"
#include "Platform/ModelHub/ModelHubError.hpp"
#include "support/FloatCompare.hpp"
#include "support/ModelHome.hpp"
#include "support/TestIndex.hpp"

namespace quarn {
namespace {

using Progress = std::pair<std::int64_t, std::int64_t>;
using Rows = test::FakeTextEmbedder::Rows;

// Texts are numbered from 0, so `numberedTexts(2, "chunk")` gives "chunk 0" and "chunk 1". The
// numbers let a test see which chunks went into which batch.
std::vector<std::string> numberedTexts(int count, const std::string& stem) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(stem + " " + std::to_string(i));
    return texts;
}

class ReembedPassTest : public ::testing::Test {
protected:
    // A pass over the index with an inner embedder answering `answer`.
    ReembedPass::Report runWith(test::FakeTextEmbedder::Answer answer, int batchSize) {
        // Kept in the fixture rather than in a local, so a test can read the recorded batches
        // after the pass is gone.
        fake_ = std::make_shared<test::FakeTextEmbedder>(std::move(answer));
        ReembedPass pass(index_.store(), std::make_shared<MLXEmbedderBridge>(fake_, "e5"), "e5");
        // A test may run twice; without this the second run's progress would be appended to the
        // first's.
        progress_.clear();
        return pass.run(batchSize, [&](std::int64_t covered, std::int64_t total) {
            progress_.emplace_back(covered, total);
        });
    }

    test::TestIndex index_;
    std::shared_ptr<test::FakeTextEmbedder> fake_;
    std::vector<Progress> progress_;
};

TEST_F(ReembedPassTest, MovesEveryChunkIntoTheTargetSpaceWithTheRealModel) {
    test::ModelHome home;
    home.installEmbedder();
    const auto ids = index_.addFile("/home/u/notes.txt", {"meeting notes", "holiday photos", "tax return"}, "Latn");
    auto inner = std::make_shared<MLXTextEmbedder>(test::ModelHome::kEmbedderID, false);
    inner->setLocalOnly(true);
    const auto bridge = std::make_shared<MLXEmbedderBridge>(inner, "e5");
    // Three chunks in batches of 2 make one full batch and one of a single text, so both shapes go
    // through the real model.
    const auto report = ReembedPass(index_.store(), bridge, "e5").run(2);
    EXPECT_EQ(report.chunks, 3);
    EXPECT_EQ(report.embedded, 3);
    EXPECT_EQ(report.shortfall, 0);
    EXPECT_GT(report.elapsed, 0);
    EXPECT_EQ(bridge->dimension(), int(home.encoder().hiddenSize));
    EXPECT_EQ(index_.vectorCount(), 3);
    EXPECT_EQ(index_.vectorCount("e5"), 3);
    const auto matrix = index_.store().loadVectorMatrix("e5");
    // Rows must come in the order of the ids, because the comparison below takes the last row to
    // be "tax return", the last text added.
    ASSERT_EQ(matrix.ids, ids);
    const auto expected = inner->embedOne("tax return", MLXTextEmbedder::Role::passage);
    ASSERT_TRUE(expected);
    // The pass embeds in batches, the text alone here: the same vector within
    // rounding.
    const std::vector<float> stored(matrix.matrix.end() - matrix.dim, matrix.matrix.end());
    EXPECT_TRUE(test::componentsWithin(stored, *expected, test::kUnitVectorTolerance));
}

TEST_F(ReembedPassTest, ReportsProgressPerBatch) {
    index_.addFile("/home/u/a.txt", numberedTexts(10, "chunk"));
    const auto report = runWith([](std::size_t, const auto& texts) { return test::FakeTextEmbedder::lengthRows(texts); },
                                4);
    // Ten chunks in batches of 4 split into 4, 4 and 2. The first number is the running total of
    // chunks covered, hence 4, 8, 10, and the last call reaches the total.
    EXPECT_EQ(progress_, (std::vector<Progress>{{4, 10}, {8, 10}, {10, 10}}));
    EXPECT_EQ(report.chunks, 10);
    EXPECT_EQ(report.embedded, 10);
    const auto batches = fake_->batches();
    ASSERT_EQ(batches.size(), 4u);  // the dimension probe, then three batches
    EXPECT_EQ(batches[0], std::vector<std::string>{"dimension probe"});
    EXPECT_EQ(batches[1], (std::vector<std::string>{"chunk 0", "chunk 1", "chunk 2", "chunk 3"}));
    EXPECT_EQ(batches[3], (std::vector<std::string>{"chunk 8", "chunk 9"}));
}

// Chunks that already have a vector in the target space are not selected, so `chunks` is 0
// although the index holds three, and the progress callback is not called.
TEST_F(ReembedPassTest, AnIndexAlreadyInTheSpaceEmbedsNothing) {
    index_.addFile("/home/u/a.txt", numberedTexts(3, "chunk"), "e5");
    const auto report = runWith([](std::size_t, const auto& texts) { return test::FakeTextEmbedder::lengthRows(texts); },
                                4);
    EXPECT_EQ(report.chunks, 0);
    EXPECT_EQ(report.embedded, 0);
    EXPECT_EQ(report.straysRemoved, 0);
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(index_.vectorCount("e5"), 3);
}

TEST_F(ReembedPassTest, AChunkWithAnOldVectorEndsWithOneInTheTargetSpace) {
    const auto ids = index_.addFile("/home/u/a.txt", {"old", "older"}, "Latn");
    const auto report = runWith([](std::size_t, const auto& texts) { return test::FakeTextEmbedder::lengthRows(texts); },
                                8);
    EXPECT_EQ(report.embedded, 2);
    // The total stays at 2 because the new vector takes the place of the old one; a count of 4
    // would mean both were kept.
    EXPECT_EQ(index_.vectorCount(), 2);
    for (const auto id : ids) EXPECT_EQ(index_.spaceOf(id), "e5");
}

// A complete pass sweeps vectors of other spaces, such as one an indexer
// wrote meanwhile for a chunk that came after the selection.
TEST_F(ReembedPassTest, ACompletePassSweepsTheOtherSpaces) {
    index_.addFile("/home/u/a.txt", numberedTexts(3, "chunk"), "Latn");
    fake_ = std::make_shared<test::FakeTextEmbedder>(
        [](std::size_t, const auto& texts) { return test::FakeTextEmbedder::lengthRows(texts); });
    // Built by hand instead of through runWith(), since this test needs a progress callback that
    // writes to the index.
    ReembedPass pass(index_.store(), std::make_shared<MLXEmbedderBridge>(fake_, "e5"), "e5");
    std::vector<std::int64_t> late;
    // With three chunks and a batch size of 3 the callback runs once, after the selection and
    // before the sweep. The late chunk is thus not among the 3 counted, but its "Cyrl" vector is
    // the one stray removed. It ends without a vector, to be picked up by a later run.
    const auto report = pass.run(3, [&](std::int64_t, std::int64_t) {
        late = index_.addFile("/home/u/late.txt", {"written meanwhile"}, "Cyrl");
    });
    EXPECT_EQ(report.chunks, 3);
    EXPECT_EQ(report.embedded, 3);
    EXPECT_EQ(report.straysRemoved, 1);
    EXPECT_EQ(index_.spaceOf(late.front()), std::nullopt);
    EXPECT_EQ(index_.vectorCount(), 3);
}

// Regression: a model that loads but yields nothing made the pass delete
// every vector of the index and report success.
TEST_F(ReembedPassTest, AModelThatYieldsNothingKeepsEveryOldVector) {
    index_.addFile("/home/u/a.txt", numberedTexts(6, "chunk"), "Latn");
    // The fake gives no rows to any call, the dimension probe included. All 6 chunks then count as
    // shortfall, which holds back the sweep and leaves the old vectors searchable.
    const auto report = runWith([](std::size_t, const auto&) { return Rows{}; }, 4);
    EXPECT_EQ(report.chunks, 6);
    EXPECT_EQ(report.embedded, 0);
    EXPECT_EQ(report.shortfall, 6);
    EXPECT_EQ(report.straysRemoved, 0);
    EXPECT_TRUE(progress_.empty());
    EXPECT_EQ(index_.vectorCount("Latn"), 6);
}

TEST_F(ReembedPassTest, ASkippedBatchSkipsTheSweepAndALaterRunFinishes) {
    const auto ids = index_.addFile("/home/u/a.txt", numberedTexts(10, "chunk"), "Latn");
    // Call 0 is the dimension probe; call 2 is the second batch.
    const auto report = runWith(
        [](std::size_t call, const auto& texts) {
            // One row for four texts cannot be matched to its chunks, so the pass drops the whole
            // batch rather than store a vector under the wrong chunk.
            return call == 2 ? Rows(1, {1.0f}) : test::FakeTextEmbedder::lengthRows(texts);
        },
        4);
    // The skipped batch makes no progress call of its own, but its chunks count as covered: the
    // numbers jump from 4 to 10 when the last two chunks are done.
    EXPECT_EQ(progress_, (std::vector<Progress>{{4, 10}, {10, 10}}));
    EXPECT_EQ(report.embedded, 6);
    EXPECT_EQ(report.shortfall, 4);
    EXPECT_EQ(report.straysRemoved, 0);
    // Indices 4 to 7 are the second batch. Their old vectors survive because a shortfall of 4
    // holds back the sweep.
    for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(index_.spaceOf(ids[i]), "Latn");

    // The second run selects just the chunks still outside "e5", the 4 left over, so an
    // interrupted move resumes without embedding the other 6 again.
    const auto again = runWith([](std::size_t, const auto& texts) { return test::FakeTextEmbedder::lengthRows(texts); },
                               4);
    EXPECT_EQ(again.chunks, 4);
    EXPECT_EQ(again.embedded, 4);
    EXPECT_EQ(again.shortfall, 0);
    EXPECT_EQ(index_.vectorCount("e5"), 10);
}

TEST_F(ReembedPassTest, AnEmptyVectorSkipsItsChunkOnly) {
    const auto ids = index_.addFile("/home/u/a.txt", {"fine", "EMPTY", "also fine"}, "Latn");
    const auto report = runWith(
        [](std::size_t, const std::vector<std::string>& texts) {
            auto rows = test::FakeTextEmbedder::lengthRows(texts);
            // Only the row's content is cleared. The number of rows still equals the number of
            // texts, so the batch is accepted and the one empty vector is skipped, unlike a batch
            // with a wrong row count.
            for (std::size_t i = 0; i < texts.size(); ++i)
                if (texts[i] == "EMPTY") rows[i].clear();
            return rows;
        },
        8);
    EXPECT_EQ(report.embedded, 2);
    EXPECT_EQ(report.shortfall, 1);
    EXPECT_EQ(index_.spaceOf(ids[0]), "e5");
    EXPECT_EQ(index_.spaceOf(ids[1]), "Latn");
    // Coverage counts the chunks handled, not the vectors stored, so it reaches 3 of 3 with one
    // shortfall.
    EXPECT_EQ(progress_, (std::vector<Progress>{{3, 3}}));
}

TEST_F(ReembedPassTest, ALoadFailureEndsThePassBeforeAnyChange) {
    test::ModelHome home;  // no model on disk
    index_.addFile("/home/u/a.txt", {"chunk"}, "Latn");
    auto inner = std::make_shared<MLXTextEmbedder>(test::ModelHome::kEmbedderID, false);
    // With local loading the absent model surfaces as an error from run() instead of starting a
    // download.
    inner->setLocalOnly(true);
    ReembedPass pass(index_.store(), std::make_shared<MLXEmbedderBridge>(inner, "e5"), "e5");
    EXPECT_THROW(pass.run(4), ModelHubError);
    EXPECT_EQ(index_.vectorCount("Latn"), 1);
}

TEST_F(ReembedPassTest, RefusesABatchSizeBelowOne) {
    fake_ = std::make_shared<test::FakeTextEmbedder>([](std::size_t, const auto&) { return Rows{}; });
    ReembedPass pass(index_.store(), std::make_shared<MLXEmbedderBridge>(fake_, "e5"), "e5");
    // No file was added to the index, so the refusal comes from the argument alone and not from
    // having work to do.
    EXPECT_THROW(pass.run(0), std::invalid_argument);
}

TEST(ReembedPassReportTest, PerChunkMillisecondsTruncate) {
    struct Row {
        double elapsed;
        std::int64_t embedded;
        std::int64_t expected;
    };
    // Seconds times 1000 divided by the embedded count, cut and not rounded: 1.2345 s over 10
    // chunks is 123.45, so 123, and 0.0099 s over 3 is 3.3, so 3. A count of zero or less yields 0
    // instead of a division.
    for (const Row& row : std::vector<Row>{{1.2345, 10, 123}, {0.0099, 3, 3}, {5.0, 0, 0}, {5.0, -1, 0}, {0.0004, 1, 0}}) {
        SCOPED_TRACE(row.elapsed);
        ReembedPass::Report report;
        report.elapsed = row.elapsed;
        report.embedded = row.embedded;
        EXPECT_EQ(report.perChunkMS(), row.expected);
    }
}

}  // namespace
}  // namespace quarn
