// ExtractionWire: the frames an extraction helper process and its parent
// exchange over a pipe. A frame is one kind byte, a 32-bit little-endian
// payload length and the payload:
//   'X' request   (parent -> helper): maxOCRPages (32-bit), then the path's bytes
//   'T' text piece (helper -> parent): bytes of text, in reading order
//   'R' result    (helper -> parent): the whole Extraction, ending the request
//   'P' thumbnail request (parent -> helper): the side (32-bit), then the path
//   'I' picture   (helper -> parent): width and height (32-bit each), then
//                 width x height RGBA pixels; empty when none could be made
// Every count and length is checked against what the payload holds; a frame
// that lies is malformed, never read past its end.
//
// Thread safety: pure functions; a FrameReader is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Imaging/Bitmap.hpp"
#include "QuarnKit/Extract/Extractor.hpp"

namespace quarn::ExtractionWire {

enum class Kind : char { Request = 'X', Text = 'T', Result = 'R', Thumbnail = 'P', Picture = 'I' };

// The most bytes a frame's payload may hold: the default text bound (32 MiB)
// and room for the rest of a result.
inline constexpr std::size_t kMaxPayload = (std::size_t{32} << 20) + (std::size_t{1} << 20);

struct Frame {
    Kind kind = Kind::Text;
    std::string payload;
};

struct Request {
    std::filesystem::path path;
    int maxOCRPages = 0;
};

struct ThumbnailRequest {
    std::filesystem::path path;
    int side = 0;
};

// The largest side a picture may have: its pixels fit a frame's payload.
inline constexpr int kMaxPictureSide = 2048;

[[nodiscard]] std::string frame(Kind kind, std::string_view payload);

[[nodiscard]] std::string encodeRequest(const Request& request);
[[nodiscard]] std::optional<Request> decodeRequest(std::string_view payload);

[[nodiscard]] std::string encodeThumbnailRequest(const ThumbnailRequest& request);
[[nodiscard]] std::optional<ThumbnailRequest> decodeThumbnailRequest(std::string_view payload);

// An empty bitmap encodes as the empty payload; a picture past
// kMaxPictureSide as well.
[[nodiscard]] std::string encodePicture(const Bitmap& picture);
// The empty bitmap for the empty payload; nothing when the payload is
// malformed (sizes past kMaxPictureSide, or pixels that do not match them).
[[nodiscard]] std::optional<Bitmap> decodePicture(std::string_view payload);

[[nodiscard]] std::string encodeExtraction(const Extraction& extraction);
[[nodiscard]] std::optional<Extraction> decodeExtraction(std::string_view payload);

// Splits a byte stream into frames as it arrives.
class FrameReader {
public:
    void append(std::string_view bytes) { buffer_.append(bytes); }

    // The next whole frame, nothing while it has not all arrived. Once a frame
    // is malformed (an unknown kind, a payload past kMaxPayload) broken()
    // holds and nothing more is read.
    std::optional<Frame> next();
    bool broken() const { return broken_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;  // where the next frame begins in buffer_
    bool broken_ = false;
};

}  // namespace quarn::ExtractionWire
