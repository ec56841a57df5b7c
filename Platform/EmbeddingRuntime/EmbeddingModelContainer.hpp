// EmbeddingModelContainer: a loaded text-embedding model (encoder, tokenizer
// and pooling) with exclusive access to all three.
//
// Thread safety: perform() may be called from any thread; calls run one at a
// time (the tokenizer is not safe for concurrent use).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "Platform/EmbeddingRuntime/BertEncoder.hpp"
#include "Platform/EmbeddingRuntime/ModelTokenizer.hpp"
#include "Platform/EmbeddingRuntime/Pooling.hpp"

namespace quarn {

class EmbeddingModelContainer {
public:
    // Requires: tokenizer is not null.
    EmbeddingModelContainer(BertEncoder model, std::unique_ptr<ModelTokenizer> tokenizer, Pooling pooling)
        : model_(std::move(model)), tokenizer_(std::move(tokenizer)), pooling_(pooling) {}

    // Runs `work(model, tokenizer, pooling)` with exclusive access and returns
    // its result; exceptions pass through.
    template <class Work>
    decltype(auto) perform(Work&& work) {
        std::lock_guard lock(mutex_);
        return std::forward<Work>(work)(std::as_const(model_), std::as_const(*tokenizer_), std::as_const(pooling_));
    }

private:
    std::mutex mutex_;
    // Constant after construction; used only under mutex_.
    const BertEncoder model_;
    const std::unique_ptr<ModelTokenizer> tokenizer_;
    const Pooling pooling_;
};

}  // namespace quarn
