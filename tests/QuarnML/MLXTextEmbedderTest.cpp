/*
 * Checks MLXTextEmbedder from raw text to finished vector, against a tiny encoder whose reference
 * embedding is computed separately. A text is cut and given its role prefix by prepare(),
 * tokenized, padded into a rectangle by batch(), and run through the encoder to a vector of length
 * one. The fixture installs the model files in a private hub cache and reads the same tokenizer
 * from there, so a reference starts from the token ids the embedder should see. The remaining
 * tests cover loading, unloading, failure, downloads, memory and concurrent callers.
 */
#include "QuarnML/MLXTextEmbedder.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "Platform/ModelHub/ModelHubError.hpp"
#include "Platform/Tensor/BufferPool.hpp"
#include "Platform/Tokenizers/PretrainedTokenizer.hpp"
#include "QuarnML/MLXMemory.hpp"
#include "support/FakeHub.hpp"
#include "support/FloatCompare.hpp"
#include "support/ModelFiles.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Role = MLXTextEmbedder::Role;

// The two ids name the same files. What differs is the "e5" in the id, which decides whether
// prepare() puts "query: " or "passage: " before the text.
const std::string kE5 = "test/tiny-e5";
const std::string kPlain = "test/tiny-bert";

// The double-precision reference against float arithmetic: a forward pass of
// the tiny encoder in float keeps about five digits.
constexpr double kReferenceTolerance = 1e-4;

// A home folder and hub cache of its own, in local-only mode, holding the same
// tiny model under an "e5" id and a plain id.
class MLXTextEmbedderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is set before an embedder exists, and HF_HOME and HF_ENDPOINT are
        // cleared, so that settings of the machine running the tests cannot redirect the cache or
        // the hub.
        environment_.set("HOME", (dir_.path() / "home").string());
        environment_.set("HF_HUB_CACHE", (dir_.path() / "hub").string());
        environment_.set("HF_HUB_OFFLINE", "1");
        environment_.unset("HF_HOME");
        environment_.unset("HF_ENDPOINT");
        const auto files = test::embeddingModelFiles(encoder_);
        snapshot_ = test::installInHubCache(dir_.path() / "hub", kE5, test::fakeHash("e5"), files);
        test::installInHubCache(dir_.path() / "hub", kPlain, test::fakeHash("plain"), files);
        tokenizer_ = PretrainedTokenizer::fromFolder(snapshot_, true);
    }

    // Adds no role prefix: a caller comparing with an e5 embedder must write it into the text, as
    // in "passage: " + text.
    std::vector<std::int32_t> ids(const std::string& text) const { return tokenizer_->encode(text, true); }

    // Declared first and so destroyed last, after the members that point into it.
    test::TempDir dir_;
    test::ScopedEnvironment environment_;
    test::TinyEncoder encoder_ = test::tinyEncoder();
    fs::path snapshot_;
    std::unique_ptr<PretrainedTokenizer> tokenizer_;
};

TEST_F(MLXTextEmbedderTest, MatchesTheReferenceForEveryTextInOrder) {
    MLXTextEmbedder embedder(kE5, false);
    // The lengths differ, so a shared batch has to pad the first text.
    const std::vector<std::string> texts{"the quick brown fox", "holiday photos from the beach and the mountains"};
    const auto rows = embedder.embed(texts, Role::passage);
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        ASSERT_EQ(rows[i].size(), encoder_.hiddenSize);
        EXPECT_TRUE(test::componentsWithin(rows[i], encoder_.referenceEmbedding(ids("passage: " + texts[i])),
                                           kReferenceTolerance));
        // The sum of squares is compared with 1 without taking a root, since a vector has length
        // one exactly when its squares add up to one.
        double norm = 0;
        for (float v : rows[i]) norm += double(v) * v;
        EXPECT_NEAR(norm, 1.0, 1e-5);
    }
    const auto query = embedder.embedOne("the quick brown fox", Role::query);
    ASSERT_TRUE(query);
    EXPECT_TRUE(test::componentsWithin(*query, encoder_.referenceEmbedding(ids("query: the quick brown fox")),
                                       kReferenceTolerance));
}

