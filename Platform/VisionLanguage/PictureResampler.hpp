// PictureResampler: resizes a picture exactly as the Python imaging library's
// Image.resize does, which the vision-language models' image processors call
// for every resize, so that a tile made here holds the values the model saw
// in training.
//
// The rules, as that library has them:
//   1. Separable filters, horizontal pass first, each pass rounded to 8 bits.
//      A filter's support widens with the reduction, so a shrink averages
//      every source pixel.
//   2. The weights of each output pixel are computed in double, normalised,
//      and then rounded to 22-bit fixed point; sums start at one half and are
//      truncated, then clamped to 0..255.
//   3. A picture with alpha is resized premultiplied: each colour is
//      multiplied by alpha / 255 (rounded) before the passes and divided
//      again (truncated) after them. Nearest neighbour copies pixels as they
//      are.
//   4. A dimension whose size does not change is not filtered at all.
//
// Thread safety: pure function; any thread. Large pictures are shared out
// over ComputePool in pieces fixed by their shape, so the result does not
// depend on the thread count.
#pragma once

#include "Platform/Imaging/Bitmap.hpp"
#include "Platform/VisionLanguage/VisionLanguageConfiguration.hpp"

namespace quarn::PictureResampler {

// `picture` resized to width x height with `resampling`, alpha kept.
// Requires: picture and target at least 1 x 1.
Bitmap resize(const Bitmap& picture, int width, int height, Resampling resampling);

}  // namespace quarn::PictureResampler
