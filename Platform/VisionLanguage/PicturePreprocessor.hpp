// PicturePreprocessor: turns a picture into the vision encoder's input tile:
// alpha composited over white, resized to the processor's square tile with
// its resampling filter, then rescaled and normalised per channel.
//
// One tile only: the whole picture, squeezed to the square (the processor's
// "global" image). Splitting a large picture into more tiles would multiply
// the vision encoder's cost by the tile count.
//
// Resizing works as the Python imaging library the processor configurations
// name: separable filters whose support widens with the reduction (so a
// shrink averages every source pixel), horizontal pass first, each pass
// rounded to 8 bits.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Imaging/Bitmap.hpp"
#include "Platform/VisionLanguage/VisionLanguageConfiguration.hpp"

namespace quarn::PicturePreprocessor {

// `picture` (alpha composited over white) resized to width x height, as
// 8-bit RGB, rows top to bottom. Requires: picture and target at least 1x1.
std::vector<std::uint8_t> resizeRGB(const Bitmap& picture, int width, int height, Resampling resampling);

// The tile for the vision encoder: tileSize x tileSize x 3 floats, row by
// row, channels last, each (value * rescaleFactor - mean) / std.
std::vector<float> tile(const Bitmap& picture, const ImageProcessing& processing);

}  // namespace quarn::PicturePreprocessor