TEST_F(MLXTextEmbedderTest, AModelWithoutE5InItsIDGetsNoPrefix) {
    MLXTextEmbedder embedder(kPlain, false);
    const auto row = embedder.embedOne("meeting notes", Role::query);
    ASSERT_TRUE(row);
    EXPECT_TRUE(test::componentsWithin(*row, encoder_.referenceEmbedding(ids("meeting notes")), kReferenceTolerance));
    // Neither role adds a prefix to a plain id.
    EXPECT_EQ(embedder.prepare("meeting notes", Role::passage), "meeting notes");
}

// Regression: padding with the end token, masking by id and pooling without a
// mask made a text's vector depend on the longest text of its batch, so a
// query embedded alone did not match the same text embedded among others.
TEST_F(MLXTextEmbedderTest, ATextsVectorDoesNotDependOnItsBatch) {
    MLXTextEmbedder embedder(kE5, false);
    std::string longText;
    // 30 repeats of 46 characters make 1380, which stays under the 2000-character cut while
    // forcing long padding on the two short texts beside it.
    for (int i = 0; i < 30; ++i) longText += "search your own files by meaning and by words ";
    const auto alone = embedder.embedOne("meeting notes", Role::query);
    const auto batched = embedder.embed({longText, "meeting notes", "fox"}, Role::query);
    ASSERT_TRUE(alone);
    ASSERT_EQ(batched.size(), 3u);
    EXPECT_TRUE(test::componentsWithin(*alone, batched[1], test::kUnitVectorTolerance));
}

// A call wider than one forward pass runs several: every text still gets its
// own row, in order, as it gets it alone.
TEST_F(MLXTextEmbedderTest, ACallWiderThanAPassGivesEveryTextItsOwnRowInOrder) {
    MLXTextEmbedder embedder(kE5, false);
    const std::vector<std::string> words{"fox", "meeting notes", "holiday photos", "tax office", "lazy dog"};
    std::vector<std::string> texts;
    // Six texts more than one pass holds, so the call needs a further, partly filled pass.
    // Neighbours differ: text 0 is "fox and the beach", text 1 "meeting notes", and the pattern
    // repeats after 15 texts, so a shifted row does not match its text.
    for (std::size_t i = 0; i < BertEncoder::kWidestBatch + 6; ++i)
        texts.push_back(words[i % words.size()] + (i % 3 ? "" : " and the beach"));
    const auto rows = embedder.embed(texts, Role::passage);
    ASSERT_EQ(rows.size(), texts.size());
    // The first two rows, the rows on both sides of the seam between passes, and the last one,
    // where an offset error would show.
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, BertEncoder::kWidestBatch - 1, BertEncoder::kWidestBatch,
                                texts.size() - 1}) {
        SCOPED_TRACE(i);
        const auto alone = embedder.embedOne(texts[i], Role::passage);
        ASSERT_TRUE(alone);
        EXPECT_TRUE(test::componentsWithin(rows[i], *alone, test::kUnitVectorTolerance));
    }
}

TEST_F(MLXTextEmbedderTest, MemoryReturnsToTheBoundAfterABatchAndToNothingAfterTheRelease) {
    // Counted by the pool, not by the process's resident size, which the
    // allocator and the test framework blur.
    MLXTextEmbedder embedder(kE5, false);
    // Loaded up front so that the baseline taken below already includes the weights; otherwise the
    // load inside embed() would look like a leak.
    embedder.load();
    BufferPool& pool = BufferPool::shared();
    const std::size_t savedLimit = pool.cacheLimit();
    pool.setCacheLimit(4096);  // far below one batch's working set
    const std::size_t weights = pool.inUseBytes();
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) texts.push_back("notes from meeting " + std::to_string(i) + " about the budget");
    EXPECT_EQ(embedder.embed(texts, Role::passage).size(), texts.size());
    // Back to the baseline: the working buffers have gone back to the pool, and the returned rows
    // hold none of them.
    EXPECT_EQ(pool.inUseBytes(), weights);
    EXPECT_LE(pool.cachedBytes(), pool.cacheLimit());
    MLXMemory::releaseCache();
    EXPECT_EQ(pool.cachedBytes(), 0u);
    // The checks above are EXPECT, which carry on after a failure, so a failed one does not leave
    // the small limit behind for later tests.
    pool.setCacheLimit(savedLimit);
}

