/*
 * Tests the hashed word vectors and the provider that hands out a model per script. A model walks
 * a text and calls a visitor with each token's vector and its byte range; the helpers below gather
 * those calls into tokens, narrow them to a single word and compare two words by cosine. The first
 * test loads the model, while the other tests of the class enumerate on one that was just
 * constructed.
 */
#include "Platform/ContextualEmbedding/HashedTokenEmbedding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/ContextualEmbedding/ContextualEmbeddingProvider.hpp"

namespace quarn {
namespace {

struct Token {
    std::string text;
    std::vector<double> vector;
};

// Copies each vector out of the span and cuts the token's text from the byte range, whose end is
// exclusive. Returning true asks for the next token.
std::vector<Token> tokens(const ContextualEmbedding& model, std::string_view text) {
    std::vector<Token> out;
    model.enumerateTokenVectors(text, [&](std::span<const double> vector, std::size_t first, std::size_t last) {
        out.push_back({std::string(text.substr(first, last - first)), {vector.begin(), vector.end()}});
        return true;
    });
    return out;
}

// The word must form exactly one token. EXPECT does not end the function, so the empty case is
// handled before found[0] is touched.
std::vector<double> vectorOf(const ContextualEmbedding& model, std::string_view word) {
    std::vector<Token> found = tokens(model, word);
    EXPECT_EQ(found.size(), 1u) << word;
    return found.empty() ? std::vector<double>{} : found[0].vector;
}

// The loop runs over a's length, so b must be at least as long, and neither may be all zeros, as
// the division would then be 0 / 0.
double cosine(const std::vector<double>& a, const std::vector<double>& b) {
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    return dot / std::sqrt(na * nb);
}

TEST(HashedTokenEmbedding, GivesOneUnitVectorPerWordToken) {
    HashedTokenEmbedding model(NLScript::Latin);
    model.load();
    EXPECT_EQ(model.dimension(), 256);
    EXPECT_TRUE(model.hasAvailableAssets());
    std::vector<Token> found = tokens(model, "Index the folders, then search (quickly)!");
    std::vector<std::string> words;
    for (const Token& token : found) {
        words.push_back(token.text);
        ASSERT_EQ(token.vector.size(), 256u);
        double squares = 0;
        for (double v : token.vector) squares += v * v;
        EXPECT_NEAR(squares, 1.0, 1e-12) << token.text;
    }
    // The token text keeps its capital because it is cut from the input; case folding shows in the
    // vectors alone.
    EXPECT_EQ(words, (std::vector<std::string>{"Index", "the", "folders", "then", "search", "quickly"}));
    EXPECT_TRUE(tokens(model, "... --- !!!").empty());
    EXPECT_TRUE(tokens(model, "").empty());
}

TEST(HashedTokenEmbedding, StopsWhenTheVisitorSaysSo) {
    HashedTokenEmbedding model(NLScript::Latin);
    int visits = 0;
    model.enumerateTokenVectors("one two three", [&](std::span<const double>, std::size_t, std::size_t) {
        // The first call returns true (1 < 2) and the second false, so "three" is not visited.
        return ++visits < 2;
    });
    EXPECT_EQ(visits, 2);
}

TEST(HashedTokenEmbedding, SimilarWordFormsLandNearEachOther) {
    HashedTokenEmbedding model(NLScript::Latin);
    std::vector<double> indexing = vectorOf(model, "indexing");
    EXPECT_EQ(vectorOf(model, "INDEXING"), indexing);  // case-folded
    EXPECT_GT(cosine(indexing, vectorOf(model, "indexes")), cosine(indexing, vectorOf(model, "banana")));
    EXPECT_GT(cosine(indexing, vectorOf(model, "indexes")), 0.3);
    // Cosines can be negative, so the bound is on the magnitude.
    EXPECT_LT(std::abs(cosine(indexing, vectorOf(model, "banana"))), 0.3);
}

TEST(HashedTokenEmbedding, EachScriptHasItsOwnHashing) {
    HashedTokenEmbedding latin(NLScript::Latin);
    HashedTokenEmbedding cyrillic(NLScript::Cyrillic);
    EXPECT_NE(vectorOf(latin, "word"), vectorOf(cyrillic, "word"));
    // A second instance for the same script must agree, so a vector may not depend on the object
    // that made it.
    EXPECT_EQ(vectorOf(latin, "word"), vectorOf(HashedTokenEmbedding(NLScript::Latin), "word"));
}

TEST(HashedTokenEmbedding, SegmentsTextsWrittenWithoutSpaces) {
    HashedTokenEmbedding model(NLScript::Japanese);
    std::vector<Token> found = tokens(model, "東京に行きます");
    EXPECT_GE(found.size(), 2u);
}

TEST(HashedTokenEmbedding, AcceptsAnyBytes) {
    HashedTokenEmbedding model(NLScript::Latin);
    // The literal is split because a hex escape takes in every hex digit after it: "\xFEcd" would
    // be read as one escape.
    std::string bytes = "ab\xFF\xFE" "cd\xC3 \xE2\x82" "ef";
    // The explicit length keeps the NUL byte, at which a plain C string would end.
    bytes += std::string("\0g", 2);
    for (const Token& token : tokens(model, bytes)) EXPECT_EQ(token.vector.size(), 256u);
}

TEST(ContextualEmbeddingProvider, SystemOffersAModelForEveryScript) {
    std::shared_ptr<const ContextualEmbeddingProvider> system = ContextualEmbeddingProvider::system();
    ASSERT_TRUE(system);
    for (NLScript script : {NLScript::Latin, NLScript::Korean, NLScript::CanadianAboriginalSyllabics}) {
        std::shared_ptr<ContextualEmbedding> model = system->model(script);
        ASSERT_TRUE(model);
        EXPECT_TRUE(model->hasAvailableAssets());
        EXPECT_EQ(model->requestAssets(), AssetsResult::available);
    }
}

}  // namespace
}  // namespace quarn
