// FakeContextualEmbeddings: a contextual-model provider for tests, whose
// models for each script are described by a FakeModel: missing, without
// assets, failing to load or to compute, of any dimension, with any token
// vectors. It counts what was asked of it.
//
// Thread safety: any thread; the fake's state is guarded by one mutex.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/ContextualEmbedding/ContextualEmbeddingProvider.hpp"

namespace quarn::test {

using TokenVectors = std::vector<std::vector<double>>;

struct FakeModel {
    bool exists = true;
    bool assetsOnDisk = true;
    bool loadFails = false;
    bool vectorsFail = false;
    int dimension = 4;
    // What an asset request reports; `available` also puts the assets on disk.
    AssetsResult requestResult = AssetsResult::available;
    // The token vectors of a text. Default (when empty): one per word between
    // spaces, of `dimension` components, component j being the byte value of
    // character j (cycling) of the word times (j + 1).
    std::function<TokenVectors(std::string_view)> tokenVectors;
};

class FakeContextualEmbeddings final : public ContextualEmbeddingProvider {
public:
    // Every script is described by `defaults` until set() says otherwise.
    explicit FakeContextualEmbeddings(FakeModel defaults = {});

    void set(NLScript script, FakeModel model);

    std::shared_ptr<ContextualEmbedding> model(NLScript script) const override;

    // How often the provider was asked for, loaded, or asked to download the
    // assets of the model of `script`.
    int lookups(NLScript script) const;
    int loads(NLScript script) const;
    int requests(NLScript script) const;

    // The default token vectors of FakeModel for `text`, of `dimension`.
    static TokenVectors wordVectors(std::string_view text, int dimension);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quarn::test
