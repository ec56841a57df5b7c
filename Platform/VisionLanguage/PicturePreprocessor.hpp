// PicturePreprocessor: turns a picture into the vision encoder's input tile
// the way the model's own image processor (SmolVLM's, Idefics3's) makes the
// "global" image that follows its crops:
//   1. the longest edge is resized to ImageProcessing::longestEdge (the other
//      edge truncated, then rounded up to even; both kept below 4096);
//   2. with splitting, each edge is resized up to a multiple of the tile,
//      and the result squeezed to the square tile when it is larger than
//      it; without splitting it is squeezed to the tile at once;
//   3. the picture, resized with its alpha (PictureResampler), is
//      composited over white, rescaled and normalised per channel.
// Every resize is PictureResampler's, the processors' imaging library's.
//
// One tile only: the crops that the processor also cuts from a large picture
// would multiply the vision encoder's cost by their count.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Imaging/Bitmap.hpp"
#include "Platform/VisionLanguage/VisionLanguageConfiguration.hpp"

namespace quarn::PicturePreprocessor {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The sizes a width x height picture is resized to, in order; the last is
// the tile. Requires: picture at least 1 x 1, processing.tileSize >= 1.
std::vector<Size> resizeSteps(Size picture, const ImageProcessing& processing);

// The tile as 8-bit RGB (tileSize x tileSize, rows top to bottom): the
// picture through resizeSteps, then over white.
std::vector<std::uint8_t> tileRGB(const Bitmap& picture, const ImageProcessing& processing);

// The tile for the vision encoder: tileSize x tileSize x 3 floats, row by
// row, channels last, each (value * rescaleFactor - mean) / std.
std::vector<float> tile(const Bitmap& picture, const ImageProcessing& processing);

}  // namespace quarn::PicturePreprocessor
