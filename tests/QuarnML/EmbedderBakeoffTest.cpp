/*
 * Checks the comparison of two embedders over one sample of indexed chunks: which chunks are
 * sampled, how probes are scored against them, and what a whole run logs and returns. A run draws
 * the sample, embeds it with the hashed token embedder and then with the transformer, and scores
 * each probe on both sides. Sampling and scoring are also tested by themselves, scoring on
 * hand-made vectors whose results can be worked out on paper. The full runs use a locally
 * installed model and an index filled by each test, so the setup must finish before run() is
 * called.
 */
#include "QuarnML/EmbedderBakeoff.hpp"

#include <gtest/gtest.h>

#include "Platform/ModelHub/ModelHubError.hpp"
#include "support/TestIndex.hpp"
#include "support/ModelHome.hpp"

namespace quarn {
namespace {

using Probe = EmbedderBakeoff::Probe;

// A text of more than 80 characters about `topic`.
std::string longText(const std::string& topic, int n) {
    // The fixed words alone come to 92 characters, so the text passes the 80 mark for any topic
    // and number.
    return "Notes number " + std::to_string(n) + " about " + topic +
           ", written down at length so that the chunk is long enough to be sampled.";
}

// `first` continues the numbering across files, so chunks 650 to 699 of a second file differ in
// number from 0 to 649 of the first.
std::vector<std::string> chunkTexts(const std::string& topic, int count, int first = 0) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(longText(topic, first + i));
    return texts;
}

class EmbedderBakeoffTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_.installEmbedder();
        // Keeps the hub client off the network, so a model missing from the local cache is an
        // error and not a download.
        home_.environment().set("HF_HUB_OFFLINE", "1");
    }

    // Returns the log lines in the order they were reported and hands the outcome back through
    // `result`. If run() throws, the lines are lost, so a test that expects an exception collects
    // its own.
    std::vector<std::string> runLogged(const std::vector<Probe>& probes, std::int64_t sampleSize,
                                       EmbedderBakeoff::Result& result) {
        std::vector<std::string> lines;
        result = EmbedderBakeoff(index_.store()).run(probes, sampleSize, [&](const std::string& line) {
            lines.push_back(line);
        });
        return lines;
    }

    test::ModelHome home_;
    test::TestIndex index_;
};

TEST_F(EmbedderBakeoffTest, SamplesLongChunksThenTheTargetsWithoutRepeats) {
    const auto general = index_.addFile("/home/u/general.txt", chunkTexts("gardening", 3));
    index_.addFile("/home/u/short.txt", {"too short for the general sample"});
    const auto target = index_.addFile("/home/u/Reports/budget.txt",
                                       {longText("budget", 0), "a target chunk of just over forty characters", "short"});
    // The size of 4 limits only the general part, which is why five rows come back. Targets are
    // matched as parts of the path, and budget.txt already has one chunk in the general part that
    // must not appear twice.
    const auto rows = EmbedderBakeoff(index_.store()).sample(4, {"Reports", "general"});
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(row.chunkID);
    // The general sample is the first 4 long chunks; the target adds its
    // chunk of just over 40 characters; "general" adds nothing new.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{general[0], general[1], general[2], target[0], target[1]}));
    EXPECT_EQ(rows[3].path, "/home/u/Reports/budget.txt");
    EXPECT_EQ(rows[3].text, longText("budget", 0));
}

