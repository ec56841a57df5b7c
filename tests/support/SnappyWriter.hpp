// SnappyWriter: builds Snappy raw blocks element by element for tests, so
// that each tag form (literal lengths, 1-, 2- and 4-byte copy offsets) and
// each kind of damage can be written on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::test {

class SnappyWriter {
public:
    // A literal, with the shortest length form (inline below 61 bytes, else
    // 1 to 4 length bytes); `lengthBytes` forces a form (0 = inline).
    SnappyWriter& literal(std::string_view bytes);
    SnappyWriter& literal(std::string_view bytes, int lengthBytes);
    // A copy of `length` bytes from `offset` back, in the shortest form that
    // holds it (1-byte offset for 4..11 bytes within 2047, else 2-byte, else
    // 4-byte). Requires: 1 <= length <= 64.
    SnappyWriter& copy(std::size_t offset, std::size_t length);
    // A copy in a chosen form: offsetBytes 1, 2 or 4.
    SnappyWriter& copy(std::size_t offset, std::size_t length, int offsetBytes);
    SnappyWriter& raw(std::string_view bytes);

    // The bytes the elements produce.
    std::size_t produced() const { return produced_; }

    // The block: the declared length (by default what the elements produce),
    // then the elements.
    std::string block() const { return block(produced_); }
    std::string block(std::uint64_t declaredLength) const;

private:
    std::string elements_;
    std::size_t produced_ = 0;
};

}  // namespace quarn::test
