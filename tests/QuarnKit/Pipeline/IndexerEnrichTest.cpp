// The scene-label chunk of the store write and the enrichment pass.
#include <gtest/gtest.h>

#include "IndexerFixture.hpp"
#include "support/FakeImageAnalysis.hpp"
#include "support/FakeLanguageModel.hpp"
#include "support/ImageFixtures.hpp"

namespace quarn {
namespace {

using IndexerPasses = test::IndexerFixture;
using Reply = test::FakeLanguageModel::Reply;
namespace fs = std::filesystem;

// The scripted model reply. The entities go in as a JSON array and are read back from the
// enrichment table as one string, "Ada; Lin".
const nlohmann::json kFacts = {{"title", "Garden report"},
                               {"docType", "report"},
                               {"summary", "How the garden grew."},
                               {"entities", nlohmann::json::array({"Ada", "Lin"})}};

// The recognizer returns no lines, so the picture has no body text and the labels alone make its
// chunk. Neither fake is handed to the indexer, so both have to exist before indexTree() runs.
TEST_F(IndexerPasses, APictureWithLabelsGetsOneSceneChunkEmbeddedByTheIndexersOwnEmbedder) {
    test::FakeTextRecognition recognition([](int, const Bitmap&) { return test::linesOf({}); });
    test::FakeImageClassification classification([](int) {
        return std::vector<ClassificationObservation>{{"cat", 0.9f}, {"sofa", 0.8f}};
    });
    const fs::path photo =
        tree.write("photo.png", test::encodeImage(test::bitmapOfText("", 64, 64), test::ImageFormat::Png));

    const IndexReport report = indexTree();
    EXPECT_EQ(report.indexed, 1);
    // The picture counts as an OCR file although no text was recognized in it.
    EXPECT_EQ(report.ocrFiles, 1);
    EXPECT_EQ(report.chunks, 1);
    EXPECT_EQ(report.vectors, 1);
    auto rows = store.db().query(
        "SELECT c.ord, c.source, c.text, f.tier, f.scene_labels, f.uttype FROM chunks c "
        "JOIN files f ON f.id = c.file_id WHERE f.path = ?;",
        {photo.string()}, [](const Statement& r) {
            return std::tuple(r.integer(0), r.text(1), r.text(2), r.integer(3), r.text(4), r.text(5));
        });
    ASSERT_EQ(rows.size(), 1u);
    // The labels are joined with a comma and a space in the classifier's order, and the same
    // string is stored in the chunk and in the file row. The tier stays 0 even though the file has
    // a chunk: labels alone do not raise it as body text does.
    EXPECT_EQ(rows[0], std::tuple(std::int64_t{9000}, std::string("scene"), std::string("cat, sofa"),
                                  std::int64_t{0}, std::string("cat, sofa"), std::string("public.png")));
    const auto calls = embedder->calls();
    ASSERT_EQ(calls.size(), 1u);
    // Instance 0 is the fixture's own embedder. Body chunks are embedded by worker instances,
    // which are numbered from 1, so this separates the two paths.
    EXPECT_EQ(calls[0].instance, 0);
    EXPECT_EQ(calls[0].text, "cat, sofa");
    EXPECT_EQ(calls[0].hint, "Latn");
}

class EnrichmentPass : public test::IndexerFixture {
protected:
    // Enrichment takes both the option and an Enricher built over the model. The model is read
    // when this is called, so a test has to script or replace it first. Each progress report is
    // copied into the caller's vector, which keeps the intermediate counts.
    IndexReport indexWithEnrichment(std::vector<IndexReport>& progress) {
        IndexOptions options;
        options.enrich = true;
        return makeIndexer(options, std::make_shared<Enricher>(model))
            ->index(tree.path(), [&progress](const IndexReport& r) { progress.push_back(r); });
    }

