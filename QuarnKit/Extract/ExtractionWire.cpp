/*
 * Turns requests, pictures and extractions into bytes and back, and cuts the incoming byte stream
 * into frames. A sender passes an encoder's payload to frame(); the receiver appends what it reads
 * to a FrameReader, takes whole frames from next() and gives each payload to the matching decoder.
 * Fields carry no tags, so an encoder and its decoder must agree on their order. Decoders read
 * through Cursor, which checks each length against the bytes left, and return nothing for a
 * malformed payload.
 */
#include "QuarnKit/Extract/ExtractionWire.hpp"


namespace quarn::ExtractionWire {
namespace {

// One kind byte and four length bytes.
constexpr std::size_t kHeader = 5;

// Lowest byte first, whatever the machine's own order: 258 is written as 02 01 00 00.
void put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void putString(std::string& out, std::string_view text) {
    put32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// The caller must have made sure that four bytes exist at `at`. The cast to unsigned char stops a
// byte such as 0xFF from being sign-extended over the higher bits.
std::uint32_t get32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Reads the fields of a payload in order; once a read runs past the end,
// every later read fails too.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

    std::optional<std::uint32_t> u32() {
        // at_ never passes the end, so the subtraction cannot wrap.
        if (!ok_ || bytes_.size() - at_ < 4) return fail<std::uint32_t>();
        const std::uint32_t value = get32(bytes_, at_);
        at_ += 4;
        return value;
    }

    // The view points into the payload, so a caller that keeps the text has to copy it. A length
    // of 10 with 6 bytes left fails the cursor.
    std::optional<std::string_view> string() {
        const auto length = u32();
        if (!length || bytes_.size() - at_ < *length) return fail<std::string_view>();
        const std::string_view text = bytes_.substr(at_, *length);
        at_ += *length;
        return text;
    }

    // Does not look at ok_, so callers test the fields before it first.
    std::string_view rest() {
        const std::string_view text = bytes_.substr(at_);
        at_ = bytes_.size();
        return text;
    }

    bool done() const { return ok_ && at_ == bytes_.size(); }

private:
    template <typename T>
    std::optional<T> fail() {
        ok_ = false;
        return std::nullopt;
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Undoes the cast to unsigned made when encoding: -1 travels as 0xFFFFFFFF and comes back as -1.
int asInt(std::uint32_t value) { return static_cast<int>(static_cast<std::int32_t>(value)); }

}  // namespace

// The payload has to stay within kMaxPayload, since next() declares the stream broken at a longer
// one.
std::string frame(Kind kind, std::string_view payload) {
    std::string out;
    out.reserve(kHeader + payload.size());
    out += static_cast<char>(kind);
    put32(out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
    return out;
}

// The path goes last and needs no length of its own: it runs to the end of the payload.
std::string encodeRequest(const Request& request) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(request.maxOCRPages));
    out += request.path.native();
    return out;
}

std::optional<Request> decodeRequest(std::string_view payload) {
    Cursor cursor(payload);
    const auto pages = cursor.u32();
    if (!pages) return std::nullopt;
    // rest() is only a view, so the path gets its own copy and the request can outlive the
    // payload.
    return Request{std::filesystem::path(std::string(cursor.rest())), asInt(*pages)};
}

std::string encodeThumbnailRequest(const ThumbnailRequest& request) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(request.side));
    out += request.path.native();
    return out;
}

std::optional<ThumbnailRequest> decodeThumbnailRequest(std::string_view payload) {
    Cursor cursor(payload);
    const auto side = cursor.u32();
    if (!side) return std::nullopt;
    return ThumbnailRequest{std::filesystem::path(std::string(cursor.rest())), asInt(*side)};
}

std::string encodePicture(const Bitmap& picture) {
    std::string out;
    // A bitmap whose pixel bytes do not match its size is also sent as the empty payload, which
    // the receiver reads as no picture.
    if (picture.width < 1 || picture.height < 1 || picture.width > kMaxPictureSide ||
        picture.height > kMaxPictureSide || picture.rgba.size() != picture.pixelCount() * 4) {
        return out;
    }
    put32(out, static_cast<std::uint32_t>(picture.width));
    put32(out, static_cast<std::uint32_t>(picture.height));
    out.append(reinterpret_cast<const char*>(picture.rgba.data()), picture.rgba.size());
    return out;
}

