// ContextualEmbeddingProvider: where the contextual model of a writing script
// comes from. The system's provider serves the models this program ships
// (HashedTokenEmbedding, one per script); tests substitute a fake.
//
// Thread safety: model() may be called from any thread at once.
#pragma once

#include <memory>

#include "Platform/ContextualEmbedding/ContextualEmbedding.hpp"
#include "Platform/Language/NLScript.hpp"

namespace quarn {

class ContextualEmbeddingProvider {
public:
    virtual ~ContextualEmbeddingProvider() = default;

    // A new, not yet loaded model for `script`, or nullptr when there is no
    // contextual model for that script.
    [[nodiscard]] virtual std::shared_ptr<ContextualEmbedding> model(NLScript script) const = 0;

    // The provider of the system: a model for every script, assets on disk.
    [[nodiscard]] static std::shared_ptr<const ContextualEmbeddingProvider> system();

protected:
    ContextualEmbeddingProvider() = default;
    ContextualEmbeddingProvider(const ContextualEmbeddingProvider&) = delete;
    ContextualEmbeddingProvider& operator=(const ContextualEmbeddingProvider&) = delete;
};

}  // namespace quarn
