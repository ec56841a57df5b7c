#include "Platform/ContextualEmbedding/ContextualEmbeddingProvider.hpp"

#include "Platform/ContextualEmbedding/HashedTokenEmbedding.hpp"

namespace quarn {
namespace {

// Every script has a hashed token model; they need no assets.
class HashedTokenProvider final : public ContextualEmbeddingProvider {
public:
    std::shared_ptr<ContextualEmbedding> model(NLScript script) const override {
        return std::make_shared<HashedTokenEmbedding>(script);
    }
};

}  // namespace

std::shared_ptr<const ContextualEmbeddingProvider> ContextualEmbeddingProvider::system() {
    static const auto provider = std::make_shared<const HashedTokenProvider>();
    return provider;
}

}  // namespace quarn