TEST_F(MLXTextEmbedderTest, ConcurrentCallersShareOneEmbedder) {
    // Not loaded beforehand, so the four callers also meet at the first load.
    MLXTextEmbedder embedder(kE5, false);
    const std::vector<std::string> texts{"tax office", "holiday photos", "project review", "lazy dog"};
    // Sized before the threads start: each one writes its own element, and the vector never
    // reallocates under them, so no lock is needed.
    std::vector<std::optional<std::vector<float>>> rows(texts.size());
    {
        // A jthread joins when destroyed, so the end of this block waits for the callers before
        // the rows are read.
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < texts.size(); ++i)
            callers.emplace_back([&, i] { rows[i] = embedder.embedOne(texts[i], Role::passage); });
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        ASSERT_TRUE(rows[i]);
        EXPECT_TRUE(test::componentsWithin(*rows[i], encoder_.referenceEmbedding(ids("passage: " + texts[i])),
                                           kReferenceTolerance));
    }
}

TEST_F(MLXTextEmbedderTest, NoTextsGiveNoRowsAndLoadNothing) {
    MLXTextEmbedder embedder(kE5, false);
    // An empty call returns before the load, so it costs nothing even when the model is absent.
    EXPECT_TRUE(embedder.embed({}, Role::passage).empty());
    EXPECT_FALSE(embedder.isLoaded());
}

TEST_F(MLXTextEmbedderTest, CutsTextsToTheirFirst2000CharactersBeforeThePrefix) {
    // prepare() is const and works on text alone, so no model has to be loaded for it.
    const MLXTextEmbedder e5(kE5, false);
    // Each "e" + combining acute accent is one character of three bytes.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "e\xCC\x81";
    // 2000 characters of three bytes are 6000 of the 9000 bytes. Counting bytes would keep 2000 of
    // them, and counting code points 3000, so either mistake shows. The prefix comes on top and
    // does not use up the allowance.
    const std::string first2000 = text.substr(0, 2000 * 3);
    EXPECT_EQ(e5.prepare(text, Role::passage), "passage: " + first2000);
    EXPECT_EQ(e5.prepare(text, Role::query), "query: " + first2000);
    EXPECT_EQ(e5.prepare("short", Role::query), "query: short");
    EXPECT_EQ(MLXTextEmbedder(kPlain, false).prepare(text, Role::query), first2000);
}

