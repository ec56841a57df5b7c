/*
 * Turns the results of the recognition and classification engines into plain strings, and SVG data
 * into bitmaps. recognizedText() runs a request on a bitmap and passes the observations to join(),
 * while rank() does the matching job for classification labels. rasterize() produces the same
 * Bitmap type that recognizedText() takes, so a drawing can be recognised like a picture.
 */
#include "QuarnKit/Extract/ImageAnalysis.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Imaging/SvgImage.hpp"
#include "QuarnKit/Extract/Extractor.hpp"

namespace quarn::Extractor {

std::string join(const std::vector<TextObservation>& observations) {
    std::string text;
    bool first = true;
    for (const auto& observation : observations) {
        auto best = observation.topCandidates(1);
        if (best.empty()) continue;
        // A flag is used because text may still be empty after an empty first candidate, which
        // must also be followed by a line break.
        if (!first) text += '\n';
        text += best.front();
        first = false;
    }
    return text;
}

std::vector<std::string> rank(std::vector<ClassificationObservation> observations, float minConfidence,
                              int limit) {
    // Written as a negated >= so that a NaN confidence is removed as well; NaN would break the
    // ordering the sort needs.
    std::erase_if(observations, [&](const auto& o) { return !(o.confidence >= minConfidence); });
    // Highest confidence first; ties keep the classifier's order (the position
    // breaks them, which keeps the sort stable without a scratch buffer).
    std::vector<std::size_t> order(observations.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (observations[a].confidence != observations[b].confidence) {
            return observations[a].confidence > observations[b].confidence;
        }
        return a < b;
    });
    // A negative limit becomes 0; converted directly, it would turn into a huge size.
    order.resize(std::min(order.size(), static_cast<std::size_t>(std::max(limit, 0))));
    std::vector<std::string> labels;
    labels.reserve(order.size());
    for (std::size_t i : order) {
        // Moving is fine because order holds an index at most once.
        std::string label = std::move(observations[i].identifier);
        std::replace(label.begin(), label.end(), '_', ' ');
        labels.push_back(std::move(label));
    }
    return labels;
}

std::optional<Bitmap> rasterize(std::string_view data, double side) {
    auto drawing = SvgImage::load(data);
    if (!drawing) return std::nullopt;
    double w = drawing->width(), h = drawing->height();
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1) return std::nullopt;
    double scale = side / std::max(w, h);
    // std::lround rounds halves away from zero.
    long width = std::max(std::lround(w * scale), 1L);
    // The floor matters for thin drawings: 10000 by 1 at side 1000 has scale 0.1, and the height
    // 0.1 would round to 0.
    long height = std::max(std::lround(h * scale), 1L);
    return drawing->render(static_cast<int>(width), static_cast<int>(height));
}

std::string recognizedText(const Bitmap& bitmap) {
    try {
        TextRecognitionRequest request{ocrLanguages()};
        return join(TextRecognition::forThisThread().perform(request, bitmap));
    } catch (const TextRecognitionError&) {
        // Other exception types pass through to the caller.
        return {};
    }
}

}  // namespace quarn::Extractor
