// TextRecognizer: finds printed or written lines of text in a bitmap.
//
// An engine is not thread-safe and is costly to start, so each thread keeps
// its own: TextRecognition::forThisThread() hands it out. The system engine is
// Tesseract (TesseractRecognizer); tests install fakes with
// TextRecognition::replaceFactory().
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Imaging/Bitmap.hpp"

namespace quarn {

// A request fails: the engine cannot start, or recognition of the bitmap fails.
class TextRecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line of text as the recogniser read it: candidate strings, best first
// (possibly none).
struct TextObservation {
    std::vector<std::string> candidates;

    // The best `count` candidates.
    std::vector<std::string> topCandidates(std::size_t count) const;
};

// What to recognise. Recognition is always at the accurate level, with
// dictionary correction, and detects among the listed languages by itself.
struct TextRecognitionRequest {
    // Language codes as the recogniser names them (see
    // supportedRecognitionLanguages); must not be empty.
    std::vector<std::string> recognitionLanguages;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // The lines found in `bitmap`, in reading order.
    // Throws: TextRecognitionError when the request fails.
    virtual std::vector<TextObservation> perform(const TextRecognitionRequest& request,
                                                 const Bitmap& bitmap) = 0;
};

namespace TextRecognition {

using Factory = std::function<std::unique_ptr<TextRecognizer>()>;

// The languages the system recogniser can read: its installed language data,
// less the script-detection data "osd"; "eng" first when installed, then the
// others in name order. Read from disk on every call.
std::vector<std::string> supportedRecognitionLanguages();

// The calling thread's engine (see the file comment).
// Throws: TextRecognitionError when the engine cannot be made.
TextRecognizer& forThisThread();

// Makes every later engine with `factory`; returns the factory it replaced.
Factory replaceFactory(Factory factory);

}  // namespace TextRecognition
}  // namespace quarn
