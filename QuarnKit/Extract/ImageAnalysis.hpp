// ImageAnalysis: the pieces the image, SVG and PDF readers share: the text
// recognition request, the joining of recognised lines, the ranking of
// classification results and the rendering of SVG data into a bitmap.
// Internal to QuarnKit/Extract; callers outside use Extractor.hpp.
//
// Thread safety: pure functions; recognition and classification run on the
// calling thread's own engines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ImageClassification/ImageClassifier.hpp"
#include "Platform/Imaging/Bitmap.hpp"
#include "Platform/TextRecognition/TextRecognizer.hpp"

namespace quarn::Extractor {

// Every classification is filtered and cut with these.
inline constexpr float kMinLabelConfidence = 0.15F;
inline constexpr int kMaxLabels = 8;

// The most pixels a picture is recognised at; larger photographs and pages
// are scaled down first, so recognition time and memory stay bounded.
inline constexpr std::size_t kMaxRecognitionPixels = 16'000'000;

// The best candidate of each observation that has one, in the order given,
// joined by "\n".
std::string join(const std::vector<TextObservation>& observations);

// The identifiers of the observations with confidence >= `minConfidence`,
// highest confidence first (equal confidences keep their order), at most
// `limit` of them, each "_" replaced by " ".
std::vector<std::string> rank(std::vector<ClassificationObservation> observations, float minConfidence,
                              int limit);

// The SVG drawing in `data` scaled so that its longer side is `side` pixels
// (the other at least 1), drawn on white. Nothing when the data does not
// parse or its size is not finite and at least 1 by 1.
std::optional<Bitmap> rasterize(std::string_view data, double side);

// The recognised lines of `bitmap` joined (see join), with the request of
// every reader (accurate, language correction, automatic language detection
// among ocrLanguages()); empty when recognition fails.
std::string recognizedText(const Bitmap& bitmap);

}  // namespace quarn::Extractor
