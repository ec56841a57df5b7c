/*
 * Writes config.json files into temporary folders and checks what EncoderConfiguration::read
 * returns or throws. One valid configuration serves as the base: it is read back field by field,
 * then damaged one key at a time to see which error kind results. A last test covers a missing
 * file and content that is not a JSON object.
 */
#include "Platform/EmbeddingRuntime/EncoderConfiguration.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using Kind = EmbeddingRuntimeError::Kind;

// The configuration of intfloat/multilingual-e5-small.
nlohmann::json e5Small() {
    // The nested braces become a JSON object because each inner list is a pair that starts with a
    // string.
    return {{"architectures", {"BertModel"}}, {"model_type", "bert"}, {"vocab_size", 250037}, {"hidden_size", 384},
            {"num_hidden_layers", 12}, {"num_attention_heads", 12}, {"intermediate_size", 1536},
            {"max_position_embeddings", 512}, {"type_vocab_size", 2}, {"layer_norm_eps", 1e-12},
            {"hidden_act", "gelu"}, {"position_embedding_type", "absolute"}, {"tokenizer_class", "XLMRobertaTokenizer"}};
}

TEST(EncoderConfigurationTest, ReadsTheE5SmallShape) {
    test::TempDir dir;
    const auto config = EncoderConfiguration::read(dir.write("config.json", e5Small().dump()));
    EXPECT_EQ(config.modelType, "bert");
    EXPECT_EQ(config.vocabularySize, 250037u);
    EXPECT_EQ(config.hiddenSize, 384u);
    EXPECT_EQ(config.layerCount, 12u);
    EXPECT_EQ(config.headCount, 12u);
    // Derived, not read from the file: hidden size 384 over 12 heads gives 32.
    EXPECT_EQ(config.headSize(), 32u);
    EXPECT_EQ(config.intermediateSize, 1536u);
    EXPECT_EQ(config.maxPositions, 512u);
    EXPECT_EQ(config.typeVocabularySize, 2u);
    // The file's 1e-12 is held as a float, so the comparison allows for rounding.
    EXPECT_FLOAT_EQ(config.layerNormEpsilon, 1e-12f);
    EXPECT_EQ(config.activation, "gelu");
}

TEST(EncoderConfigurationTest, RefusesWhatItCannotRun) {
    struct Row {
        const char* name;
        const char* key;
        nlohmann::json value;  // null removes the key
        Kind kind;
    };
    // Unsupported stands for a model type, activation or position scheme the runtime does not
    // handle; Corrupt stands for a size or epsilon that is absent, of the wrong type or out of
    // range. Seven heads are refused because 384 / 7 leaves 6 over, and 1 << 40 does not fit in 32
    // bits.
    const std::vector<Row> rows{
        {"another model type", "model_type", "xlm-roberta", Kind::Unsupported},
        {"no model type", "model_type", nullptr, Kind::Unsupported},
        {"another activation", "hidden_act", "relu", Kind::Unsupported},
        {"relative positions", "position_embedding_type", "relative_key", Kind::Unsupported},
        {"no vocabulary size", "vocab_size", nullptr, Kind::Corrupt},
        {"zero layers", "num_hidden_layers", 0, Kind::Corrupt},
        {"size as text", "hidden_size", "384", Kind::Corrupt},
        {"heads do not divide hidden", "num_attention_heads", 7, Kind::Corrupt},
        {"absurd size", "intermediate_size", 1LL << 40, Kind::Corrupt},
        {"epsilon out of range", "layer_norm_eps", -1.0, Kind::Corrupt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so a row carries only its own change and the error can be put
        // down to that key.
        auto json = e5Small();
        if (row.value.is_null())
            json.erase(row.key);
        else
            json[row.key] = row.value;
        test::TempDir dir;
        try {
            (void)EncoderConfiguration::read(dir.write("config.json", json.dump()));
            // Reached only when read returns without throwing. The failure is not fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const EmbeddingRuntimeError& error) {
            EXPECT_EQ(error.kind(), row.kind) << error.what();
        }
    }
}

TEST(EncoderConfigurationTest, MissingOrMalformedFile) {
    test::TempDir dir;
    struct Row {
        const char* name;
        const char* bytes;  // null: no file
        Kind kind;
    };
    // "{" fails to parse, while "[1]" is valid JSON whose top level is an array; both count as
    // Corrupt. The row with null bytes writes nothing and points at a path that does not exist.
    for (const Row row : {Row{"missing", nullptr, Kind::NotFound}, Row{"not JSON", "{", Kind::Corrupt},
                          Row{"not an object", "[1]", Kind::Corrupt}}) {
        SCOPED_TRACE(row.name);
        const auto path = row.bytes ? dir.write("config.json", row.bytes) : dir.path() / "absent.json";
        try {
            (void)EncoderConfiguration::read(path);
            ADD_FAILURE() << "accepted";
        } catch (const EmbeddingRuntimeError& error) {
            EXPECT_EQ(error.kind(), row.kind) << error.what();
        }
    }
}

}  // namespace
}  // namespace quarn
