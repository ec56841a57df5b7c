/*
 * Puts a fake recogniser or classifier factory in place of the current one for as long as the
 * owning object lives. Engines made meanwhile share that object's State: each request is recorded
 * under its mutex and then answered by the test's function. The factory and the engines hold the
 * State by shared pointer too, so an engine that outlasts the fake still has valid data to work
 * on.
 */
#include "support/FakeImageAnalysis.hpp"

#include <mutex>

namespace quarn::test {

std::vector<TextObservation> linesOf(const std::vector<std::string>& lines) {
    std::vector<TextObservation> out;
    for (const auto& line : lines) out.push_back({{line}});
    return out;
}

struct FakeTextRecognition::State {
    Answer answer;
    mutable std::mutex mutex;
    std::vector<BitmapSize> sizes;
    std::vector<std::vector<std::string>> languages;
};

namespace {

class FakeRecognizer final : public TextRecognizer {
public:
    explicit FakeRecognizer(std::shared_ptr<FakeTextRecognition::State> state) : state_(std::move(state)) {}

    std::vector<TextObservation> perform(const TextRecognitionRequest& request, const Bitmap& bitmap) override {
        int call = 0;
        {
            std::lock_guard lock(state_->mutex);
            // The number is the count of earlier requests, read and extended under one lock, so
            // call n is also entry n of sizes and languages.
            call = static_cast<int>(state_->sizes.size());
            state_->sizes.push_back({bitmap.width, bitmap.height});
            state_->languages.push_back(request.recognitionLanguages);
        }
        // Runs unlocked, so the answer may ask the fake for its records, and several threads can
        // run it at once. If it throws, the request stays recorded.
        return state_->answer(call, bitmap);
    }

private:
    std::shared_ptr<FakeTextRecognition::State> state_;
};

}  // namespace

FakeTextRecognition::FakeTextRecognition(Answer answer) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    // The answer is set before the factory is replaced, since another thread may make an engine
    // from then on.
    previous_ = TextRecognition::replaceFactory([state = state_] { return std::make_unique<FakeRecognizer>(state); });
}

// Nested fakes must go in the reverse order of their making, since each puts back the factory it
// found.
FakeTextRecognition::~FakeTextRecognition() { TextRecognition::replaceFactory(std::move(previous_)); }

int FakeTextRecognition::calls() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->sizes.size());
}

std::vector<BitmapSize> FakeTextRecognition::sizes() const {
    std::lock_guard lock(state_->mutex);
    return state_->sizes;
}

std::vector<std::vector<std::string>> FakeTextRecognition::languages() const {
    std::lock_guard lock(state_->mutex);
    return state_->languages;
}

struct FakeImageClassification::State {
    Answer answer;
    mutable std::mutex mutex;
    // A counter of its own, as requests are split over two lists: file, bitmap, file are calls 0,
    // 1, 2 with one size and two paths.
    int calls = 0;
    std::vector<BitmapSize> sizes;
    std::vector<std::filesystem::path> paths;
};

namespace {

class FakeClassifier final : public ImageClassifier {
public:
    explicit FakeClassifier(std::shared_ptr<FakeImageClassification::State> state) : state_(std::move(state)) {}

    std::vector<ClassificationObservation> perform(const std::filesystem::path& path) override {
        return answer([&] { state_->paths.push_back(path); });
    }

    std::vector<ClassificationObservation> perform(const Bitmap& bitmap) override {
        return answer([&] { state_->sizes.push_back({bitmap.width, bitmap.height}); });
    }

private:
    // `record` runs with the mutex held, so it must not call the fake's accessors, which lock it
    // again.
    template <class Record>
    std::vector<ClassificationObservation> answer(Record record) {
        int call = 0;
        {
            std::lock_guard lock(state_->mutex);
            record();
            call = state_->calls++;
        }
        return state_->answer(call);
    }

    std::shared_ptr<FakeImageClassification::State> state_;
};

}  // namespace

FakeImageClassification::FakeImageClassification(Answer answer) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    previous_ =
        ImageClassification::replaceFactory([state = state_] { return std::make_unique<FakeClassifier>(state); });
}

FakeImageClassification::~FakeImageClassification() { ImageClassification::replaceFactory(std::move(previous_)); }

int FakeImageClassification::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<BitmapSize> FakeImageClassification::sizes() const {
    std::lock_guard lock(state_->mutex);
    return state_->sizes;
}

std::vector<std::filesystem::path> FakeImageClassification::paths() const {
    std::lock_guard lock(state_->mutex);
    return state_->paths;
}

std::vector<ClassificationObservation> noLabels(int) { return {}; }

}  // namespace quarn::test
