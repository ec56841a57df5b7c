// TextEmbedding: the one interface through which every vector of the index is
// made, and EmbeddingVector, the vector it returns.
//
// Vectors are compared only within one space: a vector tagged "Latn" (the
// system embedder's Latin space) is never compared with one tagged "e5" (the
// transformer embedder's space) or "Cyrl".
//
// Implementations are held by std::shared_ptr; callers may keep one across
// many calls. Everything that is stored (chunks, captions, outlines, glosses)
// goes through embed(); every search query goes through embedQuery().
//
// Thread safety: each implementation states its own; forWorker() gives the
// instance one parallel worker is to use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct EmbeddingVector {
    std::vector<float> values;  // every vector of one space has the same length
    std::string space;          // the name of the vector space
};

class TextEmbedding : public std::enable_shared_from_this<TextEmbedding> {
public:
    virtual ~TextEmbedding() = default;

    // The vector of `text`, or nothing when it cannot be embedded. The hint is
    // a script tag ("Latn"); without one the implementation detects the script.
    // Synchronous; may block while a model computes.
    [[nodiscard]] virtual std::optional<EmbeddingVector> embed(std::string_view text,
                                                               const std::optional<std::string>& scriptHint) = 0;

    // The length of the vectors this instance produces; 0 while it does not
    // know it yet.
    [[nodiscard]] virtual int dimension() const = 0;

    // The instance one parallel worker of an indexing run is to use.
    // Default: this same object. Requires: *this is owned by a std::shared_ptr.
    [[nodiscard]] virtual std::shared_ptr<TextEmbedding> forWorker() { return shared_from_this(); }

    // The vector of a search query. Default: embed() with the same arguments;
    // an implementation with a distinct query role supplies its own.
    [[nodiscard]] virtual std::optional<EmbeddingVector> embedQuery(std::string_view text,
                                                                    const std::optional<std::string>& scriptHint) {
        return embed(text, scriptHint);
    }

protected:
    TextEmbedding() = default;
    TextEmbedding(const TextEmbedding&) = delete;
    TextEmbedding& operator=(const TextEmbedding&) = delete;
};

}  // namespace quarn