std::optional<Bitmap> decodePicture(std::string_view payload) {
    if (payload.empty()) return Bitmap();
    Cursor cursor(payload);
    const auto width = cursor.u32();
    const auto height = cursor.u32();
    // The bounds come before the multiplication below, which keeps the product at 2048 x 2048 x 4
    // bytes or less.
    if (!width || !height || *width < 1 || *height < 1 || *width > kMaxPictureSide || *height > kMaxPictureSide) {
        return std::nullopt;
    }
    const std::string_view pixels = cursor.rest();
    // An exact match, so surplus bytes are refused as well: a 2 x 3 picture needs 24 bytes after
    // its two sizes.
    if (pixels.size() != std::size_t{*width} * *height * 4) return std::nullopt;
    Bitmap picture;
    picture.width = static_cast<int>(*width);
    picture.height = static_cast<int>(*height);
    picture.rgba.assign(pixels.begin(), pixels.end());
    return picture;
}

std::string encodeExtraction(const Extraction& extraction) {
    std::string out;
    putString(out, extraction.text);
    put32(out, static_cast<std::uint32_t>(extraction.ocrChars));
    // Bit 0 is usedOCR and bit 1 isImage, so both together give 3; decodeExtraction() tests the
    // same bits.
    put32(out, (extraction.usedOCR ? 1U : 0U) | (extraction.isImage ? 2U : 0U));
    put32(out, static_cast<std::uint32_t>(extraction.pages));
    put32(out, static_cast<std::uint32_t>(extraction.sceneLabels.size()));
    for (const std::string& label : extraction.sceneLabels) putString(out, label);
    put32(out, static_cast<std::uint32_t>(extraction.imageOnlyPages.size()));
    for (int page : extraction.imageOnlyPages) put32(out, static_cast<std::uint32_t>(page));
    return out;
}

std::optional<Extraction> decodeExtraction(std::string_view payload) {
    Cursor cursor(payload);
    Extraction out;
    const auto text = cursor.string();
    const auto ocrChars = cursor.u32();
    const auto flags = cursor.u32();
    const auto pages = cursor.u32();
    const auto labels = cursor.u32();
    // One test covers all five reads because a failed cursor stays failed. Each label takes at
    // least four bytes, so a count above the payload's size cannot be true and is refused before
    // the loop.
    if (!text || !ocrChars || !flags || !pages || !labels || *labels > payload.size()) return std::nullopt;
    out.text = *text;
    out.ocrChars = asInt(*ocrChars);
    out.usedOCR = (*flags & 1U) != 0;
    out.isImage = (*flags & 2U) != 0;
    out.pages = asInt(*pages);
    for (std::uint32_t i = 0; i < *labels; ++i) {
        const auto label = cursor.string();
        if (!label) return std::nullopt;
        out.sceneLabels.emplace_back(*label);
    }
    const auto imagePages = cursor.u32();
    if (!imagePages || *imagePages > payload.size()) return std::nullopt;
    for (std::uint32_t i = 0; i < *imagePages; ++i) {
        const auto page = cursor.u32();
        if (!page) return std::nullopt;
        out.imageOnlyPages.push_back(asInt(*page));
    }
    // Bytes left over after the last page number make the payload malformed.
    if (!cursor.done()) return std::nullopt;
    return out;
}

std::optional<Frame> FrameReader::next() {
    // Too few bytes for a header means waiting for more, not an error.
    if (broken_ || buffer_.size() - start_ < kHeader) return std::nullopt;
    const char kind = buffer_[start_];
    const std::size_t length = get32(buffer_, start_ + 1);
    // The letters repeat the values of Kind, so a new kind must be added here too. The length is
    // judged from the header alone, before an oversized payload is collected.
    if (std::string_view("XTRPI").find(kind) == std::string_view::npos || length > kMaxPayload) {
        broken_ = true;
        return std::nullopt;
    }
    // start_ has not moved, so the next call reads the same header again once more bytes are
    // appended.
    if (buffer_.size() - start_ - kHeader < length) return std::nullopt;
    Frame out{static_cast<Kind>(kind), buffer_.substr(start_ + kHeader, length)};
    start_ += kHeader + length;
    // What was read is dropped once it is most of the buffer.
    if (start_ > buffer_.size() / 2) {
        // Waiting until more than half is consumed saves shifting the remainder after every frame:
        // with 100 bytes buffered, start_ at 60 moves 40 bytes, while at 50 nothing moves.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return out;
}

}  // namespace quarn::ExtractionWire