TEST_F(MLXTextEmbedderTest, BatchesArePaddedToSixteenAndCutAt512) {
    struct Row {
        const char* name;
        std::vector<std::size_t> lengths;
        std::size_t maxPositions;
        std::size_t expected;
    };
    // The expected length is the longest encoding, raised to at least 16, then capped by 512 and
    // by the model's positions: 5 becomes 16, 40 stays 40, 700 becomes 512, or 128 when the model
    // has no more positions.
    const std::vector<Row> rows{
        {"short texts pad to 16", {5, 3}, 512, 16},
        {"the longest sets the length", {40, 3}, 512, 40},
        {"long texts cut at 512", {700, 20}, 512, 512},
        {"a model with fewer positions", {700}, 128, 128},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::vector<std::int32_t>> encodings;
        for (std::size_t n : row.lengths) {
            // Opening token 0, closing token 2 and filler 7 all differ from the padding id 1
            // passed to batch(), so the checks can tell a kept token from padding.
            std::vector<std::int32_t> encoding(n, 7);
            encoding.front() = 0;
            encoding.back() = 2;
            encodings.push_back(encoding);
        }
        const EncoderInput input = MLXTextEmbedder::batch(encodings, row.maxPositions, 1);
        ASSERT_EQ(input.batch, row.lengths.size());
        ASSERT_EQ(input.length, row.expected);
        for (std::size_t b = 0; b < input.batch; ++b) {
            // Counted per text: in the {700, 20} row the first text keeps 512 tokens, and the
            // second keeps 20 followed by 492 cells of padding.
            const std::size_t kept = std::min(row.lengths[b], row.expected);
            for (std::size_t t = 0; t < input.length; ++t) {
                // Texts lie one after another in a flat array. With lengths {40, 3}, the last
                // token of the second text is at 1 * 40 + 2 = 42.
                const std::size_t cell = b * input.length + t;
                EXPECT_EQ(input.mask[cell], t < kept ? 1 : 0);
                if (t >= kept) {
                    EXPECT_EQ(input.ids[cell], 1);
                }
                EXPECT_EQ(input.tokenTypes[cell], 0);
            }
            // A cut encoding loses its closing token.
            EXPECT_EQ(input.ids[b * input.length + kept - 1], row.lengths[b] > row.expected ? 7 : 2);
        }
    }
}

// A tokenizer with no tokens of its own beyond what a test gives it.
class BareTokenizer final : public ModelTokenizer {
public:
    std::vector<std::int32_t> encode(const std::string&, bool) const override { return {}; }
    std::string decode(const std::vector<std::int32_t>&, bool) const override { return {}; }
    // Knows the single token "[PAD]", as 5, so a pad token of another name is one without an id.
    std::optional<std::int32_t> convertTokenToId(const std::string& token) const override {
        return token == "[PAD]" ? std::optional<std::int32_t>(5) : std::nullopt;
    }
    std::optional<std::string> convertIdToToken(std::int32_t) const override { return std::nullopt; }
    std::optional<std::string> bosToken() const override { return std::nullopt; }
    std::optional<std::string> eosToken() const override { return std::nullopt; }
    std::optional<std::string> unknownToken() const override { return std::nullopt; }
    std::optional<std::string> padToken() const override { return pad; }
    std::vector<std::int32_t> applyChatTemplate(const std::vector<ChatMessage>&, const std::vector<std::string>&,
                                                const std::map<std::string, std::string>&) const override {
        return {};
    }
    // Public so that a test can change it between calls; it starts out as no pad token at all.
    std::optional<std::string> pad;
};

TEST_F(MLXTextEmbedderTest, PadsWithThePadTokenOrZero) {
    BareTokenizer tokenizer;
    EXPECT_EQ(MLXTextEmbedder::paddingID(tokenizer), 0);
    tokenizer.pad = "[PAD]";
    EXPECT_EQ(MLXTextEmbedder::paddingID(tokenizer), 5);
    // A pad token that is named but has no id falls back to zero, just like a missing one.
    tokenizer.pad = "[NONE]";
    EXPECT_EQ(MLXTextEmbedder::paddingID(tokenizer), 0);
}

TEST_F(MLXTextEmbedderTest, LongTextsAreEmbeddedFromTheirFirst512Tokens) {
    std::string text;
    while (ids(text).size() <= 700) text += "fox dog tax ";
    // Guards the premise: were the text over the character limit, prepare() would cut it first and
    // the token cut would go untested.
    ASSERT_LE(text.size(), MLXTextEmbedder::kMaxCharacters);
    auto kept = ids(text);
    // Drops the tail together with the closing token, as batch() does. The plain id keeps a prefix
    // from shifting the tokens.
    kept.resize(512);
    MLXTextEmbedder embedder(kPlain, false);
    const auto row = embedder.embedOne(text, Role::passage);
    ASSERT_TRUE(row);
    EXPECT_TRUE(test::componentsWithin(*row, encoder_.referenceEmbedding(kept), kReferenceTolerance));
}

