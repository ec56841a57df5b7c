// Fakes for the text recogniser and the image classifier. While one of these
// objects lives, every thread's engine of its kind is a fake that answers
// through the given function and records what it was asked; the engine it
// replaced comes back when the object goes away.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ImageClassification/ImageClassifier.hpp"
#include "Platform/TextRecognition/TextRecognizer.hpp"

namespace quarn::test {

// Observations of one candidate each, one per line.
std::vector<TextObservation> linesOf(const std::vector<std::string>& lines);

struct BitmapSize {
    int width = 0;
    int height = 0;
    bool operator==(const BitmapSize&) const = default;
};

class FakeTextRecognition {
public:
    // Answers the `call`-th request (from 0); may throw TextRecognitionError.
    using Answer = std::function<std::vector<TextObservation>(int call, const Bitmap& bitmap)>;

    explicit FakeTextRecognition(Answer answer);
    ~FakeTextRecognition();
    FakeTextRecognition(const FakeTextRecognition&) = delete;
    FakeTextRecognition& operator=(const FakeTextRecognition&) = delete;

    int calls() const;
    std::vector<BitmapSize> sizes() const;
    std::vector<std::vector<std::string>> languages() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    TextRecognition::Factory previous_;
};

class FakeImageClassification {
public:
    // Answers the `call`-th request (from 0), on a file or a bitmap; may throw
    // ImageClassificationError.
    using Answer = std::function<std::vector<ClassificationObservation>(int call)>;

    explicit FakeImageClassification(Answer answer);
    ~FakeImageClassification();
    FakeImageClassification(const FakeImageClassification&) = delete;
    FakeImageClassification& operator=(const FakeImageClassification&) = delete;

    int calls() const;
    std::vector<BitmapSize> sizes() const;  // of the bitmap requests
    std::vector<std::filesystem::path> paths() const;  // of the file requests

    struct State;

private:
    std::shared_ptr<State> state_;
    ImageClassification::Factory previous_;
};

// The classifier's answer that recognises nothing, to every request.
std::vector<ClassificationObservation> noLabels(int call);

}  // namespace quarn::test
