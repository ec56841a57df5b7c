// ContextualEmbedding: the contextual token-vector model of one writing
// script, as the system embedder uses it: whether its assets are on disk,
// loading it, the token vectors of a text, and a request for its assets.
//
// ContextualEmbeddingProvider (its own header) hands out the model of a script.
// The implementation this program ships is HashedTokenEmbedding; tests use the
// fake in tests/support.
//
// Thread safety: once loaded, enumerateTokenVectors() may run on any number of
// threads at once; load() and requestAssets() are called by one thread at a
// time per object.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarn {

// A model that could not be loaded or could not compute token vectors.
class ContextualEmbeddingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The outcome of an asset request.
enum class AssetsResult { available, notAvailable, error };

class ContextualEmbedding {
public:
    // Visits one token vector with the byte range [first, last) of its token in
    // the text; returns whether to go on.
    using TokenVisitor = std::function<bool(std::span<const double> vector, std::size_t first, std::size_t last)>;

    virtual ~ContextualEmbedding() = default;

    // The length of the model's token vectors.
    [[nodiscard]] virtual int dimension() const = 0;

    // True iff the model's assets are on disk.
    [[nodiscard]] virtual bool hasAvailableAssets() const = 0;

    // Makes the model usable. Throws ContextualEmbeddingError when it cannot.
    virtual void load() = 0;

    // Visits the token vectors of `text` in text order until `visit` returns
    // false. Throws ContextualEmbeddingError, having visited nothing, when the
    // vectors cannot be computed. Requires: load() succeeded.
    virtual void enumerateTokenVectors(std::string_view text, const TokenVisitor& visit) const = 0;

    // Asks for the model's assets to be put on disk; blocks until the request
    // has an outcome.
    [[nodiscard]] virtual AssetsResult requestAssets() = 0;

protected:
    ContextualEmbedding() = default;
    ContextualEmbedding(const ContextualEmbedding&) = delete;
    ContextualEmbedding& operator=(const ContextualEmbedding&) = delete;
};

}  // namespace quarn
