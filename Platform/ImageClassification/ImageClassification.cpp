/*
 * Keeps one engine holder for the whole process, built on first use with a factory that makes
 * NoModelClassifier, and forwards both public functions to it.
 */
#include "Platform/ImageClassification/ImageClassifier.hpp"

#include "Platform/Linux/PerThreadEngine.hpp"

namespace quarn::ImageClassification {
namespace {

PerThreadEngine<ImageClassifier>& engines() {
    static PerThreadEngine<ImageClassifier> instance([] { return std::make_unique<NoModelClassifier>(); });
    return instance;
}

}  // namespace

ImageClassifier& forThisThread() { return engines().forThisThread(); }

Factory replaceFactory(Factory factory) { return engines().replaceFactory(std::move(factory)); }

}  // namespace quarn::ImageClassification
