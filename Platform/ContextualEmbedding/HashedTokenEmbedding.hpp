// HashedTokenEmbedding: the contextual model this program ships for every
// writing script, a deterministic token-vector model by signed feature hashing.
//
// Each word token of a text (ICU word boundaries, so Chinese, Japanese and
// Thai are segmented too) is case-folded; the folded token and each of its
// character trigrams (the token framed by boundary marks) is hashed, with a
// seed of the script, to one of 256 components and a sign; the token's vector
// is the signed sum (the whole token counting twice a trigram), scaled to unit
// length. Word forms that share most of their trigrams ("index", "indexes",
// "Indexing") get nearby vectors.
//
// Its limits: it matches word forms, not meaning. Synonyms, translations and
// paraphrases share no trigrams and land far apart; the vector of a token does
// not depend on its neighbours. Meaning comes from the transformer embedder of
// the model runtime; this model keeps search by vector working without a
// download. It needs no assets: they always count as on disk.
//
// Thread safety: stateless after construction; any number of threads may call
// any operation at once.
#pragma once

#include <cstdint>

#include "Platform/ContextualEmbedding/ContextualEmbedding.hpp"
#include "Platform/Language/NLScript.hpp"

namespace quarn {

class HashedTokenEmbedding final : public ContextualEmbedding {
public:
    static constexpr int vectorDimension = 256;

    explicit HashedTokenEmbedding(NLScript script);

    int dimension() const override { return vectorDimension; }
    bool hasAvailableAssets() const override { return true; }
    void load() override {}
    void enumerateTokenVectors(std::string_view text, const TokenVisitor& visit) const override;
    AssetsResult requestAssets() override { return AssetsResult::available; }

private:
    std::uint64_t seed_;  // constant after construction
};

}  // namespace quarn
