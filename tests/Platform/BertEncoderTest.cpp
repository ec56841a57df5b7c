/*
 * Checks the encoder against a slow double-precision reference, and checks what it refuses: bad
 * weights, bad input and models too large for memory. The encoder tests change a tiny random model
 * in memory, write it to a temporary folder, load it from there and run a padded batch through it.
 * The reference works from that same in-memory model, so changes to it must come before the load.
 * Two further groups cover the memory estimate, which needs no weights, and the pooling that turns
 * token rows into one vector for each sequence.
 */
#include "Platform/EmbeddingRuntime/BertEncoder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "Platform/EmbeddingRuntime/Pooling.hpp"
#include "Platform/EmbeddingRuntime/SafeTensors.hpp"
#include "Platform/Tensor/BufferPool.hpp"
#include "support/TempDir.hpp"
#include "support/TinyEncoder.hpp"

namespace quarn {
namespace {

// Valid ids are therefore 0 to 49, and 50 is the first one that must be refused.
constexpr std::size_t kVocabulary = 50;

// GoogleTest builds a new fixture for each test, so a test may alter model_ or its folder freely.
// The fixed seed keeps the weights the same from test to test.
class BertEncoderTest : public ::testing::Test {
protected:
    // Writes model_ as it stands now, over any earlier files, then reads it back. A test can thus
    // edit the weights and call this again. Errors from reading or loading pass through to the
    // caller.
    BertEncoder load(test::StoredType type = test::StoredType::F32) {
        model_.write(dir_.path(), type);
        return BertEncoder::load(EncoderConfiguration::read(dir_.path() / "config.json"),
                                 SafeTensors::open(dir_.path() / "model.safetensors"));
    }

    // The batch of `sequences`, padded to `length` with id 1 and masked by length.
    static EncoderInput batch(const std::vector<std::vector<std::int32_t>>& sequences, std::size_t length) {
        // The three arrays are filled row by row, each ending with sequences.size() * length
        // entries. A sequence longer than `length` would be cut without notice, so callers pass at
        // least the longest length.
        EncoderInput input{sequences.size(), length, {}, {}, {}};
        for (const auto& ids : sequences)
            for (std::size_t t = 0; t < length; ++t) {
                input.ids.push_back(t < ids.size() ? ids[t] : 1);
                input.tokenTypes.push_back(0);
                input.mask.push_back(t < ids.size() ? 1 : 0);
            }
        return input;
    }

