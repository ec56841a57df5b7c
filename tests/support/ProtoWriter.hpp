// ProtoWriter: builds protocol-buffers messages for tests, including
// malformed ones (bare keys, raw bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::test {

// The base-128 varint encoding of `value` (1 to 10 bytes).
std::string encodeVarint(std::uint64_t value);

class ProtoWriter {
public:
    ProtoWriter& varint(std::uint64_t field, std::uint64_t value);
    ProtoWriter& bytes(std::uint64_t field, std::string_view value);
    ProtoWriter& message(std::uint64_t field, const ProtoWriter& nested) { return bytes(field, nested.str()); }
    ProtoWriter& fixed64(std::uint64_t field, std::uint64_t value);
    ProtoWriter& fixed32(std::uint64_t field, std::uint32_t value);
    // A key alone, with any wire type (3, 4, 6 and 7 included).
    ProtoWriter& key(std::uint64_t field, unsigned wireType);
    ProtoWriter& raw(std::string_view bytes);

    const std::string& str() const { return out_; }

private:
    std::string out_;
};

}  // namespace quarn::test
