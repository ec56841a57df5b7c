// ChunkSource: the sources and ord values of the rows of the `chunks` table.
// Every writer of chunk rows takes them from here:
//
//   source     ord              text                                 written by
//   "body"     0, 1, 2, ...     the windows of the file's text        the indexer
//   "scene"    9000             the scene labels joined with ", "     the indexer
//   "caption"  10000            the caption of an image file          saveCaption
//   "caption"  10000 + page     the caption of one image-only page    savePageCaptions
//   "symbols"  20000            the outline of a source file          saveSymbols
//   "gloss"    30000            the gloss of a document               saveGloss
//
// A caption save removes the file's "scene" chunk along with its old captions.
//
// Thread safety: constants.
#pragma once

#include <cstdint>

namespace quarn::ChunkSource {

inline constexpr const char* body = "body";
inline constexpr const char* scene = "scene";
inline constexpr const char* caption = "caption";
inline constexpr const char* symbols = "symbols";
inline constexpr const char* gloss = "gloss";

// The ord of the first body chunk; the chunker's ords count on from it.
inline constexpr int bodyOrd = 0;
inline constexpr int sceneOrd = 9000;
inline constexpr int captionOrd = 10000;
inline constexpr int symbolsOrd = 20000;
inline constexpr int glossOrd = 30000;

// The ord of the caption of document page `page`.
// Requires: 10000 + page fits in an int.
[[nodiscard]] constexpr int pageCaptionOrd(std::int64_t page) { return static_cast<int>(captionOrd + page); }

}  // namespace quarn::ChunkSource
