/*
 * Finds the orientation by walking the marker segments to the first APP1 payload with the Exif
 * signature, then reading the first directory of the TIFF structure inside it. TiffReader learns
 * the byte order from the header, and the later reads go through its bounds checks, where an empty
 * optional means an offset outside the data. Whatever goes wrong on the way, the answer is 1.
 */
#include "Platform/Imaging/ExifOrientation.hpp"

#include <cstdint>
#include <optional>

namespace quarn::ExifOrientation {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// Bounds-checked reads of the TIFF structure inside an EXIF block.
class TiffReader {
public:
    explicit TiffReader(std::string_view data) : data_(data) {}

    // Must succeed before u16() or u32() is used, since it sets the byte order both depend on.
    bool readByteOrder() {
        if (data_.size() < 8) return false;
        if (data_.substr(0, 4) == std::string_view("II*\0", 4)) {
            little_ = true;
            return true;
        }
        if (data_.substr(0, 4) == std::string_view("MM\0*", 4)) {
            little_ = false;
            return true;
        }
        return false;
    }

    std::optional<std::uint16_t> u16(std::size_t at) const {
        // Subtracting after the first test avoids computing at + 2, which could wrap for a huge
        // offset.
        if (at > data_.size() || data_.size() - at < 2) return std::nullopt;
        auto b0 = static_cast<std::uint8_t>(data_[at]), b1 = static_cast<std::uint8_t>(data_[at + 1]);
        return little_ ? static_cast<std::uint16_t>(b0 | b1 << 8) : static_cast<std::uint16_t>(b0 << 8 | b1);
    }

    std::optional<std::uint32_t> u32(std::size_t at) const {
        // The high half comes second in little-endian data: bytes 08 00 00 00 give lo = 8, hi = 0,
        // so 8.
        auto hi = u16(little_ ? at + 2 : at), lo = u16(little_ ? at : at + 2);
        if (!hi || !lo) return std::nullopt;
        return static_cast<std::uint32_t>(*hi) << 16 | *lo;
    }

private:
    std::string_view data_;
    bool little_ = true;
};

// The orientation value in the first IFD of a TIFF structure, if any.
std::optional<int> orientationInTiff(std::string_view tiff) {
    TiffReader reader(tiff);
    if (!reader.readByteOrder()) return std::nullopt;
    auto ifd = reader.u32(4);
    if (!ifd) return std::nullopt;
    auto count = reader.u16(*ifd);
    if (!count) return std::nullopt;
    for (std::size_t i = 0; i < *count; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: with the directory at 8,
        // entry 1 starts at 8 + 2 + 12 = 22.
        std::size_t entry = *ifd + 2 + i * 12;
        auto tag = reader.u16(entry), type = reader.u16(entry + 2);
        if (!tag || !type) return std::nullopt;
        if (*tag != kOrientationTag) continue;
        if (*type != kShortType) return std::nullopt;
        // A single SHORT is stored in the entry itself, after the tag, type and count, so no
        // offset is followed.
        auto value = reader.u16(entry + 8);
        if (!value || *value < 1 || *value > 8) return std::nullopt;
        return static_cast<int>(*value);
    }
    return std::nullopt;
}

}  // namespace

int ofJpeg(std::string_view bytes) {
    auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    if (bytes.size() < 4 || byteAt(0) != 0xFF || byteAt(1) != 0xD8) return 1;
    std::size_t at = 2;
    // Walk the marker segments up to the start of the scan; EXIF lives in APP1.
    while (at + 4 <= bytes.size() && byteAt(at) == 0xFF) {
        std::uint8_t marker = byteAt(at + 1);
        if (marker == 0xDA || marker == 0xD9) break;
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // has 14 payload bytes from 6, and the next marker is at 20.
        std::size_t length = static_cast<std::size_t>(byteAt(at + 2)) << 8 | byteAt(at + 3);
        if (length < 2 || at + 2 + length > bytes.size()) break;
        std::string_view payload = bytes.substr(at + 4, length - 2);
        if (marker == 0xE1 && payload.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
            return orientationInTiff(payload.substr(6)).value_or(1);
        }
        at += 2 + length;
    }
    return 1;
}

}  // namespace quarn::ExifOrientation