TEST(EmbedderBakeoffStatsTest, ScoresRanksAndMedians) {
    const std::vector<float> query{1, 0};
    // Against the query {1, 0}, the vector {s, 0} has a dot product of exactly s. The expected
    // values depend on the scores being plain dot products: dividing by the lengths would turn
    // each of them into 1.
    const auto corpusOf = [](const std::vector<float>& scores) {
        std::vector<std::vector<float>> corpus;
        for (float s : scores) corpus.push_back({s, 0});
        return corpus;
    };
    struct Row {
        const char* name;
        std::vector<float> scores;
        std::vector<std::string> paths;
        std::optional<std::string> expect;
        double peak, median;
        std::optional<int> rank;
    };
    // Scores are ranked from high to low and the median is the entry at index count / 2. Five
    // scores sort to 0.9, 0.8, 0.7, 0.6, 0.5, so the median is 0.7 and "d" with 0.8 ranks second.
    // Four give index 2, again 0.7, with no averaging of the middle pair. The rank starts at 1 and
    // belongs to the best entry whose path contains the expected text.
    const std::vector<Row> rows{
        {"five scores", {0.7f, 0.9f, 0.5f, 0.8f, 0.6f}, {"a", "b", "c", "d", "e"}, "d", 0.9, 0.7, 2},
        {"four scores: index 2", {0.6f, 0.7f, 0.8f, 0.9f}, {"a", "b", "c", "d"}, std::nullopt, 0.9, 0.7, std::nullopt},
        {"expected file absent", {0.5f, 0.4f}, {"a", "b"}, "zzz", 0.5, 0.4, std::nullopt},
        {"ties keep corpus order", {0.5f, 0.5f}, {"/x/first", "/x/second"}, "/x/", 0.5, 0.5, 1},
        {"no corpus", {}, {}, "a", 0, 0, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = EmbedderBakeoff::cosineStats(query, corpusOf(row.scores), row.paths, row.expect, "p");
        EXPECT_EQ(outcome.label, "p");
        EXPECT_NEAR(outcome.peak, row.peak, 1e-6);
        EXPECT_NEAR(outcome.median, row.median, 1e-6);
        EXPECT_NEAR(outcome.gap(), row.peak - row.median, 1e-6);
        EXPECT_EQ(outcome.rankOfExpected, row.rank);
    }
}

TEST(EmbedderBakeoffStatsTest, LeavesOutVectorsOfAnotherLength) {
    // The first vector would score 1 if its extra element were ignored. Leaving it out gives a
    // peak of 0.5 and, at index 1 of two, a median of 0.25. Its path has to go with it: if the
    // paths slid along, "a" would be paired with 0.25 and get a rank.
    const std::vector<std::vector<float>> corpus{{1, 0, 0}, {0.25f, 0}, {0.5f, 0}};
    const auto outcome = EmbedderBakeoff::cosineStats({1, 0}, corpus, {"a", "b", "c"}, "a", "p");
    EXPECT_NEAR(outcome.peak, 0.5, 1e-9);
    EXPECT_NEAR(outcome.median, 0.25, 1e-9);
    EXPECT_EQ(outcome.rankOfExpected, std::nullopt);
}

TEST_F(EmbedderBakeoffTest, ComparesBothEmbeddersOnSevenHundredChunks) {
    index_.addFile("/home/u/garden.txt", chunkTexts("gardening and tomatoes", 650));
    index_.addFile("/home/u/Taxes/return.txt", chunkTexts("the yearly tax return", 50, 650));
    const std::vector<Probe> probes{
        {"taxes", "tax return", std::string("Taxes/")},
        {"plain", "tomatoes in the garden", std::nullopt},
        {"missing", "holiday", std::string("Holidays/")},
    };
    EmbedderBakeoff::Result result;
    const auto lines = runLogged(probes, 700, result);
    // One line for the sample, one for each embedder and two for progress. Progress appears at 0
    // and 640 but not at 700, so another corpus size may change this count and the indices below.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "  corpus sample: 700 chunks (targets included)");
    // rfind with position 0 tests for a prefix. The milliseconds vary from run to run, so the full
    // line is compared further down with the time stored in the result.
    EXPECT_EQ(lines[1].rfind("  HashedTokenEmbedding: 700 vectors, ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "    embedded 0/700");
    EXPECT_EQ(lines[3], "    embedded 640/700");
    EXPECT_EQ(lines[4], "  intfloat/multilingual-e5-small: 700 vectors, " + std::to_string(result.mlxMS) + " ms");
    EXPECT_EQ(lines[1], "  HashedTokenEmbedding: 700 vectors, " + std::to_string(result.appleMS) + " ms");

    for (const auto* outcomes : {&result.apple, &result.mlx}) {
        ASSERT_EQ(outcomes->size(), 3u);
        EXPECT_EQ((*outcomes)[0].label, "taxes");
        // Only the presence of a rank is checked, since its value depends on the embedder. The
        // other two probes have none: one expects no file, and no path contains "Holidays/".
        EXPECT_TRUE((*outcomes)[0].rankOfExpected.has_value());
        EXPECT_EQ((*outcomes)[1].rankOfExpected, std::nullopt);
        EXPECT_EQ((*outcomes)[2].rankOfExpected, std::nullopt);
        for (const auto& outcome : *outcomes) EXPECT_GE(outcome.peak, outcome.median);
    }
}

TEST_F(EmbedderBakeoffTest, AnEmptyCorpusScoresZero) {
    EmbedderBakeoff::Result result;
    const auto lines = runLogged({{"p", "anything at all", std::string("x")}}, 10, result);
    // With nothing to embed there are no progress lines, but both embedders still report and every
    // probe still gets an outcome, with zeros and no rank.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "  corpus sample: 0 chunks (targets included)");
    EXPECT_EQ(lines[1].rfind("  HashedTokenEmbedding: 0 vectors, ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("  intfloat/multilingual-e5-small: 0 vectors, ", 0), 0u);
    for (const auto* outcomes : {&result.apple, &result.mlx}) {
        ASSERT_EQ(outcomes->size(), 1u);
        EXPECT_EQ((*outcomes)[0].peak, 0);
        EXPECT_EQ((*outcomes)[0].median, 0);
        EXPECT_EQ((*outcomes)[0].rankOfExpected, std::nullopt);
    }
}

TEST_F(EmbedderBakeoffTest, ATransformerThatCannotLoadEndsTheRun) {
    // With the cache gone and the hub offline, the transformer has nowhere to load from.
    home_.removeHubCache();
    index_.addFile("/home/u/garden.txt", chunkTexts("gardening", 3));
    std::vector<std::string> lines;
    // The error leaves run() without a result, even though the first embedder has already finished
    // by then.
    EXPECT_THROW((void)EmbedderBakeoff(index_.store()).run({{"p", "garden", std::nullopt}}, 10,
                                                           [&](const std::string& line) { lines.push_back(line); }),
                 ModelHubError);
    EXPECT_EQ(lines.size(), 2u);  // the sample and the system embedder's lines
}

}  // namespace
}  // namespace quarn
