/*
 * Compares the tokenizer loaded from a model folder with the sentencepiece library running on the
 * same model. The fixture writes the model into a temporary folder and also loads it into a bare
 * processor, whose piece ids serve as the reference. Tokenizer ids are those piece ids plus one,
 * with fixed ids for the special tokens. Loading happens inside each test, so a test can first add
 * files to the folder and see how that changes the result.
 */
#include "Platform/Tokenizers/SentencePieceTokenizer.hpp"

#include <gtest/gtest.h>

#include <sentencepiece_processor.h>

#include "Platform/Tokenizers/TokenizerError.hpp"
#include "support/ModelFiles.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

class SentencePieceTokenizerTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on a loaded
    // processor.
    void SetUp() override {
        dir_.write("sentencepiece.bpe.model", test::sentencePieceModel());
        ASSERT_TRUE(processor_.LoadFromSerializedProto(test::sentencePieceModel()).ok());
    }

    std::unique_ptr<PretrainedTokenizer> load(bool strict = true) { return PretrainedTokenizer::fromFolder(dir_.path(), strict); }

    test::TempDir dir_;
    sentencepiece::SentencePieceProcessor processor_;
};

TEST_F(SentencePieceTokenizerTest, ShiftsPieceIdsByOneAndFramesWithStartAndEnd) {
    const auto tokenizer = load();
    const std::string text = "the quick brown fox";
    std::vector<int> pieces;
    ASSERT_TRUE(processor_.Encode(text, &pieces).ok());
    ASSERT_FALSE(pieces.empty());

    const auto framed = tokenizer->encode(text, true);
    ASSERT_EQ(framed.size(), pieces.size() + 2);
    EXPECT_EQ(framed.front(), 0);
    EXPECT_EQ(framed.back(), 2);
    // The start token moves each piece one place to the right, and its id is one higher: piece id
    // 5 at index 0 becomes id 6 at index 1.
    for (std::size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(framed[i + 1], pieces[i] + 1);
    EXPECT_EQ(tokenizer->encode(text, false), std::vector<std::int32_t>(framed.begin() + 1, framed.end() - 1));
    // Empty text still gets its frame, so callers never receive an empty sequence when they ask
    // for special tokens.
    EXPECT_EQ(tokenizer->encode("", true), (std::vector<std::int32_t>{0, 2}));
}

TEST_F(SentencePieceTokenizerTest, UnknownCharactersBecomeTheUnknownId) {
    const auto ids = load()->encode("\xE6\x97\xA5", false);  // a character the corpus never had
    ASSERT_FALSE(ids.empty());
    // Searches for the id instead of comparing the whole result, because sentencepiece may put a
    // word-boundary piece in front of the unknown one.
    EXPECT_NE(std::find(ids.begin(), ids.end(), SentencePieceTokenizer::kUnknown), ids.end());
}

TEST_F(SentencePieceTokenizerTest, SpecialTokensHaveTheXLMRobertaIds) {
    const auto tokenizer = load();
    // With N pieces the library's ids 0 to N - 1 become 1 to N, so N + 1 is the first id left for
    // the mask. It is also the last valid one, which is why mask + 1 has no token.
    const auto mask = static_cast<std::int32_t>(processor_.GetPieceSize() + 1);
    struct Row {
        const char* token;
        std::int32_t id;
    };
    for (const Row row : {Row{"<s>", 0}, Row{"<pad>", 1}, Row{"</s>", 2}, Row{"<unk>", 3}, Row{"<mask>", mask}}) {
        SCOPED_TRACE(row.token);
        EXPECT_EQ(tokenizer->tokenToId(row.token), row.id);
        EXPECT_EQ(tokenizer->idToToken(row.id), row.token);
    }
    EXPECT_EQ(tokenizer->bosToken(), "<s>");
    EXPECT_EQ(tokenizer->eosToken(), "</s>");
    EXPECT_EQ(tokenizer->unknownToken(), "<unk>");
    EXPECT_EQ(tokenizer->padToken(), "<pad>");
    EXPECT_EQ(tokenizer->idToToken(mask + 1), std::nullopt);
    EXPECT_EQ(tokenizer->tokenToId("no-such-piece-anywhere"), std::nullopt);
    const std::string piece = processor_.IdToPiece(5);
    EXPECT_EQ(tokenizer->tokenToId(piece), 6);
    EXPECT_EQ(tokenizer->idToToken(6), piece);
}

TEST_F(SentencePieceTokenizerTest, DecodesWithOrWithoutSpecialTokens) {
    const auto tokenizer = load();
    const auto ids = tokenizer->encode("meeting notes for the project", true);
    EXPECT_EQ(tokenizer->decode(ids, true), "meeting notes for the project");
    // The space that marks the first word's start is dropped even when a special token stands
    // before it.
    EXPECT_EQ(tokenizer->decode(ids, false), "<s>meeting notes for the project</s>");
}

TEST_F(SentencePieceTokenizerTest, ReportsAMissingChatTemplate) {
    const auto tokenizer = load();
    try {
        (void)tokenizer->applyChatTemplate({{"user", "hi"}}, {}, {});
        FAIL();
    } catch (const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Kind::MissingChatTemplate);
    }
}

TEST_F(SentencePieceTokenizerTest, StrictLoadingRefusesOtherTokenizerClasses) {
    // This file joins the model already in the folder. It stays there for both loads, so only the
    // strict flag decides between refusal and success.
    dir_.write("tokenizer_config.json", R"({"tokenizer_class": "GPT2Tokenizer"})");
    try {
        (void)load(true);
        FAIL();
    } catch (const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Kind::Unsupported);
    }
    EXPECT_NO_THROW((void)load(false));
}

// Does without the fixture because it needs a folder that starts empty. The same call then reports
// NotFound without a model and Corrupt once an unreadable one is there.
TEST(SentencePieceTokenizerLoadTest, MissingOrDamagedModel) {
    test::TempDir dir;
    try {
        (void)PretrainedTokenizer::fromFolder(dir.path(), true);
        FAIL();
    } catch (const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Kind::NotFound);
    }
    dir.write("sentencepiece.bpe.model", "not a model proto");
    try {
        (void)PretrainedTokenizer::fromFolder(dir.path(), true);
        FAIL();
    } catch (const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Kind::Corrupt);
    }
}

}  // namespace
}  // namespace quarn