    // A test may put another fake here, but replies scripted on the old one do not carry over.
    std::shared_ptr<test::FakeLanguageModel> model = std::make_shared<test::FakeLanguageModel>();
};

// Replies are handed out in the order they were scripted, not matched to a file. The test
// therefore depends on the order in which the pass visits the files, which the modification times
// fix.
TEST_F(EnrichmentPass, StoresFactsRaisesTheTierAndCountsFailures) {
    const fs::path good = tree.write("good.txt", "The garden cooperative grew many vegetables this year.");
    const fs::path bad = tree.write("bad.txt", "Nothing but a refusal comes back for this document text.");
    const fs::path tiny = tree.write("tiny.txt", "Twenty characters!!!");  // exactly 20
    // With these times bad.txt is visited before good.txt, so the refusal goes to bad.txt and the
    // facts to good.txt. Left to the write times, the files could swap replies.
    setModified(good, 1'700'000'000);
    setModified(bad, 1'700'000'500);  // newest first: the failure comes first
    setModified(tiny, 1'600'000'000);
    model->script(Reply::error(GenerationError::Kind::refusal));
    model->script(Reply::content(kFacts));

    std::vector<IndexReport> progress;
    const IndexReport report = indexWithEnrichment(progress);
    EXPECT_EQ(model->requests().size(), 2u);  // the 20-character text is not sent
    EXPECT_EQ(report.enriched, 1);
    EXPECT_EQ(report.enrichedHeuristic, 0);
    // A refusal is counted under the key "error", the same word that is stored as the row's
    // status.
    EXPECT_EQ(report.enrichFailures, (std::map<std::string, int>{{"error", 1}}));

    // Tier 2 marks a file whose facts were stored. The refused file keeps tier 1, which it got
    // from its text, so a failed enrichment takes nothing away from it.
    EXPECT_EQ(count("SELECT tier FROM files WHERE path = ?;", {good.string()}), 2);
    EXPECT_EQ(count("SELECT tier FROM files WHERE path = ?;", {bad.string()}), 1);
    auto facts = store.db().query(
        "SELECT e.title, e.summary, e.doc_type, e.entities, e.status FROM enrichment e "
        "JOIN files f ON f.id = e.file_id ORDER BY f.path;",
        {}, [](const Statement& r) {
            return std::tuple(r.textOrNil(0), r.textOrNil(1), r.textOrNil(2), r.textOrNil(3), r.text(4));
        });
    using Row = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                           std::optional<std::string>, std::string>;
    // Ordered by path, bad.txt comes before good.txt. A failure leaves a row with a status and no
    // facts, while tiny.txt has no row because it was not sent.
    EXPECT_EQ(facts, (std::vector<Row>{
                         Row{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "error"},
                         Row{"Garden report", "How the garden grew.", "report", "Ada; Lin", "ok"},
                     }));
    // Two calls before the window, one for the first pass result (0 is a
    // multiple of 5), none for the second.
    ASSERT_EQ(progress.size(), 3u);
    // This report was made after the refusal of bad.txt and before good.txt succeeded, so it shows
    // one failure and 0 enriched where the final report has 1.
    EXPECT_EQ(progress[2].enrichFailures.size(), 1u);
    EXPECT_EQ(progress[2].enriched, 0);
}

// Enrichment is switched on here and the text is long enough to send. The unavailable model alone
// stops the pass, and the file is still indexed.
TEST_F(EnrichmentPass, DoesNothingWhenTheModelIsUnavailable) {
    model = test::FakeLanguageModel::unavailable("model not ready");
    tree.write("good.txt", "The garden cooperative grew many vegetables this year.");
    std::vector<IndexReport> progress;
    const IndexReport report = indexWithEnrichment(progress);
    EXPECT_EQ(report.indexed, 1);
    // An unavailable model is not a failure of the file: nothing is counted and no error row is
    // written.
    EXPECT_EQ(report.enrichFailures.size(), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM enrichment;"), 0);
}

}  // namespace
}  // namespace quarn
