/*
 * Collects tags and their data in one string and counts the bytes they would decode to. The short
 * forms of literal() and copy() choose an encoding and pass it to the explicit forms; block() puts
 * the length in front.
 */
#include "support/SnappyWriter.hpp"

#include <stdexcept>

#include "support/ProtoWriter.hpp"

namespace quarn::test {
namespace {

void appendLittleEndian(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
}

}  // namespace

SnappyWriter& SnappyWriter::literal(std::string_view bytes) {
    // The format stores length minus one, so 61 bytes give 60, the first value that needs a length
    // byte. An empty literal wraps round here and is then refused by the other overload.
    std::size_t n = bytes.size() - 1;
    int width = n < 60 ? 0 : n < (1u << 8) ? 1 : n < (1u << 16) ? 2 : n < (1u << 24) ? 3 : 4;
    return literal(bytes, width);
}

SnappyWriter& SnappyWriter::literal(std::string_view bytes, int lengthBytes) {
    if (bytes.empty()) throw std::invalid_argument("SnappyWriter: empty literal");
    std::size_t n = bytes.size() - 1;
    if (lengthBytes == 0) {
        elements_ += static_cast<char>(n << 2);
    } else {
        // Tag values 60 to 63 announce 1 to 4 length bytes: 100 bytes give F0 63.
        elements_ += static_cast<char>((59 + lengthBytes) << 2);
        appendLittleEndian(elements_, n, lengthBytes);
    }
    elements_ += bytes;
    produced_ += bytes.size();
    return *this;
}

SnappyWriter& SnappyWriter::copy(std::size_t offset, std::size_t length) {
    if (length >= 4 && length <= 11 && offset < 2048) return copy(offset, length, 1);
    return copy(offset, length, offset < 65536 ? 2 : 4);
}

SnappyWriter& SnappyWriter::copy(std::size_t offset, std::size_t length, int offsetBytes) {
    if (offsetBytes == 1) {
        // Three bits hold length minus 4 and three the offset's high part: offset 300, length 5
        // gives 25 2C.
        elements_ += static_cast<char>(1 | (length - 4) << 2 | (offset >> 8) << 5);
        elements_ += static_cast<char>(offset & 0xFF);
    } else {
        elements_ += static_cast<char>((offsetBytes == 2 ? 2 : 3) | (length - 1) << 2);
        appendLittleEndian(elements_, offset, offsetBytes);
    }
    // The offset is not compared with the bytes produced so far, so a copy from before the start
    // can be written.
    produced_ += length;
    return *this;
}

SnappyWriter& SnappyWriter::raw(std::string_view bytes) {
    // Not counted in `produced_`, so the default declared length leaves these bytes out.
    elements_ += bytes;
    return *this;
}

std::string SnappyWriter::block(std::uint64_t declaredLength) const {
    return encodeVarint(declaredLength) + elements_;
}

}  // namespace quarn::test
