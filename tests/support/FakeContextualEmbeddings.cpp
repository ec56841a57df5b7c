/*
 * Serves fake contextual models whose behaviour, script by script, comes from a FakeModel kept in
 * one shared State. The provider hands out embeddings that hold that State, not a copy of the
 * model, so a later set() or asset request shows in embeddings already given out. Lookups, loads
 * and asset requests are counted there under the same mutex, whether or not they succeed.
 */
#include "support/FakeContextualEmbeddings.hpp"

#include <map>
#include <mutex>

namespace quarn::test {

struct FakeContextualEmbeddings::State {
    std::mutex mutex;
    FakeModel defaults;
    std::map<NLScript, FakeModel> models;
    std::map<NLScript, int> lookups, loads, requests;

    // Requires the mutex to be held. The first use of a script copies the defaults into its own
    // entry, so a change made through the reference touches that script alone.
    FakeModel& modelOf(NLScript script) {
        auto found = models.find(script);
        if (found == models.end()) found = models.emplace(script, defaults).first;
        return found->second;
    }
};

namespace {

class FakeEmbedding final : public ContextualEmbedding {
public:
    FakeEmbedding(std::shared_ptr<FakeContextualEmbeddings::State> state, NLScript script)
        : state_(std::move(state)), script_(script) {}

    int dimension() const override { return snapshot().dimension; }
    bool hasAvailableAssets() const override { return snapshot().assetsOnDisk; }

    void load() override {
        std::lock_guard lock(state_->mutex);
        ++state_->loads[script_];
        if (state_->modelOf(script_).loadFails) throw ContextualEmbeddingError("load: fake failure");
    }

    void enumerateTokenVectors(std::string_view text, const TokenVisitor& visit) const override {
        // Works on a copy taken under the lock, so that the test's tokenVectors function and the
        // visitor run unlocked and may call the fake again; the mutex is not recursive.
        FakeModel model = snapshot();
        if (model.vectorsFail) throw ContextualEmbeddingError("token vectors: fake failure");
        TokenVectors vectors = model.tokenVectors ? model.tokenVectors(text)
                                                  : FakeContextualEmbeddings::wordVectors(text, model.dimension);
        for (const std::vector<double>& vector : vectors) {
            // Each vector is passed with 0 and text.size(), whichever word it was made from; a
            // false answer ends the walk.
            if (!visit(vector, 0, text.size())) return;
        }
    }

    AssetsResult requestAssets() override {
        std::lock_guard lock(state_->mutex);
        ++state_->requests[script_];
        FakeModel& model = state_->modelOf(script_);
        if (model.requestResult == AssetsResult::available) model.assetsOnDisk = true;
        return model.requestResult;
    }

private:
    FakeModel snapshot() const {
        std::lock_guard lock(state_->mutex);
        return state_->modelOf(script_);
    }

    std::shared_ptr<FakeContextualEmbeddings::State> state_;
    NLScript script_;
};

}  // namespace

FakeContextualEmbeddings::FakeContextualEmbeddings(FakeModel defaults) : state_(std::make_shared<State>()) {
    state_->defaults = std::move(defaults);
}

void FakeContextualEmbeddings::set(NLScript script, FakeModel model) {
    std::lock_guard lock(state_->mutex);
    state_->models[script] = std::move(model);
}

std::shared_ptr<ContextualEmbedding> FakeContextualEmbeddings::model(NLScript script) const {
    std::lock_guard lock(state_->mutex);
    ++state_->lookups[script];
    if (!state_->modelOf(script).exists) return nullptr;
    return std::make_shared<FakeEmbedding>(state_, script);
}

int FakeContextualEmbeddings::lookups(NLScript script) const {
    std::lock_guard lock(state_->mutex);
    return state_->lookups[script];
}

int FakeContextualEmbeddings::loads(NLScript script) const {
    std::lock_guard lock(state_->mutex);
    return state_->loads[script];
}

int FakeContextualEmbeddings::requests(NLScript script) const {
    std::lock_guard lock(state_->mutex);
    return state_->requests[script];
}

TokenVectors FakeContextualEmbeddings::wordVectors(std::string_view text, int dimension) {
    TokenVectors out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // With no space left, find gives npos and the minimum cuts it to the text's end; start
        // then becomes size + 1, which ends the loop.
        std::size_t end = std::min(text.find(' ', start), text.size());
        std::string_view word = text.substr(start, end - start);
        if (!word.empty()) {
            std::vector<double> vector(static_cast<std::size_t>(dimension));
            for (std::size_t j = 0; j < vector.size(); ++j) {
                // For "ab" and dimension 4 this gives 97, 196, 291, 392. The unsigned cast keeps
                // bytes above 127 positive.
                vector[j] = static_cast<unsigned char>(word[j % word.size()]) * static_cast<double>(j + 1);
            }
            out.push_back(std::move(vector));
        }
        start = end + 1;
    }
    return out;
}

}  // namespace quarn::test
