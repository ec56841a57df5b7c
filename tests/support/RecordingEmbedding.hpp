// RecordingEmbedding: a text embedder for tests of the passes. It embeds every
// text as a one-component vector holding its byte length, in the space named
// `space`, or yields nothing while `fails` is set; every call is recorded.
//
// Thread safety: none; one test thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuarnKit/Pipeline/TextEmbedding.hpp"

namespace quarn::test {

class RecordingEmbedding final : public TextEmbedding {
public:
    struct Call {
        std::string text;
        std::optional<std::string> scriptHint;
        bool operator==(const Call&) const = default;
    };

    explicit RecordingEmbedding(std::string space = "Latn") : space_(std::move(space)) {}

    std::optional<EmbeddingVector> embed(std::string_view text, const std::optional<std::string>& scriptHint) override;
    int dimension() const override { return 1; }

    const std::vector<Call>& calls() const { return calls_; }
    bool fails = false;

private:
    std::string space_;
    std::vector<Call> calls_;
};

}  // namespace quarn::test
