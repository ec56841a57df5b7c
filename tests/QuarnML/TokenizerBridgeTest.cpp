/*
 * Checks that the bridge passes calls on to the tokenizer library and which error types reach its
 * callers. Each test builds a temporary folder and loads a bridge from it through
 * TransformersLoader.
 */
#include "QuarnML/TokenizerBridge.hpp"

#include <gtest/gtest.h>

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "Platform/Tokenizers/TokenizerError.hpp"
#include "QuarnML/TransformersLoader.hpp"
#include "support/ModelFiles.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

TEST(TokenizerBridgeTest, ForwardsToTheTokenizerLibrary) {
    test::TempDir dir;
    dir.write("sentencepiece.bpe.model", test::sentencePieceModel());
    const auto bridge = TransformersLoader().load(dir.path());
    // The same folder opened directly with the library supplies the expected ids and text, so the
    // test does not depend on how the sample model splits words.
    const auto upstream = PretrainedTokenizer::fromFolder(dir.path(), true);
    EXPECT_EQ(bridge->encode("tax office", true), upstream->encode("tax office", true));
    EXPECT_EQ(bridge->decode({0, 7, 2}, true), upstream->decode({0, 7, 2}, true));
    EXPECT_EQ(bridge->convertTokenToId("</s>"), 2);
    EXPECT_EQ(bridge->convertIdToToken(1), "<pad>");
    EXPECT_EQ(bridge->bosToken(), "<s>");
    EXPECT_EQ(bridge->eosToken(), "</s>");
    EXPECT_EQ(bridge->unknownToken(), "<unk>");
    EXPECT_EQ(bridge->padToken(), "<pad>");
}

TEST(TokenizerBridgeTest, AMissingChatTemplateIsTheRuntimesError) {
    test::TempDir dir;
    dir.write("sentencepiece.bpe.model", test::sentencePieceModel());
    const auto bridge = TransformersLoader().load(dir.path());
    // Caught by hand because the error's kind is checked as well as its type; FAIL() is reached if
    // nothing is thrown.
    try {
        (void)bridge->applyChatTemplate({{"user", "describe this"}}, {}, {});
        FAIL();
    } catch (const EmbeddingRuntimeError& error) {
        EXPECT_EQ(error.kind(), EmbeddingRuntimeError::Kind::MissingChatTemplate);
    }
}

TEST(TokenizerBridgeTest, LoaderErrorsPassThrough) {
    test::TempDir dir;
    // The folder is empty. The tokenizer's own error type comes out unchanged, unlike the chat
    // template error above.
    EXPECT_THROW((void)TransformersLoader().load(dir.path()), TokenizerError);
}

}  // namespace
}  // namespace quarn