TEST_F(MLXTextEmbedderTest, LoadsOnceAndAgainAfterUnload) {
    // Built with true where the other embedders here pass false, so its vectors are compared with
    // each other and not with the reference.
    MLXTextEmbedder embedder(kE5, true);
    embedder.load();
    EXPECT_TRUE(embedder.isLoaded());
    embedder.load();  // returns at once
    const auto before = embedder.embedOne("invoices", Role::passage);
    embedder.unload();
    EXPECT_FALSE(embedder.isLoaded());
    // Embedding after an unload loads the model again by itself.
    const auto after = embedder.embedOne("invoices", Role::passage);
    EXPECT_TRUE(embedder.isLoaded());
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*before, *after);
}

TEST_F(MLXTextEmbedderTest, AFailedLoadGivesNoRows) {
    MLXTextEmbedder embedder("test/not-downloaded-e5", false);
    EXPECT_THROW(embedder.load(), ModelHubError);
    EXPECT_FALSE(embedder.isLoaded());
    // load() throws, but embed() turns the same failure into an empty result, so a caller must
    // compare the row count with its texts.
    EXPECT_TRUE(embedder.embed({"a", "b"}, Role::passage).empty());
    EXPECT_FALSE(embedder.embedOne("a", Role::query));
    EXPECT_FALSE(embedder.isLoaded());
}

TEST_F(MLXTextEmbedderTest, AnInvalidModelIDFailsWithTheID) {
    // Built outside the try block: the id is not judged until load().
    MLXTextEmbedder embedder("not a/valid/id", false);
    try {
        embedder.load();
        // Reached when load() does not throw; an exception of another type escapes the handler and
        // fails the test as well.
        FAIL();
    } catch (const EmbeddingRuntimeError& error) {
        EXPECT_EQ(error.kind(), EmbeddingRuntimeError::Kind::InvalidRepositoryID);
        EXPECT_EQ(error.detail(), "not a/valid/id");
    }
}

TEST_F(MLXTextEmbedderTest, DownloadsAMissingModelAndReportsProgress) {
    test::FakeHub hub;
    hub.addRepository("test/fresh-e5", test::fakeHash("fresh"), test::embeddingModelFiles(encoder_));
    // Undoes the offline mode from SetUp() and points at the fake hub, both before the embedder is
    // built.
    environment_.unset("HF_HUB_OFFLINE");
    environment_.set("HF_ENDPOINT", hub.endpoint());
    MLXTextEmbedder embedder("test/fresh-e5", false);
    std::vector<double> fractions;
    embedder.load([&](double f) { fractions.push_back(f); });
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    // The download lands in the usual hub cache layout, where the slash of the id becomes two
    // dashes.
    EXPECT_TRUE(fs::exists(dir_.path() / "hub" / "models--test--fresh-e5" / "refs" / "main"));
    const auto row = embedder.embedOne("the quick brown fox", Role::query);
    ASSERT_TRUE(row);
    EXPECT_TRUE(test::componentsWithin(*row, encoder_.referenceEmbedding(ids("query: the quick brown fox")),
                                       kReferenceTolerance));
}

TEST(MLXTextEmbedderRoleTest, RolesHaveTheirRawValues) {
    EXPECT_EQ(MLXTextEmbedder::rawValue(Role::query), "query");
    EXPECT_EQ(MLXTextEmbedder::rawValue(Role::passage), "passage");
    EXPECT_EQ(MLXTextEmbedder::role("query"), Role::query);
    EXPECT_EQ(MLXTextEmbedder::role("passage"), Role::passage);
    // Matching is exact, capitals included, and an unknown name gives no role instead of a
    // default.
    EXPECT_EQ(MLXTextEmbedder::role("Query"), std::nullopt);
    EXPECT_EQ(MLXTextEmbedder::role(""), std::nullopt);
    EXPECT_EQ(MLXTextEmbedder::defaultModelID, "intfloat/multilingual-e5-small");
}

}  // namespace
}  // namespace quarn
