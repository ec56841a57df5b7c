// ImageClassifier: names what a picture shows, as category identifiers with
// confidences between 0 and 1.
//
// No classification model ships with this system, so the system classifier
// (NoModelClassifier) answers every request with no observations; scene labels
// stay empty until a model is installed behind this interface. Tests install
// fakes with ImageClassification::replaceFactory().
//
// Thread safety: an engine is used by one thread at a time;
// ImageClassification::forThisThread() gives each thread its own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Imaging/Bitmap.hpp"

namespace quarn {

// A request fails: the file cannot be read or decoded, or the model fails.
class ImageClassificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ClassificationObservation {
    std::string identifier;  // the category, words joined by "_"
    float confidence = 0;    // 0 to 1
};

class ImageClassifier {
public:
    virtual ~ImageClassifier() = default;

    // The categories of the image file at `path`, in the classifier's order.
    // Throws: ImageClassificationError when the request fails.
    virtual std::vector<ClassificationObservation> perform(const std::filesystem::path& path) = 0;

    // The same for a bitmap.
    // Throws: ImageClassificationError when the request fails.
    virtual std::vector<ClassificationObservation> perform(const Bitmap& bitmap) = 0;
};

// The system classifier while no model ships: no observations, nothing read.
class NoModelClassifier final : public ImageClassifier {
public:
    std::vector<ClassificationObservation> perform(const std::filesystem::path&) override { return {}; }
    std::vector<ClassificationObservation> perform(const Bitmap&) override { return {}; }
};

namespace ImageClassification {

using Factory = std::function<std::unique_ptr<ImageClassifier>()>;

// The calling thread's engine.
// Throws: ImageClassificationError when the engine cannot be made.
ImageClassifier& forThisThread();

// Makes every later engine with `factory`; returns the factory it replaced.
Factory replaceFactory(Factory factory);

}  // namespace ImageClassification
}  // namespace quarn
