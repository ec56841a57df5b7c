// FakeLanguageModel: a scripted stand-in for the on-device language model.
//
// A test sets the availability and languages, then scripts one reply per
// request in order: generated content, a generation error, or any other
// exception. Each reply may take time on a ManualClock. Every request that
// reaches the model is recorded with its instructions, prompt and schema.
//
// Thread safety: requests may come from any thread; the recording is locked.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/LanguageModel/LanguageModel.hpp"
#include "support/ManualClock.hpp"

namespace quarn::test {

class FakeLanguageModel final : public LanguageModel {
public:
    struct Reply {
        std::function<nlohmann::json()> produce;  // returns the content or throws
        double seconds = 0;                       // time the reply takes

        static Reply content(nlohmann::json content, double seconds = 0);
        static Reply error(GenerationError::Kind kind, double seconds = 0);
        static Reply throwing(std::function<void()> thrower, double seconds = 0);
    };

    // An available model serving `languages` (BCP 47 identifiers).
    explicit FakeLanguageModel(std::vector<std::string> languages = {"en"});
    // An unavailable model giving `reason`.
    static std::shared_ptr<FakeLanguageModel> unavailable(std::string reason);

    // Replies taking time move `clock` forward. Requires: it outlives the model.
    void useClock(ManualClock* clock) { clock_ = clock; }
    void script(Reply reply);

    LanguageModelAvailability availability() const override { return availability_; }
    std::vector<std::string> supportedLanguages() const override { return languages_; }
    std::unique_ptr<LanguageModelSession> makeSession(const std::string& instructions) const override;

    std::vector<LanguageModelRequest> requests() const;
    std::size_t sessionsMade() const;

private:
    class Session;
    nlohmann::json answer(LanguageModelRequest request) const;

    LanguageModelAvailability availability_{true, ""};
    std::vector<std::string> languages_;
    ManualClock* clock_ = nullptr;

    mutable std::mutex mutex_;
    mutable std::deque<Reply> replies_;
    mutable std::vector<LanguageModelRequest> requests_;
    mutable std::size_t sessions_ = 0;
};

}  // namespace quarn::test
