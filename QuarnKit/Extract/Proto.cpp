/*
 * Turns a byte range into handler calls: walk() reads a key with varint(), splits it into field
 * number and wire type, then decodes, skips or bounds the value. Both functions move one cursor,
 * passed by reference, so each case must leave it at the next key. Handlers for nested data get
 * offsets into the whole buffer, which can be passed straight back to walk().
 */
#include "QuarnKit/Extract/Proto.hpp"

namespace quarn::Proto {

// Bytes 0x85 0x03 give 5 + (3 << 7) = 389.
std::optional<std::uint64_t> varint(std::string_view bytes, std::size_t& position, std::size_t end) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (position >= end) {
            position = end;
            return std::nullopt;
        }
        auto b = static_cast<unsigned char>(bytes[position++]);
        if (shift == 63) {
            // The 10th byte has room for one more bit only.
            if (b & 0x80) return std::nullopt;
            return value | (std::uint64_t(b & 1) << 63);
        }
        value |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return value;
    }
    return std::nullopt;  // not reached: the 10th byte always returns
}

void walk(std::string_view bytes, std::size_t start, std::size_t end, const VarintHandler& onVarint,
          const BytesHandler& onBytes) {
    std::size_t p = start;
    while (p < end) {
        auto key = varint(bytes, p, end);
        // The low three bits are the wire type, so a key below 8 has field number 0.
        if (!key || *key < 8) return;
        const std::uint64_t field = *key >> 3;
        switch (*key & 7) {
        case 0: {
            auto value = varint(bytes, p, end);
            if (!value) return;
            if (onVarint) onVarint(field, *value);
            break;
        }
        case 1:
            if (end - p < 8) return;
            p += 8;
            break;
        case 2: {
            auto length = varint(bytes, p, end);
            // Comparing with the bytes left, instead of adding the length to p, keeps a huge
            // length from wrapping around.
            if (!length || *length > end - p) return;
            const std::size_t valueStart = p;
            p += static_cast<std::size_t>(*length);
            if (onBytes) onBytes(field, valueStart, p);
            break;
        }
        case 5:
            if (end - p < 4) return;
            p += 4;
            break;
        default:
            return;
        }
    }
}

}  // namespace quarn::Proto
