/*
 * Checks what an embedding gets from the TextEmbedding interface when it overrides only the
 * required methods, and that its own query method is used when it has one. Two small
 * implementations give answers that show which method made them, and the tests call them through
 * the interface.
 */
#include "QuarnKit/Pipeline/TextEmbedding.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Embeds every text as its length, in a space named by the hint.
class LengthEmbedding final : public TextEmbedding {
public:
    std::optional<EmbeddingVector> embed(std::string_view text, const std::optional<std::string>& hint) override {
        ++embedCalls;
        return EmbeddingVector{{static_cast<float>(text.size())}, hint.value_or("none")};
    }
    int dimension() const override { return 1; }
    // Lets the test see that a query went through `embed`, exactly once.
    int embedCalls = 0;
};

// Has a query role of its own.
class QueryRoleEmbedding final : public TextEmbedding {
public:
    std::optional<EmbeddingVector> embed(std::string_view, const std::optional<std::string>&) override {
        return EmbeddingVector{{1.0f}, "passage"};
    }
    std::optional<EmbeddingVector> embedQuery(std::string_view, const std::optional<std::string>&) override {
        return EmbeddingVector{{2.0f}, "query"};
    }
    int dimension() const override { return 1; }
};

TEST(TextEmbedding, DefaultsShareTheInstanceAndEmbedQueriesAsPassages) {
    auto embedding = std::make_shared<LengthEmbedding>();
    std::shared_ptr<TextEmbedding> asInterface = embedding;
    // By default a worker gets the same object, not a copy.
    EXPECT_EQ(asInterface->forWorker(), asInterface);

    std::optional<EmbeddingVector> query = asInterface->embedQuery("four", std::string("Latn"));
    ASSERT_TRUE(query);
    // "four" has 4 characters, so the value is 4; the hint arrives as the space.
    EXPECT_EQ(query->values, std::vector<float>{4.0f});
    EXPECT_EQ(query->space, "Latn");
    EXPECT_EQ(embedding->embedCalls, 1);
}

TEST(TextEmbedding, QueriesReachAnOverridingImplementation) {
    std::shared_ptr<TextEmbedding> embedding = std::make_shared<QueryRoleEmbedding>();
    // Falling back to `embed` here would give "passage".
    EXPECT_EQ(embedding->embedQuery("q", std::nullopt)->space, "query");
    EXPECT_EQ(embedding->embed("q", std::nullopt)->space, "passage");
}

}  // namespace
}  // namespace quarn
