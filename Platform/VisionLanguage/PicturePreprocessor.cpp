#include "Platform/VisionLanguage/PicturePreprocessor.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/VisionLanguage/PictureResampler.hpp"

namespace quarn::PicturePreprocessor {
namespace {

// The processors' bound on either edge after the longest-edge resize.
constexpr int kMaxEdge = 4096;

// An edge from a double quotient, truncated as the processors' int() does
// (their aspect ratio is a double division too). Held far below int's range
// first: a sliver of a picture can ask for an absurd edge, which the next
// step bounds anyway.
int truncated(double edge) { return static_cast<int>(std::clamp(edge, 0.0, 1e9)); }

Size longestEdgeSize(Size s, int longest) {
    double aspect = static_cast<double>(s.width) / s.height;
    if (s.width >= s.height) {
        s.width = longest;
        s.height = truncated(s.width / aspect);
        s.height += s.height % 2;
    } else {
        s.height = longest;
        s.width = truncated(s.height * aspect);
        s.width += s.width % 2;
    }
    s = {std::max(s.width, 1), std::max(s.height, 1)};
    aspect = static_cast<double>(s.width) / s.height;
    if (s.width >= s.height && s.width > kMaxEdge)
        s = {kMaxEdge, truncated(kMaxEdge / aspect)};
    else if (s.height > s.width && s.height > kMaxEdge)
        s = {truncated(kMaxEdge * aspect), kMaxEdge};
    return {std::max(s.width, 1), std::max(s.height, 1)};
}

int upToMultiple(int edge, int tile) { return (std::max(edge, 1) + tile - 1) / tile * tile; }

// Edges rounded up to multiples of the tile, the shorter one from the longer
// one and the aspect ratio. An edge that truncates to 0 counts as 1, where
// the processor would fail.
Size tileMultipleSize(Size s, int tile) {
    const double aspect = static_cast<double>(s.width) / s.height;
    if (s.width >= s.height) {
        const int width = upToMultiple(s.width, tile);
        return {width, upToMultiple(truncated(width / aspect), tile)};
    }
    const int height = upToMultiple(s.height, tile);
    return {upToMultiple(truncated(height * aspect), tile), height};
}

// The library's alpha_composite over opaque white, in its integer form
// (7 extra bits, divisions by 255 rounded).
std::uint8_t overWhite(unsigned colour, unsigned alpha) {
    if (alpha == 0) return 255;
    const unsigned t = 128 * (colour * alpha + 255 * (255 - alpha)) + (0x80 << 7);
    return static_cast<std::uint8_t>((((t >> 8) + t) >> 8) >> 7);
}

}  // namespace

std::vector<Size> resizeSteps(Size picture, const ImageProcessing& processing) {
    const int tile = static_cast<int>(processing.tileSize);
    std::vector<Size> steps;
    Size s = picture;
    if (processing.longestEdge > 0) steps.push_back(s = longestEdgeSize(s, static_cast<int>(processing.longestEdge)));
    if (processing.splitting) {
        steps.push_back(s = tileMultipleSize(s, tile));
        if (s.width > tile || s.height > tile) steps.push_back({tile, tile});
    } else {
        steps.push_back({tile, tile});
    }
    return steps;
}

std::vector<std::uint8_t> tileRGB(const Bitmap& picture, const ImageProcessing& processing) {
    Bitmap current;
    const Bitmap* source = &picture;  // the decoded picture is large: not copied
    for (const Size step : resizeSteps({picture.width, picture.height}, processing)) {
        current = PictureResampler::resize(*source, step.width, step.height, processing.resampling);
        source = &current;
    }
    std::vector<std::uint8_t> rgb(current.pixelCount() * 3);
    for (std::size_t i = 0; i < current.pixelCount(); ++i)
        for (std::size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = overWhite(current.rgba[i * 4 + c], current.rgba[i * 4 + 3]);
    return rgb;
}

std::vector<float> tile(const Bitmap& picture, const ImageProcessing& processing) {
    const auto rgb = tileRGB(picture, processing);
    std::vector<float> values(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const std::size_t c = i % 3;
        values[i] = (static_cast<float>(rgb[i]) * processing.rescaleFactor - processing.mean[c]) / processing.std[c];
    }
    return values;
}

}  // namespace quarn::PicturePreprocessor
