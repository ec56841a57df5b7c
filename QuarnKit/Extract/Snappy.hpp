// Snappy: a decoder of the Snappy raw block format, as iWork archive files
// hold it (no framing-format stream identifier, no checksums). Internal to the
// iWork reader; nothing else should call it.
//
// A block is the uncompressed length as a base-128 varint, then literal and
// copy elements (copies with 1-, 2- and 4-byte offsets). Blocks are
// independent: a copy never reaches back into what an earlier block produced,
// even when the blocks share one output.
//
// Invariants:
//   1. Nothing outside [from, to) of the source is read.
//   2. The output never holds more than `limit` bytes because of copies, nor
//      more than the block's own literal bytes beyond that: memory is bounded
//      by the limit plus the input, whatever the block declares.
//   3. A failure keeps whatever the block appended before it.
//
// Thread safety: a pure function of its arguments; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::Snappy {

// Decodes the block source[from, to) and appends its bytes to `output`.
// Returns true iff the block decoded without error to exactly the length it
// declares. It fails (returns false, keeping what was appended so far) when:
//   - the length varint has a 5th byte with its continuation bit set (a varint
//     cut off by the block end counts the bits read and ends the block);
//   - the declared length is greater than `limit`;
//   - an element's length, offset or literal bytes pass the block end;
//   - a copy has offset 0, or reaches back before this block's first byte;
//   - a copy would make the whole output longer than `limit` (literals are
//     appended without this test).
// A copy whose offset is shorter than its length repeats the pattern.
// Requires: from <= to <= source.size().
[[nodiscard]] bool decode(std::string_view source, std::size_t from, std::size_t to,
                          std::string& output, std::size_t limit);

}  // namespace quarn::Snappy