    test::TempDir dir_;
    test::TinyEncoder model_ = test::TinyEncoder::random(kVocabulary, 11);
};

TEST_F(BertEncoderTest, MatchesTheDoublePrecisionReferenceOnEveryRealToken) {
    // Two sequences of different lengths in one padded batch: the padded
    // positions must not reach the real tokens of either.
    const std::vector<std::vector<std::int32_t>> sequences{{0, 5, 17, 9, 2}, {0, 33, 2}};
    const BertEncoder encoder = load();
    const Tensor hidden = encoder.forward(batch(sequences, 8));
    // Two sequences of 8 positions give 16 rows, one sequence after the other: token t of sequence
    // b is row b * 8 + t, so token 2 of the second is row 10.
    ASSERT_EQ(hidden.rows(), 16u);
    ASSERT_EQ(hidden.cols(), model_.hiddenSize);
    for (std::size_t b = 0; b < sequences.size(); ++b) {
        // The reference gets each sequence alone and unpadded, so agreement within the tolerance
        // also shows that neither the padding nor the other sequence changed the result.
        const auto reference = model_.referenceHidden(sequences[b]);
        for (std::size_t t = 0; t < sequences[b].size(); ++t)
            for (std::size_t c = 0; c < model_.hiddenSize; ++c)
                EXPECT_NEAR(hidden.row(b * 8 + t)[c], reference[t][c], 2e-4) << "sequence " << b << " token " << t;
        // Padding past the last attended position is never computed.
        for (std::size_t t = sequences[b].size(); t < 8; ++t)
            for (std::size_t c = 0; c < model_.hiddenSize; ++c) EXPECT_EQ(hidden.row(b * 8 + t)[c], 0.0f);
    }
}

TEST_F(BertEncoderTest, ALongSequenceMatchesTheReferenceWhetherItsAttentionIsSplitOrNot) {
    // 300 tokens: alone, its attention goes in blocks of rows (too few
    // sequences and heads for whole-sequence tasks on any thread count); in
    // a batch of eight (on up to four threads), a task takes all of its rows.
    std::vector<std::int32_t> ids{0};
    // Ids run from 3 to 49, keeping clear of 0, 1 and 2, which these tests use for the start, the
    // padding and the end. For example t = 1 gives 10, and t = 7 gives 3 + 49 % 47 = 5. The 298
    // made here and the two ends add up to 300.
    for (std::int32_t t = 1; t < 299; ++t) ids.push_back(3 + (t * 7) % static_cast<std::int32_t>(kVocabulary - 3));
    ids.push_back(2);
    const auto reference = model_.referenceHidden(ids);
    const BertEncoder encoder = load();
    for (const std::size_t copies : {std::size_t{1}, std::size_t{8}}) {
        SCOPED_TRACE(std::to_string(copies) + " copies in the batch");
        // All copies are equal and fill the whole length, so there is no padding and the one
        // reference serves for each of them.
        const Tensor hidden = encoder.forward(batch(std::vector(copies, ids), ids.size()));
        for (std::size_t b = 0; b < copies; ++b)
            for (std::size_t t = 0; t < ids.size(); ++t)
                for (std::size_t c = 0; c < model_.hiddenSize; ++c)
                    ASSERT_NEAR(hidden.row(b * ids.size() + t)[c], reference[t][c], 2e-4) << "copy " << b << " token " << t;
    }
}

TEST_F(BertEncoderTest, APassReusesItsBuffersLayerAfterLayerAndGivesThemBack) {
    // The same layers repeated: a deeper model must allocate no more than a
    // shallow one, and a pass ends with the pool back within its limit.
    BufferPool& pool = BufferPool::shared();
    // The pool is shared by the whole process, so the limit is put back before the final
    // comparison, or later tests would run with this tiny cache.
    const std::size_t savedLimit = pool.cacheLimit();
    pool.setCacheLimit(1024);  // far below one pass's working set
    const EncoderInput input = batch({{0, 5, 17, 9, 2}, {0, 33, 2}}, 8);
    // Runs one pass with the given number of layers and returns how many buffers had to be newly
    // allocated. Layers from 2 on copy the weights of layer n % 2, so layers 2 and 4 repeat layer
    // 0, and 3 and 5 repeat layer 1. The edits stay in model_, which is why the shallow model goes
    // first.
    auto freshAllocationsOfAPass = [&](std::size_t layers) {
        model_.layerCount = layers;
        for (std::size_t n = 2; n < layers; ++n)
            for (const char* part : {"attention.self.query.", "attention.self.key.", "attention.self.value.",
                                     "attention.output.dense.", "attention.output.LayerNorm.", "intermediate.dense.",
                                     "output.dense.", "output.LayerNorm."})
                for (const char* kind : {"weight", "bias"})
                    model_.weights["encoder.layer." + std::to_string(n) + "." + part + kind] =
                        model_.weights["encoder.layer." + std::to_string(n % 2) + "." + part + kind];
        const BertEncoder encoder = load();
        // Starts each pass with an empty cache. Otherwise buffers left by the load or by the
        // shallow run would serve the deep one and hide allocations of its own.
        pool.clearCache();
        // Taken after the load, so that memory the encoder itself holds is in the baseline. The
        // output tensor lives in a block of its own and is gone before the count is compared
        // again.
        const std::size_t inUse = pool.inUseBytes(), before = pool.freshAllocations();
        { const Tensor hidden = encoder.forward(input); }
        EXPECT_EQ(pool.inUseBytes(), inUse) << layers << " layers";
        EXPECT_LE(pool.cachedBytes(), pool.cacheLimit()) << layers << " layers";
        return pool.freshAllocations() - before;
    };
    const std::size_t shallow = freshAllocationsOfAPass(2), deep = freshAllocationsOfAPass(6);
    pool.setCacheLimit(savedLimit);
    EXPECT_EQ(deep, shallow);
}

TEST_F(BertEncoderTest, HalfPrecisionWeightsGiveNearlyTheSameOutput) {
    const std::vector<std::int32_t> ids{0, 7, 8, 2};
    // BF16 keeps only 8 significant bits of each weight, hence a tolerance of 0.1 in place of
    // 2e-4. Only the first token is compared.
    const Tensor hidden = load(test::StoredType::BF16).forward(batch({ids}, 4));
    const auto reference = model_.referenceHidden(ids);
    for (std::size_t c = 0; c < model_.hiddenSize; ++c) EXPECT_NEAR(hidden.row(0)[c], reference[0][c], 0.1);
}

TEST_F(BertEncoderTest, AcceptsCheckpointsWithTheBertPrefix) {
    std::map<std::string, test::TensorData> prefixed;
    // load() would write the names without the prefix, so this test writes both files itself. The
    // reference still uses the unprefixed model_, whose values are the same.
    for (auto& [name, tensor] : model_.weights) prefixed["bert." + name] = tensor;
    std::ofstream(dir_.path() / "config.json") << model_.configJSON();
    test::writeSafeTensors(dir_.path() / "model.safetensors", prefixed);
    const BertEncoder encoder = BertEncoder::load(EncoderConfiguration::read(dir_.path() / "config.json"),
                                                  SafeTensors::open(dir_.path() / "model.safetensors"));
    const Tensor hidden = encoder.forward(batch({{0, 2}}, 2));
    EXPECT_NEAR(hidden.row(1)[0], model_.referenceHidden({0, 2})[1][0], 2e-4);
}

TEST_F(BertEncoderTest, RefusesWeightsThatDoNotMatchTheConfiguration) {
    // Only the declared shape is swapped. The number of values stays the same, so the file agrees
    // with itself, and the fault shows only against the configuration.
    model_.weights["encoder.layer.1.intermediate.dense.weight"].shape = {model_.hiddenSize, model_.intermediateSize};
    try {
        (void)load();
        FAIL() << "a transposed weight was accepted";
    } catch (const EmbeddingRuntimeError& error) {
        EXPECT_EQ(error.kind(), EmbeddingRuntimeError::Kind::Corrupt) << error.what();
    }
    // With the tensor gone the expected kind changes from Corrupt to NotFound: a caller can tell a
    // missing weight from a misshapen one.
    model_.weights.erase("encoder.layer.1.intermediate.dense.weight");
    try {
        (void)load();
        FAIL() << "a missing weight was accepted";
    } catch (const EmbeddingRuntimeError& error) {
        EXPECT_EQ(error.kind(), EmbeddingRuntimeError::Kind::NotFound) << error.what();
    }
}

TEST_F(BertEncoderTest, RefusesInputItCannotTake) {
    const BertEncoder encoder = load();
    struct Row {
        const char* name;
        EncoderInput input;
    };
    EncoderInput mismatched = batch({{0, 2}}, 2);
    mismatched.mask.pop_back();
    EncoderInput badType = batch({{0, 2}}, 2);
    badType.tokenTypes[0] = 2;
    // Each row breaks one rule and is otherwise valid, so a refusal can be put down to that rule.
    // The long row, for instance, holds one real token and is padded with the valid id 1 to one
    // position past the limit.
    const std::vector<Row> rows{
        {"id past the vocabulary", batch({{0, static_cast<std::int32_t>(kVocabulary)}}, 2)},
        {"negative id", batch({{-1}}, 1)},
        {"longer than the positions", batch({{0}}, model_.maxPositions + 1)},
        {"arrays of the wrong size", mismatched},
        {"token type out of range", badType},
        {"wider than a pass", batch(std::vector<std::vector<std::int32_t>>(BertEncoder::kWidestBatch + 1, {0, 2}), 2)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (void)encoder.forward(row.input);
            ADD_FAILURE() << "accepted";
        } catch (const EmbeddingRuntimeError& error) {
            EXPECT_EQ(error.kind(), EmbeddingRuntimeError::Kind::InvalidInput);
        }
    }
}

// This process's peak resident set in bytes, from /proc/self/status.
std::uint64_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::uint64_t kibibytes = 0;
    // Goes through the file word by word until the label, then takes the number after it, which
    // Linux gives in units of 1024 bytes. Without the file or the label the result is 0.
    while (status >> key)
        if (key == "VmHWM:" && status >> kibibytes) return kibibytes * 1024;
    return 0;
}

// How far this process's peak resident set rose while `work` ran: the peak
// is reset to the current resident set first, so only what `work` touched
// counts. None where the peak cannot be reset.
std::optional<std::uint64_t> peakGrowthOf(const std::function<void()>& work) {
    // Writing 5 is Linux's command to reset the peak. The flush makes the write happen inside this
    // condition, so that a refusal by the kernel shows in the stream's state.
    if (!(std::ofstream("/proc/self/clear_refs") << "5" << std::flush)) return std::nullopt;
    const std::uint64_t before = peakResidentBytes();
    work();
    return peakResidentBytes() - before;
}

// Regression: a configuration and weights file that agree but describe a
// model of hidden size 16,384 (a 4.3 GB sparse file, no disk) made the load
// copy and pack gigabytes before anything said no.
TEST_F(BertEncoderTest, AConsistentButAbsurdModelIsRefusedBeforeAnythingLarge) {
    test::TinyEncoder absurd;
    absurd.vocabularySize = 8;
    absurd.hiddenSize = 16384;
    absurd.layerCount = 1;
    absurd.headCount = 16;
    absurd.intermediateSize = 64;
    // Replaces the fixture's small model. The query, key, value and attention output matrices are
    // 16,384 x 16,384 each, which at four bytes a value makes the 4.3 GB.
    model_ = test::TinyEncoder::holes(absurd);
    for (const auto type : {test::StoredType::F32, test::StoredType::F16}) {
        SCOPED_TRACE(type == test::StoredType::F32 ? "F32" : "F16");
        const auto growth = peakGrowthOf([&] {
            try {
                (void)load(type);
                ADD_FAILURE() << "accepted";
            } catch (const EmbeddingRuntimeError& error) {
                EXPECT_EQ(error.kind(), EmbeddingRuntimeError::Kind::TooLarge) << error.what();
                const std::string message = error.what();
                // Searching backwards from position 0 can match only at the start, so this asks
                // that the message begin with the weights file's path.
                EXPECT_EQ(message.rfind((dir_.path() / "model.safetensors").string() + ": ", 0), 0u) << message;
                EXPECT_NE(message.find("GB of memory"), std::string::npos) << message;
            }
        });
        if (growth) {
            // 64 MiB is well under even one of the large matrices, which takes 512 MiB as F16, so
            // copying a single one would break the bound. Where the peak cannot be reset, only the
            // refusal itself is checked.
            EXPECT_LT(*growth, std::uint64_t{64} << 20);
        }
    }
}

// Six sizes of one type follow each other, so the compiler cannot notice two swapped arguments:
// keep to the order of the parameters.
EncoderConfiguration encoderShape(std::size_t vocabulary, std::size_t hidden, std::size_t layers, std::size_t heads,
                           std::size_t intermediate, std::size_t positions) {
    return {.modelType = "bert", .vocabularySize = vocabulary, .hiddenSize = hidden, .layerCount = layers,
            .headCount = heads, .intermediateSize = intermediate, .maxPositions = positions};
}

TEST(BertEncoderCostTest, AModelOfTheCataloguesShapeFitsAnyComputerAndAnAbsurdOneNone) {
    struct Row {
        const char* name;
        EncoderConfiguration configuration;
        bool fits;
    } rows[] = {
        // multilingual-e5-small's configuration
        {"e5-small", encoderShape(250037, 384, 12, 12, 1536, 514), true},
        {"hidden size 16,384, one layer", encoderShape(8, 16384, 1, 16, 64, 512), false},
        {"a vocabulary of 16 million", encoderShape(std::size_t{1} << 24, 384, 1, 12, 1536, 512), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ModelMemory::Cost cost = BertEncoder::memoryCost(row.configuration);
        // A refusal that is empty means the model fits. Testing both limits pins the two ends: the
        // accepted shape must pass even at the floor, and the absurd ones must fail even at the
        // ceiling. The 16 million vocabulary has about 6.4 billion embedding values (2^24 * 384).
        EXPECT_EQ(!ModelMemory::refusal(cost, ModelMemory::kFloorBytes), row.fits) << cost.total();
        EXPECT_EQ(!ModelMemory::refusal(cost, ModelMemory::kCeilingBytes), row.fits) << cost.total();
    }
}

TEST(PoolingTest, AveragesTheKeptPositionsThenNormalises) {
    Tensor hidden(4, 2);  // two sequences of two positions
    const float values[] = {3, 0, 100, 100, 0, 4, 0, 2};
    std::copy(std::begin(values), std::end(values), hidden.mutableData());
    const std::uint8_t mask[] = {1, 0, 1, 1};
    const Pooling pooling;
    // The last two arguments switch on unit length and layer normalisation. The mask drops the
    // (100, 100) position, which would otherwise dominate the first mean.
    const auto masked = pooling.pool(hidden, 2, 2, mask, true, false);
    ASSERT_EQ(masked.size(), 2u);
    EXPECT_FLOAT_EQ(masked[0][0], 1.0f);  // (3, 0) alone, unit length
    EXPECT_FLOAT_EQ(masked[0][1], 0.0f);
    EXPECT_FLOAT_EQ(masked[1][1], 1.0f);  // mean (0, 3)
    // A null mask counts every position: (3 + 100) / 2 = 51.5.
    const auto raw = pooling.pool(hidden, 2, 2, nullptr, false, false);
    EXPECT_FLOAT_EQ(raw[0][0], 51.5f);  // every position averaged
    // The first mean is (3, 0), with an average of 1.5 and a deviation of 1.5, so layer
    // normalisation gives (1, -1).
    const auto layerNormed = pooling.pool(hidden, 2, 2, mask, false, true);
    EXPECT_NEAR(layerNormed[0][0], 1.0, 1e-5);
    EXPECT_NEAR(layerNormed[0][1], -1.0, 1e-5);
}

TEST(PoolingTest, ReadsOnlyMeanPoolingConfigurations) {
    struct Row {
        const char* name;
        const char* json;  // null: no file
        bool accepted;
    };
    // A missing file is accepted, but a file that is present must parse, choose the mean and state
    // the dimension passed to read, here 16.
    const std::vector<Row> rows{
        {"no configuration", nullptr, true},
        {"mean", R"({"word_embedding_dimension": 16, "pooling_mode_mean_tokens": true, "pooling_mode_cls_token": false})", true},
        {"cls", R"({"word_embedding_dimension": 16, "pooling_mode_mean_tokens": false, "pooling_mode_cls_token": true})", false},
        {"wrong dimension", R"({"word_embedding_dimension": 384, "pooling_mode_mean_tokens": true})", false},
        {"not JSON", "{", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        if (row.json) dir.write("1_Pooling/config.json", row.json);
        bool accepted = true;
        try {
            (void)Pooling::read(dir.path(), 16);
        } catch (const EmbeddingRuntimeError&) {
            // Only this error type counts as a refusal. Any other exception leaves the test and
            // fails it.
            accepted = false;
        }
        EXPECT_EQ(accepted, row.accepted);
    }
}

}  // namespace
}  // namespace quarn
