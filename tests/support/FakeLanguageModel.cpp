/*
 * Replays scripted replies from one queue, in the order in which requests arrive, whichever
 * session sends them. A session adds its instructions to each request and passes it to the model,
 * which records it, takes the front reply, moves the clock if there is one, and then produces
 * content or throws. A reply must be scripted before the request that uses it.
 */
#include "support/FakeLanguageModel.hpp"

#include <stdexcept>

namespace quarn::test {

class FakeLanguageModel::Session final : public LanguageModelSession {
public:
    Session(const FakeLanguageModel& model, std::string instructions)
        : model_(model), instructions_(std::move(instructions)) {}

    nlohmann::json respond(const std::string& prompt, const GenerationSchema& schema,
                           bool includeSchemaInPrompt) override {
        return model_.answer({instructions_, prompt, schema, includeSchemaInPrompt});
    }

private:
    // A plain reference: the model must outlive the sessions it makes.
    const FakeLanguageModel& model_;
    std::string instructions_;
};

FakeLanguageModel::Reply FakeLanguageModel::Reply::content(nlohmann::json content, double seconds) {
    return {[content = std::move(content)] { return content; }, seconds};
}

FakeLanguageModel::Reply FakeLanguageModel::Reply::error(GenerationError::Kind kind, double seconds) {
    return {[kind]() -> nlohmann::json { throw GenerationError(kind, "scripted failure"); }, seconds};
}

FakeLanguageModel::Reply FakeLanguageModel::Reply::throwing(std::function<void()> thrower,
                                                            double seconds) {
    return {[thrower = std::move(thrower)]() -> nlohmann::json {
                thrower();
                // A thrower that returns is a mistake in the test, reported as such instead of
                // passing as a reply.
                throw std::logic_error("fake language model: the thrower did not throw");
            },
            seconds};
}

FakeLanguageModel::FakeLanguageModel(std::vector<std::string> languages)
    : languages_(std::move(languages)) {}

std::shared_ptr<FakeLanguageModel> FakeLanguageModel::unavailable(std::string reason) {
    auto model = std::make_shared<FakeLanguageModel>(std::vector<std::string>{});
    model->availability_ = {false, std::move(reason)};
    return model;
}

void FakeLanguageModel::script(Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::unique_ptr<LanguageModelSession> FakeLanguageModel::makeSession(
    const std::string& instructions) const {
    std::lock_guard lock(mutex_);
    ++sessions_;
    return std::make_unique<Session>(*this, instructions);
}

nlohmann::json FakeLanguageModel::answer(LanguageModelRequest request) const {
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        // The request is recorded before this check, so one without a reply still shows in
        // requests().
        if (replies_.empty()) throw std::logic_error("fake language model: no reply scripted");
        reply = std::move(replies_.front());
        replies_.pop_front();
    }
    // Time passes before the outcome and outside the lock: an error scripted with 3 seconds moves
    // the clock by 3 and then throws.
    if (clock_ != nullptr) clock_->advance(reply.seconds);
    return reply.produce();
}

std::vector<LanguageModelRequest> FakeLanguageModel::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeLanguageModel::sessionsMade() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

}  // namespace quarn::test
