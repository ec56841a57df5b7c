/*
 * Appends wire-format fields to one string: each field method writes a key, then the payload, and
 * returns the writer for chaining. Nothing checks the order or completeness of fields.
 */
#include "support/ProtoWriter.hpp"

namespace quarn::test {

std::string encodeVarint(std::uint64_t value) {
    std::string out;
    // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300
    // becomes AC 02.
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
    return out;
}

ProtoWriter& ProtoWriter::key(std::uint64_t field, unsigned wireType) {
    // Field 1 with wire type 2 gives 0x0A.
    out_ += encodeVarint(field << 3 | wireType);
    return *this;
}

ProtoWriter& ProtoWriter::varint(std::uint64_t field, std::uint64_t value) {
    key(field, 0);
    out_ += encodeVarint(value);
    return *this;
}

ProtoWriter& ProtoWriter::bytes(std::uint64_t field, std::string_view value) {
    key(field, 2);
    out_ += encodeVarint(value.size());
    out_ += value;
    return *this;
}

ProtoWriter& ProtoWriter::fixed64(std::uint64_t field, std::uint64_t value) {
    key(field, 1);
    // Shifting writes the lowest byte first whatever the host's byte order.
    for (int i = 0; i < 8; ++i) out_ += static_cast<char>(value >> (8 * i));
    return *this;
}

ProtoWriter& ProtoWriter::fixed32(std::uint64_t field, std::uint32_t value) {
    key(field, 5);
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>(value >> (8 * i));
    return *this;
}

ProtoWriter& ProtoWriter::raw(std::string_view bytes) {
    out_ += bytes;
    return *this;
}

}  // namespace quarn::test
