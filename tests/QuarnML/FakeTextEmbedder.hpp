// FakeTextEmbedder: a transformer embedder that loads nothing and answers
// each call as a test says, counting its calls and remembering the batches.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "QuarnML/MLXTextEmbedder.hpp"

namespace quarn::test {

class FakeTextEmbedder final : public MLXTextEmbedder {
public:
    using Rows = std::vector<std::vector<float>>;
    // The rows for the `call`-th (0-based) embed() of `texts`.
    using Answer = std::function<Rows(std::size_t call, const std::vector<std::string>& texts)>;

    explicit FakeTextEmbedder(Answer answer) : MLXTextEmbedder("test/fake-e5", false), answer_(std::move(answer)) {}

    // One 3-component row per text, derived from its length.
    static Rows lengthRows(const std::vector<std::string>& texts) {
        Rows rows;
        for (const auto& text : texts) rows.push_back({1.0f, float(text.size()), 0.5f});
        return rows;
    }

    void load(const ProgressHandler&) override { loaded_ = true; }

    std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, Role) override {
        std::size_t call = 0;
        {
            std::lock_guard lock(mutex_);
            call = batches_.size();
            batches_.push_back(texts);
        }
        return answer_(call, texts);
    }

    void unload() override { loaded_ = false; }
    bool isLoaded() const override { return loaded_; }

    std::vector<std::vector<std::string>> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    Answer answer_;
    std::atomic<bool> loaded_{false};
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> batches_;
};

}  // namespace quarn::test
